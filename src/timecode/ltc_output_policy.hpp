#pragma once
// The show's rules for putting LTC on an audio output: the test output, the
// planned LTC route and, nested, the rules for LTC started by cues. Stored in
// the project file and echoed in the engine state; every member has its own
// default, so a partial object (or an empty one) reads. Also the two kinds
// of LTC output whose readiness is judged.

#include <cstdint>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::timecode {

struct CueLtcPlaybackPolicy {
    bool allow_cue_triggered_output = false;
    bool allow_cue_triggered_default_route = false;
    bool allow_cue_triggered_planned_route = false;
    bool require_hardware_validation_for_planned_route = true;
    std::uint64_t max_cue_ltc_duration_ms = 600000;
    bool allow_one_active_ltc_cue = true;
    bool stop_previous_ltc_on_new_ltc_cue = true;
    bool block_cue_ltc_when_preflight_warnings = true;
    bool cue_ltc_requires_show_mode = true;
    float safe_output_level_dbfs = -18.0f;

    bool operator==(const CueLtcPlaybackPolicy&) const = default;
};

struct LtcOutputPolicy {
    bool test_output_allowed = false;
    bool planned_output_allowed = false;
    bool require_preflight_pass = true;
    std::uint64_t max_test_duration_ms = 30000;
    CueLtcPlaybackPolicy cue_ltc_playback_policy;

    bool operator==(const LtcOutputPolicy&) const = default;
};

// The test output on the default route, and output on the planned LTC
// route. Never written to JSON; its text tells the two kinds' preflight
// issues apart.
enum class LtcOutputKind : std::uint8_t { TestOutput, PlannedRouteOutput };

constexpr std::string_view ltc_output_kind_text(LtcOutputKind kind) {
    return kind == LtcOutputKind::TestOutput ? "TestOutput" : "PlannedRouteOutput";
}

}  // namespace tiberlin::timecode

namespace tiberlin::json {

template <>
struct Describe<timecode::CueLtcPlaybackPolicy> {
    using T = timecode::CueLtcPlaybackPolicy;
    static constexpr std::string_view name = "CueLtcPlaybackPolicy";
    template <class = void>
    static auto members() {
        const T d{};
        return json::members(
            member("allow_cue_triggered_output", &T::allow_cue_triggered_output)
                .default_to(d.allow_cue_triggered_output),
            member("allow_cue_triggered_default_route", &T::allow_cue_triggered_default_route)
                .default_to(d.allow_cue_triggered_default_route),
            member("allow_cue_triggered_planned_route", &T::allow_cue_triggered_planned_route)
                .default_to(d.allow_cue_triggered_planned_route),
            member("require_hardware_validation_for_planned_route", &T::require_hardware_validation_for_planned_route)
                .default_to(d.require_hardware_validation_for_planned_route),
            member("max_cue_ltc_duration_ms", &T::max_cue_ltc_duration_ms).default_to(d.max_cue_ltc_duration_ms),
            member("allow_one_active_ltc_cue", &T::allow_one_active_ltc_cue).default_to(d.allow_one_active_ltc_cue),
            member("stop_previous_ltc_on_new_ltc_cue", &T::stop_previous_ltc_on_new_ltc_cue)
                .default_to(d.stop_previous_ltc_on_new_ltc_cue),
            member("block_cue_ltc_when_preflight_warnings", &T::block_cue_ltc_when_preflight_warnings)
                .default_to(d.block_cue_ltc_when_preflight_warnings),
            member("cue_ltc_requires_show_mode", &T::cue_ltc_requires_show_mode)
                .default_to(d.cue_ltc_requires_show_mode),
            member("safe_output_level_dbfs", &T::safe_output_level_dbfs).default_to(d.safe_output_level_dbfs));
    }
};

template <>
struct Describe<timecode::LtcOutputPolicy> {
    using T = timecode::LtcOutputPolicy;
    static constexpr std::string_view name = "LtcOutputPolicy";
    template <class = void>
    static auto members() {
        const T d{};
        return json::members(
            member("test_output_allowed", &T::test_output_allowed).default_to(d.test_output_allowed),
            member("planned_output_allowed", &T::planned_output_allowed).default_to(d.planned_output_allowed),
            member("require_preflight_pass", &T::require_preflight_pass).default_to(d.require_preflight_pass),
            member("max_test_duration_ms", &T::max_test_duration_ms).default_to(d.max_test_duration_ms),
            member("cue_ltc_playback_policy", &T::cue_ltc_playback_policy).defaulted());
    }
};

}  // namespace tiberlin::json

// Compiled once, in ltc_output_policy.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::CueLtcPlaybackPolicy)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::LtcOutputPolicy)
