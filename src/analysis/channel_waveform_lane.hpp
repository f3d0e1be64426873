#pragma once
// Waveform summaries of one channel of an analysed file, at the same three
// resolutions as the mono mix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/waveform_level.hpp"
#include "json/describe.hpp"

namespace tiberlin::analysis {

struct ChannelWaveformLane {
    std::uint16_t index = 0;  // 0-based, in the file's interleaving order
    std::optional<std::string> label;
    std::vector<WaveformLevel> levels;

    bool operator==(const ChannelWaveformLane&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::ChannelWaveformLane, "ChannelWaveformLane",
                       member("index", &T::index),
                       member("label", &T::label).defaulted().omit_when_none(),
                       member("levels", &T::levels));

}  // namespace tiberlin::json

// Compiled once, in channel_waveform_lane.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::ChannelWaveformLane)
