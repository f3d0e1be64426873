/*
 * Checks the generator of test signals: sine tones, silence, clicks and LTC sequences. A request
 * is first validated field by field, then turned into an interleaved PCM buffer, and both steps
 * must refuse a bad request with the same text. Separate groups cover the length of LTC sequences,
 * placing a mono buffer on one output channel, and the ids given to signals. The tone and ltc
 * helpers build valid requests, which the tests then change one detail at a time.
 */
#include "audio/synthetic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace tiberlin::audio {
namespace {

using timecode::LtcFrameRate;

// The frequency is left at the request's own default, 1000 Hz, which the sine test relies on.
SyntheticSignalRequest tone(std::uint32_t rate = 48000, std::uint16_t channels = 2, std::uint64_t ms = 1000) {
    SyntheticSignalRequest r;
    r.kind = SyntheticSignalKind::Test;
    r.sample_rate = rate;
    r.channels = channels;
    r.duration_ms = ms;
    r.level_dbfs = -6.0f;
    return r;
}

SyntheticSignalRequest ltc(std::uint64_t frames, LtcFrameRate rate, std::uint32_t sample_rate = 48000) {
    // duration_ms keeps its 1000 from tone(), but the length of an LTC request is judged by its
    // frame count: 7501 frames are refused as 300040 ms.
    SyntheticSignalRequest r = tone(sample_rate);
    r.kind = SyntheticSignalKind::Ltc;
    r.ltc = timecode::LtcTimecode{1, 0, 0, 0, rate};
    r.frame_count = frames;
    return r;
}

struct RefusalCase {
    const char* name;
    SyntheticSignalRequest request;
    std::string error;
};

TEST(SyntheticSignals, ValidationRefusesInOrderWithTheOffendingValue) {
    // Starts from a valid request and applies one change, so the expected message can only come
    // from that change.
    auto with = [](auto change) {
        SyntheticSignalRequest r = tone();
        change(r);
        return r;
    };
    // Being constexpr, it can be read inside the lambdas below without a capture.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // The messages are compared as whole strings, including the way numbers are printed: 0.5,
    // -120.5, inf. For the long LTC case, 7501 frames at 25 per second make 300.04 s, one frame
    // over the limit.
    const std::vector<RefusalCase> cases = {
        {"rate and channels both zero: rate first",
         with([](auto& r) { r.sample_rate = 0, r.channels = 0; }),
         "sample_rate must be between 1 and 384000 Hz, got 0"},
        {"rate above the limit", with([](auto& r) { r.sample_rate = 384001; }),
         "sample_rate must be between 1 and 384000 Hz, got 384001"},
        {"channels 65", with([](auto& r) { r.channels = 65; }), "channels must be between 1 and 64, got 65"},
        {"duration 0", with([](auto& r) { r.duration_ms = 0; }), "duration_ms must be between 1 and 300000 ms, got 0"},
        {"duration 300001", with([](auto& r) { r.duration_ms = 300001; }),
         "duration_ms must be between 1 and 300000 ms, got 300001"},
        {"level NaN", with([](auto& r) { r.level_dbfs = nan; }), "level_dbfs must be finite"},
        {"level 0.5", with([](auto& r) { r.level_dbfs = 0.5f; }), "level_dbfs must be <= 0 dBFS, got 0.5 dBFS"},
        {"level -120.5", with([](auto& r) { r.level_dbfs = -120.5f; }),
         "level_dbfs must be >= -120 dBFS, got -120.5 dBFS"},
        {"frequency 0", with([](auto& r) { r.frequency_hz = 0.0f; }),
         "frequency_hz must be a positive finite number, got 0"},
        {"frequency 0 on silence too",
         with([](auto& r) { r.kind = SyntheticSignalKind::Silent, r.frequency_hz = 0.0f; }),
         "frequency_hz must be a positive finite number, got 0"},
        {"frequency infinite", with([](auto& r) { r.frequency_hz = std::numeric_limits<float>::infinity(); }),
         "frequency_hz must be a positive finite number, got inf"},
        {"frequency negative", with([](auto& r) { r.frequency_hz = -440.0f; }),
         "frequency_hz must be a positive finite number, got -440"},
        {"ltc without configuration",
         with([](auto& r) { r.kind = SyntheticSignalKind::Ltc, r.frame_count = 1; }),
         "LTC signal generation requires ltc configuration"},
        {"ltc with no frames", ltc(0, LtcFrameRate::fps25), "LTC frame_count must be greater than zero"},
        {"ltc longer than five minutes", ltc(7501, LtcFrameRate::fps25),
         "LTC sequence duration 300040 ms exceeds the maximum allowed 300000 ms"},
        {"ltc sample count beyond the limit", ltc(std::numeric_limits<std::uint64_t>::max(), LtcFrameRate::fps30, 384000),
         "LTC sequence sample count exceeds the synthetic signal limit"},
    };
    for (const auto& c : cases) {
        auto valid = validate_synthetic_request(c.request);
        ASSERT_FALSE(valid.has_value()) << c.name;
        EXPECT_EQ(valid.error(), c.error) << c.name;
        // Generation must run the same validation itself, so a caller that skips the check gets
        // the same error and no buffer.
        auto generated = generate_synthetic_pcm(c.request);
        ASSERT_FALSE(generated.has_value()) << c.name;
        EXPECT_EQ(generated.error(), c.error) << c.name;
    }
}

TEST(SyntheticSignals, LevelBoundsAndPositiveFrequencyAreAccepted) {
    // Both ends of the level range are allowed; the refusals above sit half a decibel outside
    // them.
    for (float level : {0.0f, -120.0f}) {
        auto r = tone();
        r.level_dbfs = level;
        EXPECT_TRUE(validate_synthetic_request(r).has_value()) << level;
    }
    auto r = tone();
    r.frequency_hz = 0.001f;
    EXPECT_TRUE(validate_synthetic_request(r).has_value());
    // 7500 frames at 25 per second are exactly 300000 ms, the longest sequence accepted.
    EXPECT_TRUE(validate_synthetic_request(ltc(7500, LtcFrameRate::fps25)).has_value());
}

TEST(SyntheticSignals, ToneIsASineInEqualFramesStartingAtZero) {
    auto r = tone(48000, 2, 1000);
    r.level_dbfs = 0.0f;
    auto pcm = generate_synthetic_pcm(r);
    ASSERT_TRUE(pcm.has_value()) << pcm.error();
    EXPECT_EQ(pcm->sample_rate, 48000u);
    EXPECT_EQ(pcm->channels, 2);
    // One second at 48000 Hz on two channels gives 96000 samples.
    ASSERT_EQ(pcm->samples.size(), 96000u);
    EXPECT_EQ(pcm->samples[0], 0.0f);
    for (std::size_t i = 0; i < pcm->samples.size(); i += 2) ASSERT_EQ(pcm->samples[i], pcm->samples[i + 1]) << i;
    // 1000 Hz by default: a quarter period (12 frames) in, the peak.
    EXPECT_FLOAT_EQ(pcm->samples[12 * 2], 1.0f);
    // Half of the 48-frame period. The sine of a rounded pi is not exactly zero, hence the
    // tolerance.
    EXPECT_NEAR(pcm->samples[24 * 2], 0.0f, 1e-6f);

    r.level_dbfs = -20.0f;
    // At 12000 Hz a period is four frames, so frame 1 is the peak, at index 2 in stereo. A level
    // of -20 dBFS is 10^(-20/20) = 0.1.
    r.frequency_hz = 12000.0f;  // peak one frame in
    auto quiet = generate_synthetic_pcm(r);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_FLOAT_EQ(quiet->samples[2], 0.1f);
}

TEST(SyntheticSignals, SilenceAndClickAreZerosOfTheRequestedShape) {
    for (auto kind : {SyntheticSignalKind::Silent, SyntheticSignalKind::Click}) {
        auto r = tone(44100, 3, 10);
        r.kind = kind;
        auto pcm = generate_synthetic_pcm(r);
        ASSERT_TRUE(pcm.has_value()) << pcm.error();
        // 10 ms at 44100 Hz are 441 frames, on three channels 1323 samples. A click request yields
        // the same zeros as silence.
        EXPECT_EQ(pcm->samples, std::vector<float>(441 * 3, 0.0f));
        EXPECT_EQ(pcm->channels, 3);
        EXPECT_EQ(pcm->sample_rate, 44100u);
    }
}

TEST(SyntheticSignals, OversizedSignalsAreRefusedWithoutAllocating) {
    // 300 s at 384 kHz on 64 channels is within every single limit but far
    // beyond any buffer worth allocating.
    auto r = tone(384000, 64, 300000);
    // Validation looks at the fields separately and accepts this one. The product, 384000 * 300 *
    // 64 = 7,372,800,000 samples or about 29 GB of floats, is refused only when generating.
    EXPECT_TRUE(validate_synthetic_request(r).has_value());
    auto pcm = generate_synthetic_pcm(r);
    ASSERT_FALSE(pcm.has_value());
    EXPECT_EQ(pcm.error(), "requested sample count exceeds addressable memory");
    r.kind = SyntheticSignalKind::Silent;
    EXPECT_EQ(generate_synthetic_pcm(r).error(), "requested sample count exceeds addressable memory");
}

TEST(SyntheticSignals, LtcSequenceDurations) {
    struct Case {
        std::uint64_t frames;
        std::uint32_t rate;
        LtcFrameRate fps;
        std::uint64_t ms;
    };
    // The length is first rounded to whole samples and only then turned into milliseconds. One
    // 29.97 frame at 48000 Hz is 1601.6 samples, rounded to 1602, which is 33.375 ms and reported
    // as 33. With a rate of 1 Hz the first rounding decides everything: 0.04 of a sample gives 0
    // ms, 0.52 gives 1000 ms.
    const Case cases[] = {
        {30, 48000, LtcFrameRate::fps25, 1200},      // 57600 samples
        {1, 48000, LtcFrameRate::fps2997_ndf, 33},   // 1602 samples
        {1, 48000, LtcFrameRate::fps2997_df, 33},
        {24, 44100, LtcFrameRate::fps24, 1000},
        {1, 44100, LtcFrameRate::fps30, 33},         // 1470 samples
        {1, 1, LtcFrameRate::fps25, 0},              // 1/25 sample rounds to 0
        {13, 1, LtcFrameRate::fps25, 1000},          // 0.52 sample rounds up
    };
    for (const auto& c : cases) {
        auto ms = ltc_sequence_duration_ms(c.frames, c.rate, c.fps);
        ASSERT_TRUE(ms.has_value()) << c.frames << " frames: " << ms.error();
        EXPECT_EQ(*ms, c.ms) << c.frames << " frames at " << c.rate;
    }
    // At 30 frames per second a frame is 1600 samples, so 218750 frames make 350,000,000 samples
    // and pass, and one more frame does not. The accepted length is about two hours, so the
    // five-minute limit belongs to request validation and not to this function.
    EXPECT_EQ(ltc_sequence_duration_ms(218751, 48000, LtcFrameRate::fps30).error(),
              "LTC sequence sample count exceeds the synthetic signal limit");
    EXPECT_TRUE(ltc_sequence_duration_ms(218750, 48000, LtcFrameRate::fps30).has_value());
}

TEST(SyntheticSignals, LtcRequestIsGeneratedByTheLtcGenerator) {
    SyntheticSignalRequest request = ltc(25, LtcFrameRate::fps25);
    request.channels = 2;
    auto pcm = generate_synthetic_pcm(request);
    ASSERT_TRUE(pcm.has_value()) << pcm.error();
    EXPECT_EQ(pcm->sample_rate, 48000u);
    EXPECT_EQ(pcm->channels, 2);
    ASSERT_EQ(pcm->samples.size(), 96000u);
    // Converts decibels to amplitude: -6 dBFS is about 0.501. The sequence starts on the negative
    // level, the same on both channels.
    const float a = std::pow(10.0f, request.level_dbfs / 20.0f);
    EXPECT_EQ(pcm->samples[0], -a);
    EXPECT_EQ(pcm->samples[1], -a);
}

TEST(SyntheticSignals, MonoSignalLandsOnItsTargetChannel) {
    media::PcmBuffer mono{{0.25f, -0.5f, 1.0f}, 48000, 1};
    // The target channel counts from zero: with four channels, mono sample n lands at index 4n +
    // 2, so 2, 6 and 10, and the other places are zero.
    auto placed = place_mono_signal_on_output_channel(mono, 4, 2);
    ASSERT_TRUE(placed.has_value()) << placed.error();
    EXPECT_EQ(placed->channels, 4);
    EXPECT_EQ(placed->sample_rate, 48000u);
    const std::vector<float> expected = {0, 0, 0.25f, 0, 0, 0, -0.5f, 0, 0, 0, 1.0f, 0};
    EXPECT_EQ(placed->samples, expected);

    // With a single output channel the samples come through unchanged.
    auto single = place_mono_signal_on_output_channel(mono, 1, 0);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->samples, mono.samples);
}

