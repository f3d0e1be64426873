#pragma once
// Decoding LTC from the samples of one audio input channel, one sample per
// call: DC removal, an adaptive threshold with hysteresis, biphase-mark bit
// recovery with an adaptive bit clock, sync-word framing, address checks and
// detection of the nominal rate from the frame numbers themselves. Constant
// work per sample, no allocation; bad input only means no frame.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "timecode/timecode_rate.hpp"

namespace tiberlin::timecode {

struct DecodedLtcFrame {
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
    std::uint32_t frames = 0;
    TimecodeRate rate = TimecodeRate::fps25;

    bool operator==(const DecodedLtcFrame&) const = default;
};

// The nominal rate (24, 25 or 30 labels a second) from the frame numbers:
// confirmed by two consecutive clean second boundaries that agree.
class LabelRateDetector {
public:
    // Records one decoded address; the confirmed label while the frame
    // number fits it.
    std::optional<std::uint32_t> observe(std::uint32_t second_of_day, std::uint32_t frame);

private:
    struct Observation {
        std::uint32_t second;
        std::uint32_t frame;
    };
    std::optional<Observation> last_;
    std::uint32_t max_frame_ = 0;
    std::uint32_t frame_changes_ = 0;
    std::optional<std::uint32_t> candidate_;
    std::uint8_t confirmations_ = 0;
    std::optional<std::uint32_t> detected_;
};

class NativeLtcDecoder {
public:
    explicit NativeLtcDecoder(std::uint32_t sample_rate);

    // Consumes one sample; a frame on the sample that completes a valid,
    // rate-identified frame. Inline up to the edges: a capture loop calls it
    // for every sample, and most samples cross no threshold.
    std::optional<DecodedLtcFrame> push_sample(float x) {
        ++sample_index_;
        if (!std::isfinite(x)) {
            resynchronise();
            return std::nullopt;
        }
        dc_offset_ += (x - dc_offset_) * 0.001f;
        const float c = x - dc_offset_;
        envelope_ = std::max(std::fabs(c), envelope_ * 0.9995f);
        // A huge but finite sample can make the DC estimate overflow: treat
        // it as a non-finite one rather than let infinities into the clock.
        if (!std::isfinite(c) || !std::isfinite(dc_offset_)) {
            restart_levels();
            return std::nullopt;
        }
        const float threshold = std::max(envelope_ * 0.15f, 0.0001f);
        const bool rising = c > threshold && !level_high_;
        const bool falling = c < -threshold && level_high_;
        if (!rising && !falling) return std::nullopt;
        return on_edge(rising);
    }

private:
    void resynchronise();
    void restart_levels();
    // The level crossed the threshold: upwards when `high`.
    std::optional<DecodedLtcFrame> on_edge(bool high);
    std::optional<DecodedLtcFrame> on_bit(bool bit);

    std::uint32_t sample_rate_;
    std::uint64_t sample_index_ = 0;
    float dc_offset_ = 0.0f;
    float envelope_ = 0.0f;
    bool level_high_ = false;
    std::optional<std::uint64_t> last_edge_;
    double half_bit_period_;
    bool half_bit_pending_ = false;
    std::array<bool, 80> bits_{};  // 0 oldest, 79 newest
    std::uint64_t bit_count_ = 0;
    std::optional<std::uint64_t> last_sync_;
    std::uint64_t frame_length_sum_ = 0;
    std::uint32_t frame_length_count_ = 0;
    LabelRateDetector rate_detector_;
};

}  // namespace tiberlin::timecode
