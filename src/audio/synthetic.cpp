/*
 * Builds short PCM buffers in memory and hands out ids for the voices that play them. A request is
 * validated first, then goes one of two ways: LTC is delegated to the timecode generator,
 * everything else gets a zeroed interleaved buffer that only the tone writes into. Sizes are
 * checked against the shared sample limit before the buffers made here are allocated, and refusals
 * come back as error text in the Result. Placing a mono signal on a wider output is a separate
 * step that checks its own input. The id counter is the only state kept between calls.
 */
#include "audio/synthetic.hpp"

#include <atomic>
#include <cmath>
#include <new>
#include <numbers>
#include <string_view>

#include <fmt/format.h>

#include "json/number_text.hpp"
#include "timecode/ltc_pcm.hpp"

namespace tiberlin::audio {

namespace {

constexpr std::uint32_t kMaxSampleRate = 384'000;
constexpr std::uint16_t kMaxChannels = 64;
constexpr std::uint64_t kMaxDurationMs = 300'000;
constexpr float kMinLevelDbfs = -120.0f;
constexpr double kDefaultFrequencyHz = 1000.0;

// Shared by all kinds, so the numbers of one kind can have gaps: a silent id ending in 0 may be
// followed by a test id ending in 1.
std::atomic<std::uint64_t> g_synthetic_counter{0};

// A compiler extension rather than standard C++; __extension__ keeps pedantic builds from warning
// about it.
__extension__ typedef unsigned __int128 SyntheticU128;

// The length comes from frame_count here, not duration_ms. The ltc check guards the dereference
// below.
Result<media::PcmBuffer> generate_ltc(const SyntheticSignalRequest& request) {
    if (!request.ltc) return fail("LTC signal generation requires ltc configuration");
    auto sequence = timecode::generate_ltc_pcm_sequence(*request.ltc, request.frame_count,
                                                        {request.sample_rate, request.level_dbfs, request.channels});
    if (!sequence) return fail(std::move(sequence.error()));
    return media::PcmBuffer{std::move(sequence->samples), sequence->sample_rate, sequence->channels};
}

// The kind's text inside voice ids, in the enumeration's order.
std::string_view synthetic_kind_id_text(SyntheticSignalKind kind) {
    constexpr std::string_view kTexts[] = {"silent", "test", "click", "ltc"};
    // Ties the table to Ltc being the last kind: a kind inserted before it without a text stops
    // the build, while one added after it needs this assertion changed too.
    static_assert(std::size(kTexts) == static_cast<std::size_t>(SyntheticSignalKind::Ltc) + 1);
    return kTexts[static_cast<int>(kind)];
}

}  // namespace

std::string next_synthetic_id(SyntheticSignalKind kind) {
    // Relaxed order is enough: the atomic increment alone gives concurrent callers different
    // numbers, and no other data is published through it.
    const std::uint64_t n = g_synthetic_counter.fetch_add(1, std::memory_order_relaxed);
    return fmt::format("_synthetic_{}_{}", synthetic_kind_id_text(kind), n);
}

// Adding half the numerator before dividing rounds to the nearest sample, while the final step to
// milliseconds rounds down. For 30 frames at 30000/1001 and 48000 Hz, that is 48048 samples, hence
// 1001 ms.
Result<std::uint64_t> ltc_sequence_duration_ms(std::uint64_t frame_count, std::uint32_t sample_rate,
                                               timecode::LtcFrameRate rate) {
    if (sample_rate == 0) return fail(fmt::format("sample_rate must be between 1 and {} Hz, got 0", kMaxSampleRate));
    // One frame lasts denominator / numerator seconds.
    const timecode::LtcExactRate exact = timecode::ltc_exact_rate(rate);
    // At most 2^64 * 2^32 * 1001: well inside 128 bits.
    const SyntheticU128 samples =
        (static_cast<SyntheticU128>(frame_count) * sample_rate * exact.denominator + exact.numerator / 2) /
        exact.numerator;
    // Compared while still 128 bits wide, so the cast below loses nothing; within the limit, the
    // multiplication by 1000 also fits 64 bits.
    if (samples > kSyntheticSampleLimit) return fail("LTC sequence sample count exceeds the synthetic signal limit");
    return static_cast<std::uint64_t>(samples) * 1000 / sample_rate;
}

Result<void> validate_synthetic_request(const SyntheticSignalRequest& request) {
    if (request.sample_rate < 1 || request.sample_rate > kMaxSampleRate) {
        return fail(fmt::format("sample_rate must be between 1 and {} Hz, got {}", kMaxSampleRate, request.sample_rate));
    }
    if (request.channels < 1 || request.channels > kMaxChannels) {
        return fail(fmt::format("channels must be between 1 and {}, got {}", kMaxChannels, request.channels));
    }
    const std::uint64_t max_duration_ms = request.duration_limit_ms.value_or(kMaxDurationMs);
    // Applies to LTC requests as well, which therefore need a duration_ms in range although their
    // length comes from frame_count.
    if (request.duration_ms < 1 || request.duration_ms > max_duration_ms) {
        return fail(fmt::format("duration_ms must be between 1 and {} ms, got {}", max_duration_ms, request.duration_ms));
    }
    // Has to be tested by itself: NaN compares false with both bounds below and would pass them.
    if (!std::isfinite(request.level_dbfs)) return fail("level_dbfs must be finite");
    if (request.level_dbfs > 0.0f) {
        return fail(fmt::format("level_dbfs must be <= 0 dBFS, got {} dBFS", json::plain_decimal(request.level_dbfs)));
    }
    if (request.level_dbfs < kMinLevelDbfs) {
        return fail(fmt::format("level_dbfs must be >= -120 dBFS, got {} dBFS", json::plain_decimal(request.level_dbfs)));
    }
    // A frequency that is present is checked for every kind, even those that don't use it.
    if (request.frequency_hz && !(std::isfinite(*request.frequency_hz) && *request.frequency_hz > 0.0f)) {
        return fail(fmt::format("frequency_hz must be a positive finite number, got {}",
                                json::plain_decimal(*request.frequency_hz)));
    }
    if (request.kind == SyntheticSignalKind::Ltc) {
        if (!request.ltc) return fail("LTC signal generation requires ltc configuration");
        if (request.frame_count == 0) return fail("LTC frame_count must be greater than zero");
        auto duration = ltc_sequence_duration_ms(request.frame_count, request.sample_rate, request.ltc->rate);
        if (!duration) return fail(std::move(duration.error()));
        if (*duration > max_duration_ms) {
            return fail(fmt::format("LTC sequence duration {} ms exceeds the maximum allowed {} ms", *duration,
                                    max_duration_ms));
        }
    }
    return {};
}

// Validation runs first, and the arithmetic below relies on it: rate and channel count are nonzero
// and the level is finite.
Result<media::PcmBuffer> generate_synthetic_pcm(const SyntheticSignalRequest& request) {
    if (auto valid = validate_synthetic_request(request); !valid) return fail(std::move(valid.error()));
    if (request.kind == SyntheticSignalKind::Ltc) return generate_ltc(request);

    // A caller's duration limit may be anything: counted in 128 bits.
    const SyntheticU128 wide_frames = static_cast<SyntheticU128>(request.duration_ms) * request.sample_rate / 1000;
    // Refuse before allocating.
    if (wide_frames * request.channels > kSyntheticSampleLimit)
        return fail("requested sample count exceeds addressable memory");
    // The limit check above makes this narrowing lossless. Partial frames were dropped by the
    // division: 1 ms at 44100 Hz gives 44 frames, and at 500 Hz none, which yields an empty
    // buffer.
    const auto frames = static_cast<std::uint64_t>(wide_frames);
    const std::uint64_t total = frames * request.channels;

    media::PcmBuffer out;
    out.sample_rate = request.sample_rate;
    out.channels = request.channels;
    // A size within the limit can still be more than the system can provide, since 350 million
    // floats take 1.4 GB.
    try {
        out.samples.assign(static_cast<std::size_t>(total), 0.0f);
    } catch (const std::bad_alloc&) {
        return fail("requested sample count exceeds addressable memory");
    }
    if (request.kind != SyntheticSignalKind::Test) return out;

    const double omega =
        2.0 * std::numbers::pi * (request.frequency_hz ? static_cast<double>(*request.frequency_hz) : kDefaultFrequencyHz);
    // Decibels to linear peak: 0 dBFS gives 1.0, -20 gives 0.1.
    const float amplitude = std::pow(10.0f, request.level_dbfs / 20.0f);
    if (!std::isfinite(amplitude)) return fail("computed amplitude is not finite");
    const double rate = request.sample_rate;
    // Time is computed afresh from the frame index instead of adding up a phase, so rounding
    // errors don't accumulate over a long tone. At 1000 Hz and 48000 Hz, frame 0 is zero and frame
    // 12 is the first positive peak.
    for (std::uint64_t j = 0; j < frames; ++j) {
        const auto s = static_cast<float>(std::sin(omega * (static_cast<double>(j) / rate)) * amplitude);
        if (!std::isfinite(s)) return fail("generated sample is not finite");
        float* frame = out.samples.data() + j * request.channels;
        for (std::uint16_t c = 0; c < request.channels; ++c) frame[c] = s;
    }
    return out;
}

Result<media::PcmBuffer> place_mono_signal_on_output_channel(const media::PcmBuffer& mono,
                                                             std::uint16_t output_channels,
                                                             std::uint16_t target_channel) {
    if (mono.channels != 1) return fail(fmt::format("expected mono source PCM, got {} channels", mono.channels));
    if (output_channels == 0) return fail("output channel count must be greater than zero");
    // The index is 0-based but the message counts from 1: index 2 with two outputs is reported as
    // target channel 3.
    if (target_channel >= output_channels) {
        return fail(fmt::format("target channel {} is out of range for {} output channel{}", target_channel + 1,
                                output_channels, output_channels == 1 ? "" : "s"));
    }
    if (mono.sample_rate < 1 || mono.sample_rate > kMaxSampleRate) return fail("invalid sample rate");
    if (mono.samples.empty()) return fail("empty source PCM");
    // With one channel, the sample count is also the frame count.
    const std::uint64_t frames = mono.samples.size();
    // frames <= SIZE_MAX / 4 and channels < 2^16: the product fits 64 bits.
    const std::uint64_t total = frames * output_channels;
    if (total > kSyntheticSampleLimit) return fail("output sample count exceeds maximum");

    media::PcmBuffer out;
    out.sample_rate = mono.sample_rate;
    out.channels = output_channels;
    try {
        out.samples.assign(static_cast<std::size_t>(total), 0.0f);
    } catch (const std::bad_alloc&) {
        return fail("output sample count exceeds maximum");
    }
    for (std::size_t i = 0; i < mono.samples.size(); ++i) {
        const float s = mono.samples[i];
        // One bad sample refuses the whole signal; the partly filled buffer is discarded.
        if (!std::isfinite(s)) return fail("non-finite sample in source PCM");
        // With 6 outputs and target 3, source samples 0 and 1 land at 3 and 9; the slots between
        // keep their zeros.
        out.samples[target_channel + i * output_channels] = s;
    }
    return out;
}

}  // namespace tiberlin::audio