TEST(SyntheticSignals, MonoPlacementRefusals) {
    const media::PcmBuffer mono{{0.1f, 0.2f}, 48000, 1};
    struct Case {
        media::PcmBuffer source;
        std::uint16_t channels;
        std::uint16_t target;
        std::string error;
    };
    // Targets count from zero but the messages count from one, so target 4 is reported as channel
    // 5. The wording also changes from channels to channel when there is one output.
    const Case cases[] = {
        {{{0.1f, 0.2f}, 48000, 2}, 4, 0, "expected mono source PCM, got 2 channels"},
        {mono, 0, 0, "output channel count must be greater than zero"},
        {mono, 4, 4, "target channel 5 is out of range for 4 output channels"},
        {mono, 1, 1, "target channel 2 is out of range for 1 output channel"},
        {{{0.1f}, 0, 1}, 2, 0, "invalid sample rate"},
        {{{0.1f}, 384001, 1}, 2, 0, "invalid sample rate"},
        {{{}, 48000, 1}, 2, 0, "empty source PCM"},
        {{{0.1f, std::numeric_limits<float>::quiet_NaN()}, 48000, 1}, 2, 1, "non-finite sample in source PCM"},
    };
    for (const auto& c : cases) {
        auto placed = place_mono_signal_on_output_channel(c.source, c.channels, c.target);
        ASSERT_FALSE(placed.has_value()) << c.error;
        EXPECT_EQ(placed.error(), c.error);
    }
    // One sample more than the limit allows once spread over the channels.
    media::PcmBuffer long_mono{std::vector<float>(kSyntheticSampleLimit / 64 + 1, 0.0f), 48000, 1};
    EXPECT_EQ(place_mono_signal_on_output_channel(long_mono, 64, 0).error(), "output sample count exceeds maximum");
}

TEST(SyntheticSignals, IdsNameTheKindAndNeverRepeat) {
    std::set<std::string> seen;
    const SyntheticSignalKind kinds[] = {SyntheticSignalKind::Silent, SyntheticSignalKind::Test,
                                         SyntheticSignalKind::Click, SyntheticSignalKind::Ltc};
    const char* texts[] = {"_synthetic_silent_", "_synthetic_test_", "_synthetic_click_", "_synthetic_ltc_"};
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < 4; ++k) {
            const std::string id = next_synthetic_id(kinds[k]);
            EXPECT_TRUE(id.starts_with(texts[k])) << id;
            // Only the digits after the last underscore go into the set, so a number reused under
            // a different kind fails as well. The two loops draw 200 ids in total.
            EXPECT_TRUE(seen.insert(id.substr(id.rfind('_') + 1)).second) << "number repeated: " << id;
        }
    }
}

}  // namespace
}  // namespace tiberlin::audio
