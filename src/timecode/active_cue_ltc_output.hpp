#pragma once
// The one cue that currently owns the LTC output, and when that output ends.

#include <cstdint>
#include <optional>
#include <string>

namespace tiberlin::timecode {

struct ActiveCueLtcOutput {
    std::string cue_id;
    std::string voice_id;                    // the LTC voice on the audio backend
    std::optional<std::string> device_name;  // a planned-route device; absent on the default route
    std::uint64_t deadline_ms = 0;           // engine ms
};

}  // namespace tiberlin::timecode
