#pragma once
// LTC as audio: a run of consecutive LTC frames turned into a biphase-mark
// square wave at a chosen level and sample rate, the same value on every
// channel of an interleaved buffer. A pure computation with no state.

#include <cstdint>
#include <vector>

#include "timecode/ltc_timecode.hpp"
#include "util/result.hpp"

namespace tiberlin::timecode {

inline constexpr std::uint32_t kLtcPcmMaxSampleRate = 384000;
inline constexpr std::uint16_t kLtcPcmMaxChannels = 64;
// The most samples one generation may produce: sample frames, and sample
// frames times channels alike.
inline constexpr std::uint64_t kLtcPcmSampleLimit = 350'000'000;

struct LtcPcmConfig {
    std::uint32_t sample_rate = 48000;  // 1 to 384000
    float level_dbfs = -18.0f;          // -120 to 0
    std::uint16_t channels = 1;         // 1 to 64
};

struct LtcPcmSequence {
    std::vector<float> samples;  // interleaved: each value `channels` times in a row
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint64_t frame_count = 0;
    LtcTimecode start_timecode;
    LtcTimecode next_timecode;  // the address after the last generated frame
};

// The interleaved samples of a bit stream, with the settings they were made with.
struct LtcPcm {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

Result<void> validate_config(const LtcPcmConfig& config);

// `sample_frames` frames of biphase-mark audio spreading `bits` (a positive
// multiple of 80) evenly; the settings are taken as valid.
Result<LtcPcm> generate_pcm_from_bits(const std::vector<bool>& bits, std::uint64_t sample_frames,
                                      const LtcPcmConfig& config);

// `frame_count` consecutive frames from `start`, as long as they last at the
// rate (to the nearest sample).
Result<LtcPcmSequence> generate_ltc_pcm_sequence(const LtcTimecode& start, std::uint64_t frame_count,
                                                 const LtcPcmConfig& config);

}  // namespace tiberlin::timecode
