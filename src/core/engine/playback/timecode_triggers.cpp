// Timecode triggers: the arming switch and the pass that launches the cues
// whose trigger timecode the show's timecode crossed. The pass compares
// effective frames against a baseline (the frame up to which triggers were
// looked at), so only forward movement fires, and each cue fires at most
// once until the fired set is emptied by the clock's start, stop or reset.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/show_timecode.hpp"
#include "core/engine/playback/timecode_trigger_index.hpp"
#include "core/engine/show/show_document.hpp"
#include "ipc/types/event.hpp"
#include "preflight/preflight_issue.hpp"
#include "timecode/timecode.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "timecode/timecode_runtime_policy.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kPolicyRefusal =
    "Runtime policy does not allow timecode-triggered playback for the current mode";
constexpr std::string_view kPreflightRefusal = "Preflight must pass before arming LTC cue triggers";
constexpr std::string_view kDepthLimit = "Timecode trigger depth limit exceeded";
// Launches of one pass; the hits beyond are reported, not retried.
constexpr std::size_t kLaunchesPerPass = 16;

}  // namespace

bool Engine::timecode_triggers_need_preflight() const {
    const timecode::TimecodeMode mode = show().timecode_config().mode;
    const timecode::TimecodeRuntimePolicy& policy = playback().timecode().runtime_policy();
    return policy.triggers_enabled && policy.allows_mode(mode) && !playback().panic_message() &&
           mode == timecode::TimecodeMode::external_ltc && policy.require_preflight_pass;
}

void Engine::timecode_triggers_set_enabled(bool enabled, std::optional<bool> preflight_passing) {
    const timecode::TimecodeMode mode = show().timecode_config().mode;
    const timecode::TimecodeRuntimePolicy& policy = playback().timecode().runtime_policy();
    if (enabled) {
        if (!policy.triggers_enabled || !policy.allows_mode(mode) || playback().panic_message()) {
            emit_event(ipc::events::TimecodeTriggerEnableBlocked{std::string(kPolicyRefusal)});
            return;
        }
        // Triggers fired by external LTC need a show that passes preflight.
        const auto passing = [&] { return preflight_passing ? *preflight_passing : preflight_check().errors.empty(); };
        if (mode == timecode::TimecodeMode::external_ltc && policy.require_preflight_pass && !passing()) {
            emit_event(ipc::events::TimecodeTriggerEnableBlocked{std::string(kPreflightRefusal)});
            return;
        }
    }
    playback().timecode().switch_triggers(enabled);
    sync_state();
}

void Engine::process_timecode_triggers() {
    ShowTimecode& show_timecode = playback().timecode();
    if (!show_timecode.triggers_enabled() || playback().panic_message() || !show_timecode.running()) return;
    const timecode::TimecodeRate rate = show_timecode.clock().rate;
    const std::uint64_t here = show_timecode.clock().effective_current_frame();
    const std::vector<TimecodeTriggerHit> hits = show_timecode.take_crossed_triggers(show().cue_list());
    if (hits.empty()) return;
    const std::string current_timecode = timecode::Timecode{here, rate}.format();
    std::size_t launches = 0;
    for (const TimecodeTriggerHit& hit : hits) {
        if (playback().timecode().trigger_fired(hit.cue_id)) continue;
        const std::string trigger_timecode = timecode::Timecode{hit.trigger_frame, rate}.format();
        if (playback().timers().has(hit.cue_id) || playback().waiting_calls().contains(hit.cue_id)) {
            emit_event(ipc::events::TimecodeTriggerSkipped{hit.cue_id, hit.cue_name, trigger_timecode, current_timecode,
                                                           "target already running"});
            continue;
        }
        if (launches >= kLaunchesPerPass) {
            engine_log()->warn("Timecode trigger for cue {} not launched: {}", hit.cue_id.text, kDepthLimit);
            playback().record_error(hit.cue_id, std::string(kDepthLimit));
            emit_event(ipc::events::CuePlaybackError{hit.cue_id, std::string(kDepthLimit)});
            continue;
        }
        ++launches;
        playback().timecode().mark_trigger_fired(hit.cue_id);
        if (Result<void> launched = go_cue_id(hit.cue_id)) {
            emit_event(ipc::events::TimecodeTriggerFired{hit.cue_id, hit.cue_name, trigger_timecode, current_timecode});
        } else {
            emit_event(ipc::events::TimecodeTriggerFailed{hit.cue_id, hit.cue_name, trigger_timecode, current_timecode,
                                                          "launch failed: " + launched.error()});
        }
    }
    // The baseline moved past every hit above, launched or not: none of
    // them is tried again, even if a launch moved the clock.
    sync_state();
}

}  // namespace tiberlin::core
