#pragma once
// The LTC input's published status: what the capture worker last saw, with
// the engine's effective timecode. Written only; optional members are
// written as null.

#include <cstdint>
#include <optional>
#include <string>

#include "json/describe.hpp"
#include "timecode/ltc_input_config.hpp"
#include "timecode/timecode_rate.hpp"

namespace tiberlin::timecode {

enum class LtcInputState : std::uint8_t {
    disabled,
    no_device,
    device_unavailable,
    no_signal,
    signal_present,
    locking,
    locked,
    lock_lost,
    frame_rate_mismatch,
    error
};

struct LtcInputSummary {
    LtcInputConfig config;
    LtcInputState state = LtcInputState::disabled;
    bool capture_active = false;
    bool signal_present = false;
    float level_dbfs = -120.0f;
    bool clipping = false;
    std::optional<std::uint32_t> sample_rate;
    TimecodeRate configured_rate = TimecodeRate::fps25;
    std::optional<TimecodeRate> detected_rate;
    std::optional<std::string> received_timecode;
    std::optional<std::string> effective_timecode;
    std::optional<std::string> last_error;

    bool operator==(const LtcInputSummary&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::LtcInputState, "LtcInputState", "disabled", "no_device", "device_unavailable",
                            "no_signal", "signal_present", "locking", "locked", "lock_lost", "frame_rate_mismatch",
                            "error");

TIBERLIN_JSON_DESCRIBE(timecode::LtcInputSummary, "LtcInputSummary",
                       member("config", &T::config),
                       member("state", &T::state),
                       member("capture_active", &T::capture_active),
                       member("signal_present", &T::signal_present),
                       member("level_dbfs", &T::level_dbfs),
                       member("clipping", &T::clipping),
                       member("sample_rate", &T::sample_rate),
                       member("configured_rate", &T::configured_rate),
                       member("detected_rate", &T::detected_rate),
                       member("received_timecode", &T::received_timecode),
                       member("effective_timecode", &T::effective_timecode),
                       member("last_error", &T::last_error));

}  // namespace tiberlin::json

// Compiled once, in ltc_input_summary.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::LtcInputSummary)
