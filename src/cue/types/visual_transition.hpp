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

template <>
struct Describe<cue::VisualTransitionType> {
    static constexpr std::string_view name = "VisualTransitionType";
    static constexpr std::array spellings{std::string_view("cut"), std::string_view("fade")};
};

template <>
struct Describe<cue::VisualTransitionEasing> {
    static constexpr std::string_view name = "VisualTransitionEasing";
    static constexpr std::array spellings{std::string_view("linear"), std::string_view("ease_in"),
                                          std::string_view("ease_out"), std::string_view("ease_in_out")};
};

template <>
struct Describe<cue::VisualTransitionConfig> {
    static constexpr std::string_view name = "VisualTransitionConfig";
    template <class = void>
    static auto members() {
        using C = cue::VisualTransitionConfig;
        return json::members(member("transition_type", &C::transition_type), member("duration_ms", &C::duration_ms),
                             member("easing", &C::easing));
    }
};

template <>
struct Describe<cue::VisualTransitionKind> {
    static constexpr std::string_view name = "VisualTransitionKind";
    static constexpr std::array spellings{std::string_view("enter"), std::string_view("exit")};
};

template <>
struct Describe<cue::VisualTransitionPhase> {
    static constexpr std::string_view name = "VisualTransitionPhase";
    static constexpr std::array spellings{std::string_view("entering"), std::string_view("active"),
                                          std::string_view("exiting")};
};

template <>
struct Describe<cue::VisualTransitionExitReason> {
    static constexpr std::string_view name = "VisualTransitionExitReason";
    static constexpr std::array spellings{std::string_view("unknown"), std::string_view("natural_completion"),
                                          std::string_view("manual_stop"), std::string_view("replacement")};
};

template <>
struct Describe<cue::VisualTransitionRuntime> {
    static constexpr std::string_view name = "VisualTransitionRuntime";
    template <class = void>
    static auto members() {
        using R = cue::VisualTransitionRuntime;
        return json::members(member("kind", &R::kind), member("transition_type", &R::transition_type),
                             member("duration_ms", &R::duration_ms), member("easing", &R::easing),
                             member("started_at_engine_ms", &R::started_at_engine_ms),
                             member("paused_progress_ms", &R::paused_progress_ms),
                             member("pause_started_at_ms", &R::pause_started_at_ms).omit_when_none(),
                             member("exit_reason", &R::exit_reason).omit_when_none(),
                             member("progress_permillage", &R::progress_permillage), member("phase", &R::phase));
    }
};

}  // namespace tiberlin::json

// Compiled once, in visual_transition.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::VisualTransitionConfig)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::VisualTransitionRuntime)
