#include "cue/types/visual_transition.hpp"

#include <algorithm>
#include <cmath>

#include "util/saturating_time.hpp"

namespace tiberlin::cue {

namespace {

using util::saturating_add;
using util::saturating_sub;

VisualTransitionRuntime started(VisualTransitionKind kind, const VisualTransitionConfig& config, std::uint64_t now_ms) {
    VisualTransitionRuntime r;
    r.kind = kind;
    r.transition_type = config.transition_type;
    r.duration_ms = config.duration_ms;
    r.easing = config.easing;
    r.started_at_engine_ms = now_ms;
    r.phase = kind == VisualTransitionKind::exit ? VisualTransitionPhase::exiting : VisualTransitionPhase::entering;
    return r;
}

}  // namespace

double ease(VisualTransitionEasing easing, double p) {
    switch (easing) {
        case VisualTransitionEasing::linear:
            return p;
        case VisualTransitionEasing::ease_in:
            return p * p;
        case VisualTransitionEasing::ease_out:
            return 1.0 - (1.0 - p) * (1.0 - p);
        case VisualTransitionEasing::ease_in_out:
            return p < 0.5 ? 2.0 * p * p : 1.0 - 2.0 * (1.0 - p) * (1.0 - p);
    }
    return p;
}

VisualTransitionRuntime VisualTransitionRuntime::start_enter(const VisualTransitionConfig& config,
                                                             std::uint64_t now_ms) {
    return started(VisualTransitionKind::enter, config, now_ms);
}

VisualTransitionRuntime VisualTransitionRuntime::start_exit(const VisualTransitionConfig& config, std::uint64_t now_ms,
                                                            VisualTransitionExitReason reason) {
    VisualTransitionRuntime r = started(VisualTransitionKind::exit, config, now_ms);
    r.exit_reason = reason;
    return r;
}

double VisualTransitionRuntime::linear_progress(std::uint64_t now_ms) const {
    if (duration_ms == 0) return 1.0;
    const std::uint64_t reference = pause_started_at_ms.value_or(now_ms);
    const std::uint64_t elapsed = saturating_sub(saturating_sub(reference, started_at_engine_ms), paused_progress_ms);
    return std::min(1.0, static_cast<double>(elapsed) / static_cast<double>(duration_ms));
}

void VisualTransitionRuntime::refresh(std::uint64_t now_ms) {
    const double p = linear_progress(now_ms);
    const double eased = std::clamp(ease(easing, p), 0.0, 1.0);
    // Halves round up.
    progress_permillage = static_cast<std::uint16_t>(std::floor(eased * 1000.0 + 0.5));
    if (kind == VisualTransitionKind::exit) {
        phase = VisualTransitionPhase::exiting;
    } else {
        phase = p >= 1.0 ? VisualTransitionPhase::active : VisualTransitionPhase::entering;
    }
}

void VisualTransitionRuntime::pause(std::uint64_t now_ms) {
    if (pause_started_at_ms) return;
    pause_started_at_ms = now_ms;
    refresh(now_ms);
}

void VisualTransitionRuntime::resume(std::uint64_t now_ms) {
    if (!pause_started_at_ms) return;
    paused_progress_ms = saturating_add(paused_progress_ms, saturating_sub(now_ms, *pause_started_at_ms));
    pause_started_at_ms.reset();
}

}  // namespace tiberlin::cue

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::VisualTransitionConfig)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::VisualTransitionRuntime)
