#pragma once
// The LTC test output's status as the front end sees it. A default-made
// status is the inactive one: not active, 0 ms remaining, default route.
// Written only.

#include <cstdint>
#include <optional>
#include <string>

#include "json/describe.hpp"

namespace tiberlin::timecode {

struct LtcTestOutputStatus {
    bool active = false;
    std::optional<std::uint64_t> remaining_ms = 0;
    std::optional<std::string> started_timecode;
    // The rate's label ("25 fps", "29.97 DF", …).
    std::optional<std::string> frame_rate;
    std::optional<std::uint64_t> duration_ms;
    // "default_backend" or "planned_ltc_route".
    std::string route_mode = "default_backend";
    std::optional<std::string> route_label;
    std::optional<std::string> bus_label;
    std::optional<std::string> device_label;
    std::optional<std::string> channel_label;

    bool operator==(const LtcTestOutputStatus&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(timecode::LtcTestOutputStatus, "LtcTestOutputStatus",
                       member("active", &T::active),
                       member("remaining_ms", &T::remaining_ms),
                       member("started_timecode", &T::started_timecode),
                       member("frame_rate", &T::frame_rate),
                       member("duration_ms", &T::duration_ms),
                       member("route_mode", &T::route_mode),
                       member("route_label", &T::route_label).omit_when_none(),
                       member("bus_label", &T::bus_label).omit_when_none(),
                       member("device_label", &T::device_label).omit_when_none(),
                       member("channel_label", &T::channel_label).omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in ltc_test_output_status.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::LtcTestOutputStatus)
