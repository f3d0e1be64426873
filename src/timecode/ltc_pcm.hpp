#pragma once
// LTC as audio: a run of consecutive LTC frames turned into a biphase-mark
// square wave at a chosen level and sample rate, the same value on every
// channel of an interleaved buffer: all at once, or piece by piece from a
// small encoder state for a signal that is produced as it plays.

#include <cstddef>
#include <cstdint>
#include <span>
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

// `frame_count` consecutive frames from `start`, as long as they last at the
// rate (to the nearest sample): the encoder's whole run in one buffer.
Result<LtcPcmSequence> generate_ltc_pcm_sequence(const LtcTimecode& start, std::uint64_t frame_count,
                                                 const LtcPcmConfig& config);

// The samples of generate_ltc_pcm_sequence, made in pieces of any size from
// a state of one frame's bits: the same values, whatever the pieces. Making
// samples never allocates, so a run of any length costs the same to start.
class LtcPcmEncoder {
public:
    // The checks and failures of generate_ltc_pcm_sequence, without its
    // memory: only the counts are bounded.
    static Result<LtcPcmEncoder> create(const LtcTimecode& start, std::uint64_t frame_count,
                                        const LtcPcmConfig& config);

    // Fills whole sample frames of `dst` (interleaved, `channels()` wide)
    // with the next samples and returns how many values it wrote: fewer
    // than fit only at the end of the run.
    std::size_t render(std::span<float> dst) noexcept;

    bool finished() const { return next_sample_ >= sample_frames_; }
    std::uint64_t sample_frames() const { return sample_frames_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint16_t channels() const { return channels_; }

private:
    LtcPcmEncoder() = default;
    // Moves the line level on through every bit before `bit`.
    void advance_to_bit(std::uint64_t bit) noexcept;

    std::uint64_t bit_count_ = 0;
    std::uint64_t sample_frames_ = 0;
    std::uint64_t next_sample_ = 0;
    float amplitude_ = 0.0f;
    std::uint32_t sample_rate_ = 0;
    std::uint16_t channels_ = 1;

    LtcTimecode address_;      // of the frame whose bits are held
    LtcFrameBits frame_bits_;  // bits of frame `bit_ / 80`
    std::uint64_t bit_ = 0;    // the bit whose halves are held
    std::int8_t first_half_ = 0;
    std::int8_t second_half_ = 0;
};

}  // namespace tiberlin::timecode
