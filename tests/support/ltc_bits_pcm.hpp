#pragma once
// Biphase-mark audio of any bit stream, bad frames included, for the tests
// of the LTC reader: the engine itself only encodes whole valid runs
// (timecode/ltc_pcm.hpp).

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "timecode/ltc_pcm.hpp"
#include "util/result.hpp"

namespace tiberlin::testing {

// The interleaved samples of a bit stream, with the settings they were made with.
struct LtcPcm {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

// `sample_frames` frames of biphase-mark audio spreading `bits` (a positive
// multiple of 80) evenly; the settings are taken as valid. The sample
// positions are the encoder's, so a valid run gives the same samples.
inline Result<LtcPcm> generate_pcm_from_bits(const std::vector<bool>& bits, std::uint64_t sample_frames,
                                             const timecode::LtcPcmConfig& config) {
    const std::size_t bit_count = bits.size();
    if (bit_count == 0 || bit_count % 80 != 0) return fail("bit stream length must be a positive multiple of 80");
    const float amplitude = std::pow(10.0f, config.level_dbfs / 20.0f);
    if (!std::isfinite(amplitude)) return fail("computed amplitude is not finite");
    // The same bound as a sequence.
    if (sample_frames > timecode::kLtcPcmSampleLimit / config.channels)
        return fail(fmt::format("requested {} sample frames of {} channels, beyond the limit of {} samples",
                                sample_frames, config.channels, timecode::kLtcPcmSampleLimit));

    // Each bit cell as two half-cell levels: a transition at every cell
    // boundary, and one more at mid-cell for a 1.
    std::vector<std::int8_t> halves;
    LtcPcm out;
    try {
        halves.resize(2 * bit_count);
        out.samples.resize(static_cast<std::size_t>(sample_frames) * config.channels);
    } catch (const std::bad_alloc&) {
        return fail("requested sample count exceeds addressable memory");
    }
    std::int8_t level = 1;
    for (std::size_t k = 0; k < bit_count; ++k) {
        const auto first = static_cast<std::int8_t>(-level);
        const std::int8_t second = bits[k] ? level : first;
        halves[2 * k] = first;
        halves[2 * k + 1] = second;
        level = second;
    }

    float* dst = out.samples.data();
    for (std::uint64_t i = 0; i < sample_frames; ++i) {
        const double p = static_cast<double>(bit_count) * static_cast<double>(i) / static_cast<double>(sample_frames);
        std::size_t k = static_cast<std::size_t>(p);
        if (k >= bit_count) k = bit_count - 1;
        const bool second_half = p - static_cast<double>(k) >= 0.5;
        const float value = static_cast<float>(halves[2 * k + (second_half ? 1 : 0)]) * amplitude;
        if (!std::isfinite(value)) return fail("generated sample is not finite");
        for (std::uint16_t c = 0; c < config.channels; ++c) *dst++ = value;
    }
    out.sample_rate = config.sample_rate;
    out.channels = config.channels;
    return out;
}

}  // namespace tiberlin::testing
