#include "timecode/ltc_pcm.hpp"

#include <fmt/format.h>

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

Result<LtcPcmSequence> generate_ltc_pcm_sequence(const LtcTimecode& start, std::uint64_t frame_count,
                                                 const LtcPcmConfig& config) {
    if (auto valid = validate_config(config); !valid) return fail(std::move(valid.error()));
    if (auto valid = start.validate(); !valid) return fail(std::move(valid.error()));
    if (frame_count == 0) return fail("frame_count must be greater than zero");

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

    auto pcm = generate_pcm_from_bits(bits, static_cast<std::uint64_t>(sample_frames), config);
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

}  // namespace tiberlin::timecode
