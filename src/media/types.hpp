#pragma once
// Decoded audio as the media layer hands it on.

#include <cstdint>
#include <vector>

namespace tiberlin::media {

// A complete block of decoded audio: interleaved f32 samples, frame after
// frame, at one sample rate and channel count.
struct PcmBuffer {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;  // Hz
    std::uint16_t channels = 0;

    bool operator==(const PcmBuffer&) const = default;
};

}  // namespace tiberlin::media
