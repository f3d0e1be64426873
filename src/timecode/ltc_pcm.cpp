#include "timecode/ltc_pcm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "json/number_text.hpp"

namespace tiberlin::timecode {

namespace {

__extension__ typedef unsigned __int128 LtcPcmU128;

}  // namespace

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

Result<LtcPcm> generate_pcm_from_bits(const std::vector<bool>& bits, std::uint64_t sample_frames,
                                      const LtcPcmConfig& config) {
    const std::size_t bit_count = bits.size();
    if (bit_count == 0 || bit_count % 80 != 0) return fail("bit stream length must be a positive multiple of 80");
    const float amplitude = std::pow(10.0f, config.level_dbfs / 20.0f);
    if (!std::isfinite(amplitude)) return fail("computed amplitude is not finite");
    // The same bound as a sequence, so that a direct caller cannot ask for
    // more memory than a sequence could.
    if (static_cast<LtcPcmU128>(sample_frames) * config.channels > kLtcPcmSampleLimit)
        return fail(fmt::format("requested sequence would produce {} samples, exceeding the limit of {}",
                                static_cast<std::uint64_t>(static_cast<LtcPcmU128>(sample_frames) * config.channels),
                                kLtcPcmSampleLimit));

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

namespace {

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
    if (auto valid = validate_config(config); !valid) return fail(std::move(valid.error()));
    if (auto valid = start.validate(); !valid) return fail(std::move(valid.error()));
    if (frame_count == 0) return fail("frame_count must be greater than zero");

    auto sample_frames = ltc_sequence_sample_frames(start, frame_count, config);
    if (!sample_frames) return fail(std::move(sample_frames.error()));
    std::vector<bool> bits;
    try {
        bits.reserve(static_cast<std::size_t>(frame_count) * 80);
    } catch (const std::bad_alloc&) {
        return fail("requested sample count exceeds addressable memory");
    }
    LtcTimecode address = start;
    for (std::uint64_t f = 0; f < frame_count; ++f) {
        auto frame = encode_ltc_frame(address);
        if (!frame) return fail(std::move(frame.error()));
        for (std::size_t b = 0; b < 80; ++b) bits.push_back((*frame)[b]);
        address = address.add_frames(1);
    }

    auto pcm = generate_pcm_from_bits(bits, *sample_frames, config);
    if (!pcm) return fail(std::move(pcm.error()));
    LtcPcmSequence sequence;
    sequence.samples = std::move(pcm->samples);
    sequence.sample_rate = pcm->sample_rate;
    sequence.channels = pcm->channels;
    sequence.frame_count = frame_count;
    sequence.start_timecode = start;
    sequence.next_timecode = address;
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
