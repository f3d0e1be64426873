#include "timecode/ltc_pcm.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tiberlin::timecode {
namespace {

TEST(LtcPcm, TwentyFiveFramesAtFortyEightKilohertzAreOneSecondOfBiphaseMark) {
    auto seq = generate_ltc_pcm_sequence({1, 0, 0, 0, LtcFrameRate::fps25}, 25, {48000, -20.0f, 1});
    ASSERT_TRUE(seq) << seq.error();
    ASSERT_EQ(seq->samples.size(), 48000u);
    const float a = std::pow(10.0f, -20.0f / 20.0f);
    for (const float s : seq->samples) ASSERT_TRUE(s == a || s == -a) << s;
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(seq->samples[i], -a) << i;
    EXPECT_EQ(seq->frame_count, 25u);
    EXPECT_EQ(seq->start_timecode, (LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps25}));
    EXPECT_EQ(seq->next_timecode, (LtcTimecode{1, 0, 1, 0, LtcFrameRate::fps25}));

    // 24 samples a bit: a transition at every cell boundary, and one at
    // mid-cell exactly for the 1 bits of the frame.
    auto bits = encode_ltc_frame({1, 0, 0, 0, LtcFrameRate::fps25});
    ASSERT_TRUE(bits);
    for (std::size_t k = 1; k < 80; ++k) {
        EXPECT_NE(seq->samples[24 * k], seq->samples[24 * k - 1]) << "cell " << k;
        EXPECT_EQ(seq->samples[24 * k + 12] != seq->samples[24 * k + 11], (*bits)[k]) << "cell " << k;
    }

    auto stereo = generate_ltc_pcm_sequence({1, 0, 0, 0, LtcFrameRate::fps25}, 25, {48000, -20.0f, 2});
    ASSERT_TRUE(stereo);
    ASSERT_EQ(stereo->samples.size(), 96000u);
    for (std::size_t i = 0; i < 48000; ++i) {
        ASSERT_EQ(stereo->samples[2 * i], seq->samples[i]);
        ASSERT_EQ(stereo->samples[2 * i + 1], seq->samples[i]);
    }
}

TEST(LtcPcm, LengthsRoundToTheNearestSample) {
    struct Case {
        LtcTimecode start;
        std::uint64_t frames;
        LtcPcmConfig config;
        std::size_t samples;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, LtcFrameRate::fps2997_ndf}, 1, {48000, -18.0f, 1}, 1602},
        {{0, 0, 0, 0, LtcFrameRate::fps25}, 1, {1, -18.0f, 1}, 0},
        {{0, 0, 0, 0, LtcFrameRate::fps24}, 1, {44100, 0.0f, 1}, 1838},
    };
    for (const auto& c : cases) {
        auto seq = generate_ltc_pcm_sequence(c.start, c.frames, c.config);
        ASSERT_TRUE(seq) << seq.error();
        EXPECT_EQ(seq->samples.size(), c.samples);
    }
    auto full = generate_ltc_pcm_sequence({0, 0, 0, 0, LtcFrameRate::fps24}, 1, {48000, 0.0f, 1});
    ASSERT_TRUE(full);
    EXPECT_EQ(std::fabs(full->samples[0]), 1.0f);
}

TEST(LtcPcm, WrapsAtMidnight) {
    auto seq = generate_ltc_pcm_sequence({23, 59, 59, 24, LtcFrameRate::fps25}, 2, {48000, -18.0f, 1});
    ASSERT_TRUE(seq);
    EXPECT_EQ(seq->next_timecode, (LtcTimecode{0, 0, 0, 1, LtcFrameRate::fps25}));
}

TEST(LtcPcm, RefusalsComeBeforeAnythingIsGenerated) {
    struct Case {
        LtcTimecode start;
        std::uint64_t frames;
        LtcPcmConfig config;
        std::string_view error;
    };
    const LtcTimecode zero{0, 0, 0, 0, LtcFrameRate::fps25};
    const Case cases[] = {
        {zero, 1, {0, -18.0f, 1}, "sample_rate must be between 1 and 384000 Hz, got 0"},
        {zero, 1, {384001, -18.0f, 1}, "sample_rate must be between 1 and 384000 Hz, got 384001"},
        {zero, 1, {48000, -18.0f, 0}, "channels must be between 1 and 64, got 0"},
        {zero, 1, {48000, -18.0f, 65}, "channels must be between 1 and 64, got 65"},
        {zero, 1, {48000, NAN, 1}, "level_dbfs must be finite"},
        {zero, 1, {48000, 0.5f, 1}, "level_dbfs must be <= 0 dBFS, got 0.5 dBFS"},
        {zero, 1, {48000, -120.5f, 1}, "level_dbfs must be >= -120 dBFS, got -120.5 dBFS"},
        {{0, 0, 0, 25, LtcFrameRate::fps25}, 1, {48000, -18.0f, 1}, "frames 25 out of range for 25 fps (0-24)"},
        {zero, 0, {48000, -18.0f, 1}, "frame_count must be greater than zero"},
        {zero, 100000, {48000, -18.0f, 2},
         "requested sequence would produce 384000000 samples, exceeding the limit of 350000000"},
        {zero, 200000, {48000, -18.0f, 1},
         "requested sequence would produce 384000000 samples, exceeding the limit of 350000000"},
        // At 1 Hz there are fewer samples than bits: the bits are bounded too.
        {zero, 10'000'000, {1, -18.0f, 1},
         "requested sequence would produce 800000000 bits, exceeding the limit of 350000000"},
    };
    for (const auto& c : cases) {
        auto seq = generate_ltc_pcm_sequence(c.start, c.frames, c.config);
        ASSERT_FALSE(seq) << c.error;
        EXPECT_EQ(seq.error(), c.error);
    }
    auto odd = generate_pcm_from_bits(std::vector<bool>(79, false), 100, {48000, -18.0f, 1});
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "bit stream length must be a positive multiple of 80");
    auto empty = generate_pcm_from_bits({}, 100, {48000, -18.0f, 1});
    ASSERT_FALSE(empty);
    auto none = generate_pcm_from_bits(std::vector<bool>(80, false), 0, {48000, -18.0f, 1});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->samples.empty());
}

}  // namespace
}  // namespace tiberlin::timecode
