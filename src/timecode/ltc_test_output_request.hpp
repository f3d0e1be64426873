#pragma once
// What the operator asks of the LTC test output, and what a route that
// started it hands back.

#include <cstdint>
#include <optional>
#include <string>

#include "timecode/ltc_timecode.hpp"

namespace tiberlin::timecode {

struct LtcTestOutputRequest {
    // At `frame_rate`.
    LtcTimecode start_timecode{1, 0, 0, 0, LtcFrameRate::fps25};
    LtcFrameRate frame_rate = LtcFrameRate::fps25;
    std::uint64_t duration_ms = 5000;
    float level_dbfs = -18.0f;
    bool use_planned_route = false;
};

// The voice a route started, the device whose backend plays it (none: the
// engine's own backend) and the route's labels for the status.
struct LtcTestOutputRoute {
    std::string voice_id;
    std::optional<std::string> device_name;
    std::string route_label;
    std::optional<std::string> bus_label;
    std::optional<std::string> device_label;
    std::optional<std::string> channel_label;
};

}  // namespace tiberlin::timecode
