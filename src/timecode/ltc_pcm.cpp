#include "timecode/ltc_pcm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "json/number_text.hpp"

namespace tiberlin::timecode {

namespace {

__extension__ typedef unsigned __int128 LtcPcmU128;

Result<void> validate_config(const LtcPcmConfig& config) {
    if (config.sample_rate == 0 || config.sample_rate > kLtcPcmMaxSampleRate)
        return fail(fmt::format("sample_rate must be between 1 and {} Hz, got {}", kLtcPcmMaxSampleRate,
                                config.sample_rate));
    if (config.channels == 0 || config.channels > kLtcPcmMaxChannels)
        return fail(fmt::format("channels must be between 1 and {}, got {}", kLtcPcmMaxChannels, config.channels));
    if (!std::isfinite(config.level_dbfs)) return fail("level_dbfs must be finite");
    if (config.level_dbfs > 0.0f)
        return fail(fmt::format("level_dbfs must be <= 0 dBFS, got {} dBFS", json::plain_decimal(config.level_dbfs)));
    if (config.level_dbfs < -120.0f)
        return fail(fmt::format("level_dbfs must be >= -120 dBFS, got {} dBFS", json::plain_decimal(config.level_dbfs)));
    return {};
}

// The sample frames of `frame_count` frames at the rate, or the limit's text.
Result<std::uint64_t> ltc_sequence_sample_frames(const LtcTimecode& start, std::uint64_t frame_count,
                                                 const LtcPcmConfig& config) {
    const LtcExactRate rate = ltc_exact_rate(start.rate);
    const LtcPcmU128 sample_frames =
        (static_cast<LtcPcmU128>(frame_count) * rate.denominator * config.sample_rate + rate.numerator / 2) /
        rate.numerator;
    // The interleaved buffer holds frames times channels values: both are
    // bounded, before any bit is made.
    const LtcPcmU128 values = sample_frames * config.channels;
    if (sample_frames > kLtcPcmSampleLimit || values > kLtcPcmSampleLimit) {
        const LtcPcmU128 reported = sample_frames > kLtcPcmSampleLimit ? sample_frames : values;
        return fail(fmt::format("requested sequence would produce {} samples, exceeding the limit of {}",
                                static_cast<std::uint64_t>(reported), kLtcPcmSampleLimit));
    }
    // At low sample rates a frame has fewer samples than bits: the bits are
    // bounded the same way, or a long run at 1 Hz would ask for terabytes.
    const LtcPcmU128 bit_total = static_cast<LtcPcmU128>(frame_count) * 80;
    if (bit_total > kLtcPcmSampleLimit)
        return fail(fmt::format("requested sequence would produce {} bits, exceeding the limit of {}",
                                static_cast<std::uint64_t>(bit_total > ~0ULL ? ~0ULL : bit_total), kLtcPcmSampleLimit));
    return static_cast<std::uint64_t>(sample_frames);
}

}  // namespace

Result<LtcPcmSequence> generate_ltc_pcm_sequence(const LtcTimecode& start, std::uint64_t frame_count,
                                                 const LtcPcmConfig& config) {
    auto encoder = LtcPcmEncoder::create(start, frame_count, config);
    if (!encoder) return fail(std::move(encoder.error()));
    LtcPcmSequence sequence;
    try {
        sequence.samples.resize(static_cast<std::size_t>(encoder->sample_frames()) * config.channels);
    } catch (const std::bad_alloc&) {
        return fail("requested sample count exceeds addressable memory");
    }
    encoder->render(sequence.samples);
    sequence.sample_rate = config.sample_rate;
    sequence.channels = config.channels;
    sequence.frame_count = frame_count;
    sequence.start_timecode = start;
    sequence.next_timecode = start.add_frames(static_cast<std::int64_t>(frame_count));
    return sequence;
}

Result<LtcPcmEncoder> LtcPcmEncoder::create(const LtcTimecode& start, std::uint64_t frame_count,
                                            const LtcPcmConfig& config) {
    if (auto valid = validate_config(config); !valid) return fail(std::move(valid.error()));
    if (auto valid = start.validate(); !valid) return fail(std::move(valid.error()));
    if (frame_count == 0) return fail("frame_count must be greater than zero");
    auto sample_frames = ltc_sequence_sample_frames(start, frame_count, config);
    if (!sample_frames) return fail(std::move(sample_frames.error()));
    const float amplitude = std::pow(10.0f, config.level_dbfs / 20.0f);
    if (!std::isfinite(amplitude)) return fail("computed amplitude is not finite");
    auto first = encode_ltc_frame(start);
    if (!first) return fail(std::move(first.error()));

    LtcPcmEncoder encoder;
    encoder.bit_count_ = frame_count * 80;
    encoder.sample_frames_ = *sample_frames;
    encoder.amplitude_ = amplitude;
    encoder.sample_rate_ = config.sample_rate;
    encoder.channels_ = config.channels;
    encoder.address_ = start;
    encoder.frame_bits_ = *first;
    // The line starts high: the first bit's first half is low.
    encoder.first_half_ = -1;
    encoder.second_half_ = encoder.frame_bits_[0] ? 1 : -1;
    return encoder;
}

void LtcPcmEncoder::advance_to_bit(std::uint64_t bit) noexcept {
    while (bit_ < bit) {
        const std::int8_t level = second_half_;
        ++bit_;
        if (bit_ % 80 == 0) {
            address_ = address_.add_frames(1);
            // A valid address always encodes; the frame before stays
            // otherwise rather than stopping the signal mid-run.
            if (auto bits = encode_ltc_frame(address_)) frame_bits_ = *bits;
        }
        first_half_ = static_cast<std::int8_t>(-level);
        second_half_ = frame_bits_[bit_ % 80] ? level : first_half_;
    }
}

std::size_t LtcPcmEncoder::render(std::span<float> dst) noexcept {
    const std::size_t room = dst.size() / channels_;
    const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(room, sample_frames_ - next_sample_));
    const auto bits = static_cast<double>(bit_count_);
    const auto total = static_cast<double>(sample_frames_);
    float* out = dst.data();
    for (std::size_t n = 0; n < frames; ++n, ++next_sample_) {
        // The same position arithmetic as the whole-run generator, so both
        // put every bit boundary on the same sample.
        const double p = bits * static_cast<double>(next_sample_) / total;
        std::uint64_t k = static_cast<std::uint64_t>(p);
        if (k >= bit_count_) k = bit_count_ - 1;
        advance_to_bit(k);
        const bool second = p - static_cast<double>(k) >= 0.5;
        const float value = static_cast<float>(second ? second_half_ : first_half_) * amplitude_;
        for (std::uint16_t c = 0; c < channels_; ++c) *out++ = value;
    }
    return frames * channels_;
}

}  // namespace tiberlin::timecode
