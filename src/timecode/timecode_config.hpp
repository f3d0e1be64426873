#pragma once
// The project's timecode settings: where timecode comes from, its rate, the
// internal clock's start position and offset, and the trigger and LTC output
// rules. Saved with the project; replaced whole by a configure request.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/describe.hpp"
#include "timecode/ltc_output_policy.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "timecode/timecode_runtime_policy.hpp"

namespace tiberlin::timecode {

inline constexpr std::string_view kZeroTimecode = "00:00:00:00";

// The defaults are the settings of a project that has none.
struct TimecodeConfig {
    TimecodeMode mode = TimecodeMode::disabled;
    TimecodeRate rate = TimecodeRate::fps25;
    std::string start_timecode{kZeroTimecode};  // parsed at `rate` when applied
    std::int64_t offset_ms = 0;
    TimecodeRuntimePolicy runtime_policy;
    LtcOutputPolicy ltc_output_policy;

    bool operator==(const TimecodeConfig&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(timecode::TimecodeConfig, "TimecodeConfig",
                       member("mode", &T::mode).defaulted(),
                       member("rate", &T::rate),
                       member("start_timecode", &T::start_timecode),
                       member("offset_ms", &T::offset_ms).defaulted(),
                       member("runtime_policy", &T::runtime_policy).defaulted(),
                       member("ltc_output_policy", &T::ltc_output_policy).defaulted());

}  // namespace tiberlin::json

// Compiled once, in timecode_config.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::TimecodeConfig)
