/*
 * Checks the LTC audio signal in two forms: as one whole run held in memory and as a stream
 * rendered block by block. The first tests establish the whole run by itself, with its levels,
 * transitions, lengths, midnight wrap and refusals. The encoder tests then take that run as the
 * reference and demand identical samples and identical error texts. A change to the signal
 * therefore has to be made in both producers, or the comparisons fail.
 */
#include "timecode/ltc_pcm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "support/alloc_counter.hpp"
#include "support/ltc_bits_pcm.hpp"

namespace tiberlin::timecode {
namespace {

using testing::generate_pcm_from_bits;

TEST(LtcPcm, TwentyFiveFramesAtFortyEightKilohertzAreOneSecondOfBiphaseMark) {
    auto seq = generate_ltc_pcm_sequence({1, 0, 0, 0, LtcFrameRate::fps25}, 25, {48000, -20.0f, 1});
    ASSERT_TRUE(seq) << seq.error();
    ASSERT_EQ(seq->samples.size(), 48000u);
    // -20 dBFS gives 10^(-20/20), about 0.1. The samples are compared exactly, so the signal must
    // be a pure two-level square wave without ramps or rounding differences.
    const float a = std::pow(10.0f, -20.0f / 20.0f);
    for (const float s : seq->samples) ASSERT_TRUE(s == a || s == -a) << s;
    // The first half cell is low. Half a cell is 12 samples, which hold one level whether the
    // first bit is 0 or 1.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(seq->samples[i], -a) << i;
    EXPECT_EQ(seq->frame_count, 25u);
    EXPECT_EQ(seq->start_timecode, (LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps25}));
    // The timecode after the last generated frame, so a following run can start there: 25 frames
    // at 25 fps are one second.
    EXPECT_EQ(seq->next_timecode, (LtcTimecode{1, 0, 1, 0, LtcFrameRate::fps25}));

    // 24 samples a bit: a transition at every cell boundary, and one at
    // mid-cell exactly for the 1 bits of the frame.
    auto bits = encode_ltc_frame({1, 0, 0, 0, LtcFrameRate::fps25});
    ASSERT_TRUE(bits);
    // Cell 0 is left out because no sample precedes it. For cell 1 the boundary lies between
    // samples 23 and 24 and the middle between 35 and 36.
    for (std::size_t k = 1; k < 80; ++k) {
        EXPECT_NE(seq->samples[24 * k], seq->samples[24 * k - 1]) << "cell " << k;
        EXPECT_EQ(seq->samples[24 * k + 12] != seq->samples[24 * k + 11], (*bits)[k]) << "cell " << k;
    }

    auto stereo = generate_ltc_pcm_sequence({1, 0, 0, 0, LtcFrameRate::fps25}, 25, {48000, -20.0f, 2});
    ASSERT_TRUE(stereo);
    ASSERT_EQ(stereo->samples.size(), 96000u);
    // Channels are interleaved and carry the same signal, so sample frame i occupies 2i and 2i +
    // 1.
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
    // One frame at 30000/1001 fps and 48 kHz is 1601.6 samples, rounded to 1602. At 1 Hz and 25
    // fps it is 0.04, so an empty run is a valid result. At 44.1 kHz and 24 fps it is 1837.5, and
    // the half goes up to 1838.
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
    // 0 dBFS is full scale. The absolute value is taken because the signal starts on its negative
    // level.
    EXPECT_EQ(std::fabs(full->samples[0]), 1.0f);
}

TEST(LtcPcm, WrapsAtMidnight) {
    // Frame 24 is the last of the day at 25 fps; the second frame generated is 00:00:00:00, so the
    // next one is 00:00:00:01.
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
    // The sample limit covers all channels together: 100000 frames at 25 fps last 4000 s, or 192
    // million sample frames, and two channels double that to 384 million. The mono row reaches the
    // same total with twice the frames.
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
    // Bits must come in whole 80-bit frames, so 79 are refused, and so is an empty stream. A
    // length of 0 with valid bits is accepted and yields no samples.
    auto odd = generate_pcm_from_bits(std::vector<bool>(79, false), 100, {48000, -18.0f, 1});
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "bit stream length must be a positive multiple of 80");
    auto empty = generate_pcm_from_bits({}, 100, {48000, -18.0f, 1});
    ASSERT_FALSE(empty);
    auto none = generate_pcm_from_bits(std::vector<bool>(80, false), 0, {48000, -18.0f, 1});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->samples.empty());
}

// ---- The encoder that makes the same samples piece by piece ------------------

