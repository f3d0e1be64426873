#pragma once
// The LTC a cue sends while it plays. The record checks JSON types only;
// whether an assignment can play (start, rate, duration, hour block, route)
// is judged by the LTC output readiness rules and preflight.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "timecode/ltc_timecode.hpp"

namespace tiberlin::cue {

enum class CueLtcRouteMode { default_test_output, planned_ltc_route };
enum class CueLtcTimingMode { fixed_duration, follow_cue_duration, follow_media_position, reserved };

struct CueLtcOutputAssignment {
    bool enabled = false;
    std::optional<timecode::LtcTimecode> start_timecode;
    std::optional<timecode::LtcFrameRate> frame_rate;
    CueLtcRouteMode route_mode = CueLtcRouteMode::default_test_output;
    CueLtcTimingMode timing_mode = CueLtcTimingMode::fixed_duration;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> label;
    // The LTC hour reserved for the cue; meaningful from 1 to 23.
    std::optional<std::uint8_t> hour_block;

    bool operator==(const CueLtcOutputAssignment&) const = default;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(cue::CueLtcRouteMode, "CueLtcRouteMode", "default_test_output", "planned_ltc_route");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::CueLtcTimingMode, "CueLtcTimingMode", "fixed_duration", "follow_cue_duration",
                            "follow_media_position", "reserved");

TIBERLIN_JSON_DESCRIBE(cue::CueLtcOutputAssignment, "CueLtcOutputAssignment",
                       member("enabled", &T::enabled).defaulted(),
                       member("start_timecode", &T::start_timecode).defaulted().omit_when_none(),
                       member("frame_rate", &T::frame_rate).defaulted().omit_when_none(),
                       member("route_mode", &T::route_mode).defaulted(),
                       member("timing_mode", &T::timing_mode).defaulted(),
                       member("duration_ms", &T::duration_ms).defaulted().omit_when_none(),
                       member("label", &T::label).defaulted().omit_when_none(),
                       member("hour_block", &T::hour_block).defaulted().omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in ltc_output.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::CueLtcOutputAssignment)
