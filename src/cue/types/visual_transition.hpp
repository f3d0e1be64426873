#pragma once
// How an image or video cue fades onto and off a program output: the stored
// configuration, and the runtime record the engine publishes while a fade
// runs, with the arithmetic that advances it. Engine times are milliseconds
// since the engine was created.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/json.hpp"

namespace tiberlin::cue {

enum class VisualTransitionType { cut, fade };

enum class VisualTransitionEasing { linear, ease_in, ease_out, ease_in_out };

struct VisualTransitionConfig {
    VisualTransitionType transition_type = VisualTransitionType::cut;
    std::uint64_t duration_ms = 0;
    VisualTransitionEasing easing = VisualTransitionEasing::linear;

    // Only a fade that lasts produces a transition; a cut or a 0 ms fade makes
    // the visual appear or disappear at once.
    bool is_timed_fade() const { return transition_type == VisualTransitionType::fade && duration_ms > 0; }

    bool operator==(const VisualTransitionConfig&) const = default;
};

enum class VisualTransitionKind { enter, exit };

enum class VisualTransitionPhase { entering, active, exiting };

enum class VisualTransitionExitReason { unknown, natural_completion, manual_stop, replacement };

// Linear progress p (0.0 to 1.0) through the easing curve.
double ease(VisualTransitionEasing easing, double p);

// A running fade of one visual. Published only (written as a JSON value).
struct VisualTransitionRuntime {
    VisualTransitionKind kind = VisualTransitionKind::enter;
    VisualTransitionType transition_type = VisualTransitionType::fade;
    std::uint64_t duration_ms = 0;
    VisualTransitionEasing easing = VisualTransitionEasing::linear;
    std::uint64_t started_at_engine_ms = 0;
    // Time spent in pauses that have ended.
    std::uint64_t paused_progress_ms = 0;
    // Set only while the visual's cue is paused.
    std::optional<std::uint64_t> pause_started_at_ms;
    std::optional<VisualTransitionExitReason> exit_reason;
    std::uint16_t progress_permillage = 0;
    VisualTransitionPhase phase = VisualTransitionPhase::entering;

    // A fade in started at `now_ms`: progress 0, entering.
    static VisualTransitionRuntime start_enter(const VisualTransitionConfig& config, std::uint64_t now_ms);
    // A fade out started at `now_ms` for `reason`: progress 0, exiting.
    static VisualTransitionRuntime start_exit(const VisualTransitionConfig& config, std::uint64_t now_ms,
                                              VisualTransitionExitReason reason);

    // Linear progress at `now_ms` (the pause start stands in for it while
    // paused), 0.0 to 1.0; a 0 ms duration is complete.
    double linear_progress(std::uint64_t now_ms) const;
    // Whether the transition has run its full length at `now_ms`.
    bool is_finished(std::uint64_t now_ms) const { return linear_progress(now_ms) >= 1.0; }
    // Recomputes `progress_permillage` and `phase` for `now_ms`.
    void refresh(std::uint64_t now_ms);
    // Freezes progress while the visual's cue is paused (no-op when paused).
    void pause(std::uint64_t now_ms);
    // Ends a pause, counting its length as paused time (no-op when running).
    void resume(std::uint64_t now_ms);
    // The reason an exit completes with: the recorded one, else unknown.
    VisualTransitionExitReason completion_reason() const {
        return exit_reason.value_or(VisualTransitionExitReason::unknown);
    }

    bool operator==(const VisualTransitionRuntime&) const = default;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(cue::VisualTransitionType, "VisualTransitionType", "cut", "fade");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::VisualTransitionEasing, "VisualTransitionEasing", "linear", "ease_in", "ease_out",
                            "ease_in_out");

TIBERLIN_JSON_DESCRIBE(cue::VisualTransitionConfig, "VisualTransitionConfig",
                       member("transition_type", &T::transition_type),
                       member("duration_ms", &T::duration_ms),
                       member("easing", &T::easing));

TIBERLIN_JSON_DESCRIBE_ENUM(cue::VisualTransitionKind, "VisualTransitionKind", "enter", "exit");
TIBERLIN_JSON_DESCRIBE_ENUM(cue::VisualTransitionPhase, "VisualTransitionPhase", "entering", "active", "exiting");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::VisualTransitionExitReason, "VisualTransitionExitReason", "unknown",
                            "natural_completion", "manual_stop", "replacement");

TIBERLIN_JSON_DESCRIBE(cue::VisualTransitionRuntime, "VisualTransitionRuntime",
                       member("kind", &T::kind),
                       member("transition_type", &T::transition_type),
                       member("duration_ms", &T::duration_ms),
                       member("easing", &T::easing),
                       member("started_at_engine_ms", &T::started_at_engine_ms),
                       member("paused_progress_ms", &T::paused_progress_ms),
                       member("pause_started_at_ms", &T::pause_started_at_ms).omit_when_none(),
                       member("exit_reason", &T::exit_reason).omit_when_none(),
                       member("progress_permillage", &T::progress_permillage),
                       member("phase", &T::phase));

}  // namespace tiberlin::json

// Compiled once, in visual_transition.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::VisualTransitionConfig)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::VisualTransitionRuntime)