// Every sample of the encoder, in pieces of `piece` sample frames.
std::vector<float> encode_in_pieces(LtcPcmEncoder encoder, std::size_t piece) {
    // The encoder is taken by value, so the caller's copy keeps its position while this one is
    // played to the end.
    std::vector<float> out;
    std::vector<float> block(piece * encoder.channels());
    while (!encoder.finished()) {
        const std::size_t n = encoder.render(block);
        // render returns a count of samples over all channels, not of sample frames. The last
        // block may be partly filled, so just the first n values are kept. The break prevents an
        // endless loop should the encoder give nothing without being finished.
        if (n == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

TEST(LtcPcmEncoder, MakesTheWholeRunsSamplesWhateverThePieces) {
    struct Case {
        LtcTimecode start;
        std::uint64_t frames;
        LtcPcmConfig config;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, LtcFrameRate::fps25}, 25, {48000, -20.0f, 1}},
        // Bits that are no whole number of samples, and drop-frame counting
        // across a minute.
        {{0, 0, 59, 25, LtcFrameRate::fps2997_df}, 70, {48000, -18.0f, 1}},
        {{10, 0, 0, 0, LtcFrameRate::fps2997_ndf}, 31, {44100, -6.0f, 2}},
        {{23, 59, 59, 22, LtcFrameRate::fps24}, 5, {96000, 0.0f, 3}},
        {{23, 59, 59, 29, LtcFrameRate::fps30}, 3, {8000, -120.0f, 1}},
        // Fewer samples than bits: whole bits are passed over.
        {{1, 0, 0, 0, LtcFrameRate::fps25}, 4, {1000, -20.0f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.format() + " x" + std::to_string(c.frames) + " @" + std::to_string(c.config.sample_rate));
        auto whole = generate_ltc_pcm_sequence(c.start, c.frames, c.config);
        ASSERT_TRUE(whole) << whole.error();
        // Sizes 1 and 7 make blocks end inside bit cells, so level and position must survive
        // between calls. The largest exceeds each of these runs and takes it in one call.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{512}, std::size_t{1} << 20}) {
            auto encoder = LtcPcmEncoder::create(c.start, c.frames, c.config);
            ASSERT_TRUE(encoder) << encoder.error();
            // sample_frames counts per channel, hence the multiplication.
            EXPECT_EQ(encoder->sample_frames() * c.config.channels, whole->samples.size());
            EXPECT_EQ(encode_in_pieces(*encoder, piece), whole->samples) << "pieces of " << piece;
        }
    }
}

TEST(LtcPcmEncoder, RefusesWhatTheWholeRunRefusesWithTheSameText) {
    struct Case {
        LtcTimecode start;
        std::uint64_t frames;
        LtcPcmConfig config;
    };
    // The last two rows go over the limits by size alone: 29200 frames at 24 fps and 384 kHz are
    // 467.2 million samples, and 4.4 million frames are 352 million bits.
    const Case cases[] = {
        {{1, 0, 0, 0, LtcFrameRate::fps25}, 25, {0, -20.0f, 1}},
        {{1, 0, 0, 0, LtcFrameRate::fps25}, 25, {48000, 0.5f, 1}},
        {{1, 0, 0, 0, LtcFrameRate::fps25}, 25, {48000, -20.0f, 0}},
        {{1, 0, 0, 25, LtcFrameRate::fps25}, 25, {48000, -20.0f, 1}},
        {{1, 0, 0, 0, LtcFrameRate::fps25}, 0, {48000, -20.0f, 1}},
        // Beyond the sample limit and the bit limit: refused, though the
        // encoder would never hold them.
        {{0, 0, 0, 0, LtcFrameRate::fps24}, 7300 * 4, {384000, -20.0f, 1}},
        {{0, 0, 0, 0, LtcFrameRate::fps24}, 4'400'000, {1, -20.0f, 1}},
    };
    for (const Case& c : cases) {
        auto whole = generate_ltc_pcm_sequence(c.start, c.frames, c.config);
        ASSERT_FALSE(whole);
        auto encoder = LtcPcmEncoder::create(c.start, c.frames, c.config);
        ASSERT_FALSE(encoder) << whole.error();
        EXPECT_EQ(encoder.error(), whole.error());
    }
}

TEST(LtcPcmEncoder, TenMinutesStartAndPlayWithoutAllocating) {
    // 600 s at 48 kHz: 28.8 million samples the whole run would hold.
    tiberlin::testing::ThreadAllocations creating;
    // 17983 frames of 1601.6 samples are 28801572.8, which rounds to the 28801573 expected below.
    auto encoder = LtcPcmEncoder::create({1, 0, 0, 0, LtcFrameRate::fps2997_df}, 17983, {48000, -18.0f, 1});
    ASSERT_TRUE(encoder) << encoder.error();
    EXPECT_EQ(creating.count(), 0u);
    EXPECT_EQ(encoder->sample_frames(), 28'801'573u);

    // Allocated before the second counter starts, so that the buffer itself is not counted.
    std::vector<float> block(4096);
    tiberlin::testing::ThreadAllocations rendering;
    std::uint64_t made = 0;
    while (const std::size_t n = encoder->render(block)) made += n;
    EXPECT_EQ(rendering.count(), 0u);
    // The run is mono, so samples and sample frames are the same number here.
    EXPECT_EQ(made, encoder->sample_frames());
    EXPECT_TRUE(encoder->finished());
    // Past the end nothing more comes.
    EXPECT_EQ(encoder->render(block), 0u);
    // A block narrower than one sample frame takes nothing.
    auto wide = LtcPcmEncoder::create({1, 0, 0, 0, LtcFrameRate::fps25}, 1, {48000, -18.0f, 4});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->render(std::span<float>(block).first(3)), 0u);
    // Only whole sample frames are written: with four channels, 10 values hold two frames, or 8
    // samples, and the last two places are not counted.
    EXPECT_EQ(wide->render(std::span<float>(block).first(10)), 8u);
}

}  // namespace
}  // namespace tiberlin::timecode
