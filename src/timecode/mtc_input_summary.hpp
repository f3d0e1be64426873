#pragma once
// The MTC monitor's status for the front end: the receiver's counters and
// state, with the device facts the engine adds. Written only.

#include <cstdint>
#include <optional>
#include <string>

#include "json/describe.hpp"

namespace tiberlin::timecode {

enum class MtcInputState : std::uint8_t {
    disabled,
    waiting_for_signal,
    receiving,
    stable,
    lost,
    invalid,
    device_unavailable
};

struct MtcInputSummary {
    bool enabled = false;
    MtcInputState state = MtcInputState::disabled;
    std::string state_label = "Disabled";
    std::optional<std::string> last_timecode;
    // The rate's label ("25 fps", "29.97 DF", …), not its enumeration name.
    std::optional<std::string> frame_rate;
    std::optional<std::uint64_t> last_message_at_ms;
    std::uint64_t quarter_frame_count = 0;
    std::uint64_t full_frame_count = 0;
    std::uint64_t invalid_message_count = 0;
    std::uint64_t lost_signal_count = 0;
    bool device_configured = false;
    bool manual_test_available = false;
    bool device_discovery_available = false;
    std::optional<std::string> selected_device_label;
    std::optional<std::string> last_error;
    bool listener_active = false;

    bool operator==(const MtcInputSummary&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::MtcInputState, "MtcInputState", "disabled", "waiting_for_signal", "receiving",
                            "stable", "lost", "invalid", "device_unavailable");

TIBERLIN_JSON_DESCRIBE(timecode::MtcInputSummary, "MtcInputSummary",
                       member("enabled", &T::enabled),
                       member("state", &T::state),
                       member("state_label", &T::state_label),
                       member("last_timecode", &T::last_timecode),
                       member("frame_rate", &T::frame_rate),
                       member("last_message_at_ms", &T::last_message_at_ms),
                       member("quarter_frame_count", &T::quarter_frame_count),
                       member("full_frame_count", &T::full_frame_count),
                       member("invalid_message_count", &T::invalid_message_count),
                       member("lost_signal_count", &T::lost_signal_count),
                       member("device_configured", &T::device_configured),
                       member("manual_test_available", &T::manual_test_available),
                       member("device_discovery_available", &T::device_discovery_available),
                       member("selected_device_label", &T::selected_device_label).omit_when_none(),
                       member("last_error", &T::last_error).omit_when_none(),
                       member("listener_active", &T::listener_active));

}  // namespace tiberlin::json

// Compiled once, in mtc_input_summary.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::MtcInputSummary)
