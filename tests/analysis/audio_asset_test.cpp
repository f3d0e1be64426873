// The analysis asset: waveform levels, frequency bands, the onset curve and
// its peak picker, assembly from decoded samples, the facts of a file, the
// display buckets of an asset, and the asset's cache-file form.

#include "analysis/audio_asset.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/fft.hpp"
#include "analysis/frame_analysis.hpp"
#include "analysis/onset_detection.hpp"
#include "audio/waveform.hpp"
#include "json/json.hpp"
#include "support/frequency_levels.hpp"
#include "support/record_io.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::analysis {
namespace {

// Serves both as a hostile sample value and as the starting value for minimum and maximum searches
// in the reference walks below.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Floats = std::vector<float>;
using testing::compute_frame_band_energies;
using testing::compute_frequency_band_levels_default;

// The phase counts from index 0, not from the end of the silence, so a tone with silence before it
// is the tail of the full tone and may enter at any phase. A `silent_before` of `n` or more gives
// plain silence.
Floats sine_samples(double hz, double rate, std::size_t n, double amplitude = 0.5, std::size_t silent_before = 0) {
    Floats out(n, 0.0f);
    for (std::size_t i = silent_before; i < n; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

// The rate here stays 44100 even where a test analyses at another rate; the analyses take theirs
// from the rate argument. Assets are compared with this value, so it must come out the same on
// each call.
AudioAnalysisMetadata sample_metadata() {
    AudioAnalysisMetadata m;
    m.file_path = "/music/a.wav";
    m.file_size = 1234;
    m.file_modified_ms = 1600000000000;
    m.duration_ms = 3000;
    m.sample_rate = 44100.0f;
    m.channels = 2;
    m.channel_layout_name = "Stereo";
    m.analysis_version = kAnalysisSubstrateVersion;
    return m;
}

// ---- Waveform levels ------------------------------------------------------------

TEST(AnalysisLevels, BucketSizesFollowTheSingleprecisionDurations) {
    // The sizes run from the coarsest level, 0, to the finest, 2.
    struct Case {
        float rate;
        std::uint64_t sizes[3];
    };
    // The sizes fit 150, 30 and 5 ms rounded up to whole samples: 0.005 × 44100 = 220.5 gives 221.
    // In exact arithmetic 0.15 × 44100 is 6615, but 0.15 in single precision lies slightly above
    // it, so the product rounds up to 6616. At 8000 Hz the single-precision product falls back to
    // 1200 exactly.
    const Case cases[] = {{8000, {1200, 240, 40}},
                          {22050, {3308, 662, 111}},
                          {44100, {6616, 1323, 221}},
                          {48000, {7201, 1440, 240}},
                          {96000, {14401, 2880, 480}}};
    for (const Case& c : cases)
        for (std::uint8_t level = 0; level < 3; ++level)
            EXPECT_EQ(analysis_bucket_size(c.rate, level), c.sizes[level]) << c.rate << " level " << int(level);
    // At 1 Hz, 5 ms is far less than one sample. The size must still be 1, since a walk that steps
    // by a size of 0 would not advance.
    EXPECT_EQ(analysis_bucket_size(1.0f, 2), 1u);

    // At 44100 Hz these 441000 samples divide evenly by no level's size, so each level ends in a
    // partial bucket.
    const Floats ten_seconds(441000, 0.25f);
    const std::vector<WaveformLevel> levels = compute_waveform_levels_default(ten_seconds, 44100);
    ASSERT_EQ(levels.size(), 3u);
    // Counts round up: 441000 / 6616 = 66.7 gives 67, 441000 / 1323 = 333.3 gives 334, and 441000
    // / 221 = 1995.5 gives 1996.
    const std::size_t counts[] = {67, 334, 1996};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(levels[i].level, i);
        EXPECT_EQ(levels[i].buckets.size(), counts[i]);
        // The last bucket is cut at the end of the samples instead of running to its full size. At
        // level 0 it holds 441000 − 66 × 6616 = 4344 samples.
        EXPECT_EQ(levels[i].buckets.back().end_sample, 441000u);
    }
    // Ends are exclusive, so the second bucket starts at exactly the first one's size.
    EXPECT_EQ(levels[0].buckets[1].start_sample, 6616u);
}

// Inputs shorter than a bucket, non-finite inputs and refused inputs. Wherever the samples and the
// rate are usable, all three levels come back, however short the input.
TEST(AnalysisLevels, SummariesOfSamples) {
    const std::vector<WaveformLevel> short_one = compute_waveform_levels_default(Floats(1000, 0.5f), 44100);
    ASSERT_EQ(short_one.size(), 3u);
    // 1000 samples do not fill a level 0 bucket of 6616, so there is one bucket and its end is the
    // sample count, not the bucket size.
    ASSERT_EQ(short_one[0].buckets.size(), 1u);
    EXPECT_EQ(short_one[0].buckets[0].start_sample, 0u);
    EXPECT_EQ(short_one[0].buckets[0].end_sample, 1000u);

    // One sample x: min = max = x, and the magnitudes are |x|. Each list is
    // shorter than a bucket of any level, so every level has one bucket of it.
    const std::vector<WaveformLevel> one = compute_waveform_levels_default(Floats{-0.25f}, 44100);
    ASSERT_EQ(one.size(), 3u);
    // The fields of the bucket are, in order: start, end, minimum, maximum, RMS, mean magnitude
    // and peak.
    for (const WaveformLevel& level : one)
        EXPECT_EQ(level.buckets, (std::vector<WaveformSummaryBucket>{{0, 1, -0.25f, -0.25f, 0.25f, 0.25f, 0.25f}}));

    // Non-finite samples count as 0.
    const std::vector<WaveformLevel> hostile =
        compute_waveform_levels_default(Floats{kNaN, 0.5f, kInf, -kInf, -0.5f}, 44100);
    ASSERT_EQ(hostile.size(), 3u);
    for (const WaveformLevel& level : hostile) {
        ASSERT_EQ(level.buckets.size(), 1u);
        // The samples count as 0, 0.5, 0, 0, −0.5. The three replaced ones still count in the
        // divisor: the mean magnitude is 1.0 / 5 = 0.2 and the mean square 0.5 / 5 = 0.1.
        const WaveformSummaryBucket& b = level.buckets[0];
        EXPECT_EQ(b.end_sample, 5u);
        EXPECT_EQ(b.min, -0.5f);
        EXPECT_EQ(b.max, 0.5f);
        EXPECT_EQ(b.peak, 0.5f);
        EXPECT_EQ(b.abs_avg, 0.2f);
        EXPECT_EQ(b.rms, static_cast<float>(std::sqrt(0.5 / 5.0)));
    }
    // With no finite sample at all the extremes must still be 0, not the infinities a search may
    // have started from.
    const std::vector<WaveformLevel> all_nan = compute_waveform_levels_default(Floats{kNaN, kNaN}, 44100);
    ASSERT_EQ(all_nan.size(), 3u);
    EXPECT_EQ(all_nan[0].buckets, (std::vector<WaveformSummaryBucket>{{0, 2, 0, 0, 0, 0, 0}}));

    // A rate that is zero, negative or NaN gives no bucket size, so the result is an empty list
    // and not three levels without buckets. No samples at all give the same.
    for (float rate : {0.0f, -44100.0f, kNaN})
        EXPECT_TRUE(compute_waveform_levels_default(Floats(10, 0.5f), rate).empty()) << rate;
    EXPECT_TRUE(compute_waveform_levels_default(Floats{}, 44100).empty());
}

// Each level's buckets are those of a walk over its own buckets alone, in
// sample order, to the bit: sums in double precision, extremes and
// magnitudes of the finite samples, for random samples with non-finite ones
// among them, at rates whose levels fill at different samples.
TEST(AnalysisLevels, EachLevelAsItsOwnWalk) {
    // A fixed seed keeps the samples the same on each run, so a mismatch can be reproduced.
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // This length is a multiple of none of the nine bucket sizes tested, so the partial last
    // bucket is covered at each level and rate. With 40-sample buckets, for example, 3 samples are
    // left over.
    Floats samples(100'003);
    for (float& x : samples) x = dist(rng);
    // The step is odd, so the index changes parity each time and the two kinds alternate: NaN at
    // 0, minus infinity at 997, NaN at 1994.
    for (std::size_t i = 0; i < samples.size(); i += 997) samples[i] = i % 2 == 0 ? kNaN : -kInf;
    for (const float rate : {8000.0f, 44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        const std::vector<WaveformLevel> levels = compute_waveform_levels_default(samples, rate);
        ASSERT_EQ(levels.size(), 3u);
        for (std::uint8_t level = 0; level < 3; ++level) {
            const std::uint64_t size = analysis_bucket_size(rate, level);
            std::vector<WaveformSummaryBucket> walked;
            for (std::uint64_t start = 0; start < samples.size(); start += size) {
                const std::uint64_t end = std::min<std::uint64_t>(start + size, samples.size());
                // These infinities cannot survive the walk: a bucket holds at least one sample,
                // and non-finite samples have become 0 by the time they are compared.
                float lo = kInf;
                float hi = -kInf;
                // Both the double precision and the ascending order of the additions matter: the
                // buckets are compared for equality, so a sum rounded in another way could fail.
                double sum_abs = 0;
                double sum_sq = 0;
                for (std::uint64_t i = start; i < end; ++i) {
                    const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                    sum_abs += std::fabs(static_cast<double>(x));
                    sum_sq += static_cast<double>(x) * static_cast<double>(x);
                }
                // The divisor is the number of samples in this bucket, replaced ones included; for
                // the last bucket that is less than `size`.
                const auto len = static_cast<double>(end - start);
                // The peak needs no tracking of its own, as the largest magnitude belongs to
                // either the minimum or the maximum.
                walked.push_back({start, end, lo, hi, static_cast<float>(std::sqrt(sum_sq / len)),
                                  static_cast<float>(sum_abs / len), std::max(std::fabs(lo), std::fabs(hi))});
            }
            EXPECT_EQ(levels[level].buckets, walked) << "level " << int(level);
        }
    }
}

// An extreme of zero is the first zero of its bucket, sign and all (a
// non-finite sample being +0), as a walk one sample at a time keeps it:
// zeros of both signs among samples of one sign, the first of them before,
// inside or after a run of whole groups of four, fed in blocks of any size.
TEST(AnalysisLevels, ZeroExtremesKeepTheFirstZerosSign) {
    // One generator runs through all rates and levels, so each combination gets its own pattern of
    // zeros, the same on each run.
    std::mt19937 rng(5);
    for (const float rate : {8000.0f, 44100.0f}) {
        // The sign decides which extreme is under test: among samples of 0.25 the zeros are the
        // minimum, among samples of −0.25 the maximum.
        for (const float level : {0.25f, -0.25f}) {
            Floats samples(3'001, level);
            // Gaps of 1 to 37 samples place the zeros at changing offsets within the groups of
            // four, sometimes next to each other and sometimes with whole groups between them.
            for (std::size_t i = 3; i < samples.size(); i += std::uniform_int_distribution<std::size_t>(1, 37)(rng)) {
                const int kind = std::uniform_int_distribution<int>(0, 4)(rng);
                // Kind 0 is NaN, which must act as +0; kinds 2 and 4 are +0, kinds 1 and 3 are −0.
                // Both signs therefore come first in some buckets.
                samples[i] = kind == 0 ? kNaN : (kind % 2 == 0 ? 0.0f : -0.0f);
            }
            // 7 and 333 are not multiples of four, so block ends fall inside groups; 1 allows no
            // group at all, and the full length gives the longest runs.
            for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{333}, samples.size()}) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, samples of " << level << ", blocks of " << block);
                WaveformLevelsBuilder builder(rate);
                for (std::size_t at = 0; at < samples.size(); at += block)
                    builder.push(std::span<const float>(samples).subspan(at, std::min(block, samples.size() - at)));
                // `finish` is called on an rvalue: the builder is used up here and takes no more
                // samples.
                const std::vector<WaveformLevel> levels = std::move(builder).finish();
                ASSERT_EQ(levels.size(), 3u);
                for (const WaveformLevel& walked : levels) {
                    for (const WaveformSummaryBucket& b : walked.buckets) {
                        float lo = kInf;
                        float hi = -kInf;
                        for (std::uint64_t i = b.start_sample; i < b.end_sample; ++i) {
                            const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
                            // The strict comparisons are the rule under test: −0 < +0 is false, so
                            // a later zero of the other sign does not replace the first.
                            if (x < lo) lo = x;
                            if (x > hi) hi = x;
                        }
                        EXPECT_EQ(b.min, lo) << "level " << int(walked.level) << " at " << b.start_sample;
                        EXPECT_EQ(b.max, hi) << "level " << int(walked.level) << " at " << b.start_sample;
                        // `EXPECT_EQ` takes −0 and +0 as equal, so the checks above cannot see a
                        // wrong sign; the sign bits need their own comparison.
                        EXPECT_EQ(std::signbit(b.min), std::signbit(lo)) << "at " << b.start_sample;
                        EXPECT_EQ(std::signbit(b.max), std::signbit(hi)) << "at " << b.start_sample;
                    }
                }
            }
        }
    }
}

// ---- FFT and frequency bands --------------------------------------------------------

TEST(AnalysisFft, MagnitudesAgreeWithADirectTransform) {
    // The reference is the defining sum of the transform in double precision, slow but simple
    // enough to check by eye.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    RealFft fft;
    std::vector<double> input(kAnalysisFftSize);
    for (std::size_t i = 0; i < kAnalysisFftSize; ++i) {
        // The windowed value is rounded to single precision once and given to both sides, so that
        // the difference measured is that of the transforms and not of the windowing.
        const float x = dist(rng) * analysis_window()[i];
        fft.input()[i] = x;
        input[i] = x;
    }
    ASSERT_TRUE(fft.transform());
    double largest = 0;
    std::vector<double> direct(kAnalysisFftBins);
    for (std::size_t k = 0; k < kAnalysisFftBins; ++k) {
        std::complex<double> sum;
        // The exponential repeats after `kAnalysisFftSize` steps, so reducing `k * n` by it leaves
        // the value alone and keeps the angle within one turn, where it loses less precision.
        for (std::size_t n = 0; n < kAnalysisFftSize; ++n)
            sum += input[n] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * n % kAnalysisFftSize) /
                                                  double(kAnalysisFftSize));
        direct[k] = std::abs(sum);
        largest = std::max(largest, direct[k]);
    }
    // The tolerance follows the largest magnitude of the whole spectrum. Rounding errors scale
    // with the input as a whole, so a tolerance relative to each bin would be too strict for the
    // weak ones.
    for (std::size_t k = 0; k < kAnalysisFftBins; ++k)
        EXPECT_NEAR(std::abs(fft.spectrum()[k]), direct[k], largest * 1e-5) << "bin " << k;

    // With both end samples at 0, the centre of the 2048-sample window lies between samples 1023
    // and 1024. Sample 1023 is therefore very close to 1 and is compared with a tolerance.
    EXPECT_EQ(analysis_window().front(), 0.0f);
    EXPECT_EQ(analysis_window().back(), 0.0f);
    EXPECT_NEAR(analysis_window()[1023], 1.0f, 1e-5f);
}

// The loaded input is each sample, clamped and counted as 0 when not
// finite, times the window, zeros past the samples; the level returned is
// the largest finite magnitude before the clamp. Hostile values sit at every
// place of a group of four and in the tail, for windows longer and shorter
// than the transform, with and without a limit.
TEST(AnalysisFft, LoadedWindowAndItsLevel) {
    // Finite, so it must count for the level, yet far beyond the limit, so it must be clamped.
    constexpr float kBig = std::numeric_limits<float>::max();
    const Floats hostile = {kNaN, -kInf, kInf, -0.0f, 2e6f, -3e6f, kBig, -kBig, 0.75f, -0.5f, 1e6f, -1e6f};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Floats samples(3000);
    for (float& x : samples) x = dist(rng);
    // 37 leaves 1 when divided by 4, so successive hostile values land on places 0, 1, 2, 3 of
    // their groups (indices 0, 37, 74, 111) and the list comes round several times within the
    // samples.
    for (std::size_t i = 0; i < samples.size(); i += 37) samples[i] = hostile[(i / 37) % hostile.size()];
    // The last three samples of a 2047-sample window, past its groups of four.
    samples[2044] = 4e6f;
    samples[2046] = kNaN;
    RealFft fft;
    // 0 and 3 hold no whole group of four, 1001 and 2047 leave tails of 1 and 3, 2048 fills the
    // transform exactly, and 3000 has samples past its end that must affect neither the input nor
    // the level.
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{3}, std::size_t{1001}, std::size_t{2047}, std::size_t{2048}, std::size_t{3000}}) {
        for (const float limit : {kInf, 1e6f}) {
            SCOPED_TRACE(::testing::Message() << length << " samples, limit " << limit);
            const std::span<const float> window(samples.data(), length);
            // The input is filled with 9 first, so a place that `load_window` fails to overwrite,
            // such as the zeros past a short window, shows up as a mismatch.
            std::fill(fft.input().begin(), fft.input().end(), 9.0f);
            const float level = fft.load_window(window, limit);
            float expected_level = 0.0f;
            for (std::size_t i = 0; i < kAnalysisFftSize; ++i) {
                float expected = 0.0f;
                // The loop ends at the transform size, so for 3000 samples the expected level
                // covers just the first 2048.
                if (i < length && std::isfinite(samples[i])) {
                    // The clamp comes before the window factor: 2e6 under a limit of 1e6 loads as
                    // 1e6 times the factor. An infinite limit leaves finite samples as they are.
                    expected = std::clamp(samples[i], -limit, limit) * analysis_window()[i];
                    // The level is taken from the sample itself, before clamp and window. The
                    // caller can thus tell from a level above its limit that something was
                    // clamped.
                    expected_level = std::max(expected_level, std::fabs(samples[i]));
                }
                ASSERT_EQ(fft.input()[i], expected) << "sample " << i;
            }
            EXPECT_EQ(level, expected_level);
        }
    }
}

TEST(AnalysisBands, BandBinsPerSampleRate) {
    using B = std::optional<BandBins>;
    // One entry per band, lowest first, with inclusive first and last bins; an empty entry is a
    // band that has no bin at this rate.
    struct Case {
        float rate;
        std::array<B, 6> bins;
    };
    // Bin k lies at k × rate / 2048. At 32000 Hz the step is 15.625 Hz, which puts bins 16, 160
    // and 512 exactly on 250, 2500 and 8000 Hz, and each appears in two bands. At 8000 Hz the
    // spectrum ends at 4000 Hz, bin 1024, so the last band has none.
    const Case cases[] = {
        {44100,
         {BandBins{1, 3}, BandBins{4, 11}, BandBins{12, 37}, BandBins{38, 116}, BandBins{117, 371},
          BandBins{372, 928}}},
        {48000,
         {BandBins{1, 3}, BandBins{4, 10}, BandBins{11, 34}, BandBins{35, 106}, BandBins{107, 341},
          BandBins{342, 853}}},
        // Bins exactly on an edge belong to both neighbours.
        {32000,
         {BandBins{2, 5}, BandBins{6, 16}, BandBins{16, 51}, BandBins{52, 160}, BandBins{160, 512},
          BandBins{512, 1024}}},
        {8000,
         {BandBins{6, 20}, BandBins{21, 64}, BandBins{64, 204}, BandBins{205, 640}, BandBins{640, 1024}, std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(frequency_band_bins(c.rate), c.bins) << c.rate;
}

// Input shorter than the transform still makes one frame, centred at sample 1024. With 1000
// samples that centre lies in no bucket, so all buckets stay at zero, and their dominant band is
// `mid`.
TEST(AnalysisBands, ShortInputHasOneFrameBeyondItsEnd) {
    const std::vector<FrequencyBandLevel> levels = compute_frequency_band_levels_default(Floats(1000, 0.5f), 44100);
    ASSERT_EQ(levels.size(), 3u);
    for (const FrequencyBandLevel& level : levels) {
        for (const FrequencyBandBucket& b : level.buckets) {
            EXPECT_EQ(b.dominant_band, FrequencyBand::mid);
            for (float v : {b.sub, b.low, b.low_mid, b.mid, b.high, b.air}) EXPECT_EQ(v, 0.0f);
        }
    }
    EXPECT_EQ(levels[0].buckets.size(), 1u);
    EXPECT_EQ(levels[2].buckets.size(), 5u);  // 221-sample buckets over 1000 samples
    // These 4096 samples are enough for several frames, so it is the rate alone that is refused:
    // the levels come back as an empty list, the energies as an empty optional.
    for (float rate : {0.0f, kNaN, kInf}) {
        EXPECT_TRUE(compute_frequency_band_levels_default(Floats(4096, 0.5f), rate).empty()) << rate;
        EXPECT_FALSE(compute_frame_band_energies(Floats(4096, 0.5f), rate)) << rate;
    }
}

// Works on hand-made frames, so that the averaging, scaling and tie rules can be checked without a
// transform. A frame belongs to the bucket that holds its centre.
TEST(AnalysisBands, BucketsAverageTheirFramesRelativeToTheStrongestBand) {
    FrameBandEnergies frames;
    // Centres 1024, 1536, 2048: the first bucket [0, 1500) holds one frame.
    frames.energies = {{0, 2, 0, 2, 1, 0}, {4, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 8}};
    frames.centres = {1024, 1536, 2048};
    // The arguments after the frames are the total number of samples, the bucket size and the
    // level number.
    const std::optional<FrequencyBandLevel> level = build_frequency_band_level(frames, 3000, 1500, 1);
    ASSERT_TRUE(level);
    ASSERT_EQ(level->buckets.size(), 2u);
    // One frame, so its energies are the means: 2, 2 and 1 divided by the strongest, 2, give 1, 1
    // and 0.5.
    const FrequencyBandBucket& tie = level->buckets[0];
    EXPECT_EQ(tie.dominant_band, FrequencyBand::low);  // Low and Mid tie: the lower wins
    EXPECT_EQ(tie.low, 1.0f);
    EXPECT_EQ(tie.mid, 1.0f);
    EXPECT_EQ(tie.high, 0.5f);
    // Two frames are averaged before scaling: sub (4 + 0) / 2 = 2 and air (0 + 8) / 2 = 4, which
    // divided by 4 give 0.5 and 1.
    const FrequencyBandBucket& second = level->buckets[1];  // [1500, 3000): the means 2 and 4
    EXPECT_EQ(second.sub, 0.5f);
    EXPECT_EQ(second.air, 1.0f);
    EXPECT_EQ(second.dominant_band, FrequencyBand::air);

    // A bucket without frames, or below the silence threshold, keeps its
    // means and is Mid.
    frames.energies = {{1e-13f, 0, 0, 0, 0, 0}};
    frames.centres = {1024};
    // The frame centred at 1024 falls into the second bucket, [1000, 2000). Its energy of 1e-13
    // must come through unscaled; divided by itself it would turn near silence into a full-scale
    // 1.
    const std::optional<FrequencyBandLevel> quiet = build_frequency_band_level(frames, 2000, 1000, 0);
    EXPECT_EQ(quiet->buckets[0], (FrequencyBandBucket{0, 1000, 0, 0, 0, 0, 0, 0, FrequencyBand::mid}));
    EXPECT_EQ(quiet->buckets[1], (FrequencyBandBucket{1000, 2000, 1e-13f, 0, 0, 0, 0, 0, FrequencyBand::mid}));
    // No frames to fold, or a bucket size of 0, gives no level at all.
    EXPECT_FALSE(build_frequency_band_level(FrameBandEnergies{}, 1000, 10, 0));
    EXPECT_FALSE(build_frequency_band_level(frames, 1000, 0, 0));
}

// From tone to band through the whole chain: window, transform, band sums and buckets.
TEST(AnalysisBands, ToneLandsInItsBand) {
    struct Case {
        double hz;
        float rate;
        FrequencyBand band;
    };
    // The 3000 Hz tone at 8000 Hz lies below the rate's upper limit of 4000 Hz, in a band that is
    // itself cut off there.
    const Case cases[] = {{50, 44100, FrequencyBand::sub},    {440, 44100, FrequencyBand::low_mid},
                          {1000, 48000, FrequencyBand::mid},  {5000, 44100, FrequencyBand::high},
                          {12000, 44100, FrequencyBand::air}, {3000, 8000, FrequencyBand::high}};
    for (const Case& c : cases) {
        // As many samples as the rate, so one second of tone.
        const Floats tone = sine_samples(c.hz, c.rate, static_cast<std::size_t>(c.rate), 0.5);
        const std::vector<FrequencyBandLevel> levels = compute_frequency_band_levels_default(tone, c.rate);
        ASSERT_EQ(levels.size(), 3u);
        // The third level 0 bucket lies well inside the second of tone: at 44100 Hz it spans
        // samples 13232 to 19848, away from both ends.
        const FrequencyBandBucket& b = levels[0].buckets[2];
        EXPECT_EQ(b.dominant_band, c.band) << c.hz << " Hz at " << c.rate;
        // At this rate the highest band has no bins, so its value must be exactly 0 and not just
        // small.
        if (c.rate == 8000) {
            EXPECT_EQ(b.air, 0.0f);
        }
        // Level 2 buckets are narrower than the hop: some hold no frame.
        std::size_t empty = 0;
        // A bucket that holds a sounding frame has a strongest band of 1, so a sum of 0 marks one
        // without a frame. At 44100 Hz level 2 buckets are 221 samples wide against a hop of 512,
        // so more than half are empty.
        for (const FrequencyBandBucket& x : levels[2].buckets)
            if (x.sub + x.low + x.low_mid + x.mid + x.high + x.air == 0.0f) ++empty;
        EXPECT_GT(empty, 0u);
    }
}

// The mix folds each frame into its band buckets as it comes; the levels are
// those built from all the frames at the end: for a sequence whose one frame
// is centred past its end (1 and 1024 samples) or on its last sample (1025),
// around the second frame, and for buckets without frames between others.
TEST(AnalysisBands, LevelsFoldedAsFramesComeAreThoseBuiltAtTheEnd) {
    // A second frame needs 2048 + 512 samples, so 2559 still gives one and 2560 gives two, the
    // second centred at 1536. 30'000 samples give 55 frames.
    for (const std::size_t n : {1, 1'000, 1'024, 1'025, 2'048, 2'559, 2'560, 30'000}) {
        for (const float rate : {8000.0f, 44100.0f, 48000.0f}) {
            SCOPED_TRACE(::testing::Message() << n << " samples at " << rate << " Hz");
            // The first third is silent, so long inputs also have frames below the silence
            // threshold, whose buckets are left unscaled.
            const Floats samples = sine_samples(3'000, rate, n, 0.5, n / 3);
            const std::vector<FrequencyBandLevel> expected = compute_frequency_band_levels_default(samples, rate);
            ASSERT_EQ(expected.size(), 3u);
            EXPECT_EQ(AudioAnalysisAsset::from_samples(sample_metadata(), samples, rate).frequency_levels, expected);
        }
    }
}

// Replacing before any arithmetic matters here: one NaN that reached a transform would spread to
// all bins of each frame that contains it.
TEST(AnalysisBands, NonFiniteSamplesCountAsSilence) {
    Floats tone = sine_samples(440, 44100, 8192);
    Floats hostile = tone;
    Floats zeroed = tone;
    for (std::size_t i = 100; i < 8192; i += 97) {
        // The step of 97 is odd, so NaN and infinity alternate, from infinity at 100 to NaN at 197
        // and so on. 97 is well below the transform size, so each window holds many of them.
        hostile[i] = (i % 2 != 0) ? kNaN : kInf;
        zeroed[i] = 0.0f;
    }
    EXPECT_EQ(compute_frequency_band_levels_default(hostile, 44100),
              compute_frequency_band_levels_default(zeroed, 44100));
    EXPECT_EQ(compute_waveform_levels_default(hostile, 44100), compute_waveform_levels_default(zeroed, 44100));
}

// ---- Onset curve and peak picker -------------------------------------------------

TEST(AnalysisOnset, FrameCountsAndTrivialCurves) {
    // 1000 samples make a single padded frame. It has no frame before it to rise from, so its flux
    // is 0.
    const std::optional<OnsetStrengthCurve> short_one = compute_spectral_flux_onset_curve(Floats(1000, 0.5f), 44100);
    ASSERT_TRUE(short_one);
    EXPECT_EQ(short_one->values, Floats{0.0f});
    // 44100 / 512, which single precision holds exactly, so plain equality is right here.
    EXPECT_EQ(short_one->frame_rate_hz, 86.1328125f);
    // From the second frame on, a frame needs its full window: 2559 samples are one short of 2048
    // + 512.
    EXPECT_EQ(compute_spectral_flux_onset_curve(Floats(2559, 0.1f), 44100)->values.size(), 1u);
    EXPECT_EQ(compute_spectral_flux_onset_curve(Floats(2560, 0.1f), 44100)->values.size(), 2u);
    EXPECT_EQ(analysis_frame_count(2048 + 512 * 10), 11u);

    // A constant signal: equal spectra, so no flux and no normalisation.
    const std::optional<OnsetStrengthCurve> constant = compute_spectral_flux_onset_curve(Floats(10000, 0.5f), 44100);
    // With the largest flux at 0, dividing by it would give NaN; the curve must stay at plain
    // zeros.
    EXPECT_EQ(constant->values, Floats(analysis_frame_count(10000), 0.0f));

    // No samples means no curve, unlike too few samples, which give a curve of one zero.
    EXPECT_FALSE(compute_spectral_flux_onset_curve(Floats{}, 44100));
    for (float rate : {0.0f, -1.0f, kNaN, kInf}) EXPECT_FALSE(compute_spectral_flux_onset_curve(Floats(4096), rate));
}

// Places the attack exactly: the curve is zero before the tone, reaches its normalised peak while
// windows straddle the entry, and is low once the tone is steady.
TEST(AnalysisOnset, ToneEnteringAfterSilencePeaksAtOne) {
    // 8192 is 16 hops, so the window of frame 16 is the first to start inside the tone.
    const std::size_t onset = 8192;
    const Floats samples = sine_samples(440, 44100, 44100, 0.5, onset);
    const OnsetStrengthCurve curve = *compute_spectral_flux_onset_curve(samples, 44100);
    const auto peak = std::max_element(curve.values.begin(), curve.values.end());
    // The curve is divided by its own largest value, which makes the peak exactly 1.
    EXPECT_EQ(*peak, 1.0f);
    const std::size_t k = static_cast<std::size_t>(peak - curve.values.begin());
    // The window of the peak frame holds the start of the tone.
    EXPECT_LE(k * kAnalysisHop, onset);
    EXPECT_GT(k * kAnalysisHop + kAnalysisFftSize, onset);
    // These windows end before the tone starts: the last is frame 12, covering samples 6144 to
    // 8191. Equal silent spectra must give a flux of exactly 0.
    for (std::size_t j = 0; (j * kAnalysisHop + kAnalysisFftSize) <= onset; ++j) EXPECT_EQ(curve.values[j], 0.0f) << j;
    // From frame 21 on, both the window and the one before it lie wholly in the tone, the latter
    // from sample 10240. Only a small flux is left, from the changing phase within the window.
    for (std::size_t j = onset / kAnalysisHop + 5; j < curve.values.size(); ++j) EXPECT_LT(curve.values[j], 0.05f) << j;
}

// `b` holds what each hostile sample of `a` should count as, so equal curves prove the
// replacement: 0 for NaN and infinity, 1'000'000 for anything finite above it.
TEST(AnalysisOnset, NonFiniteSamplesAreSilenceAndHugeOnesAreClamped) {
    Floats a = sine_samples(440, 44100, 8192);
    Floats b = a;
    a[3000] = kNaN;
    a[5000] = kInf;
    a[6000] = 5'000'000.0f;
    b[3000] = 0.0f;
    b[5000] = 0.0f;
    b[6000] = 1'000'000.0f;
    EXPECT_EQ(compute_spectral_flux_onset_curve(a, 44100), compute_spectral_flux_onset_curve(b, 44100));
}

// The frame walk, one frame at a time as the analyses are defined: each
// frame's own transform, its band sums in double precision and its flux in
// single precision, each over ascending bins.
struct FrameWalk {
    FrameBandEnergies bands;
    OnsetStrengthCurve onset;
};

// The reference for the batched walk. Each frame is loaded and transformed twice, since the bands
// see the samples as they are and the onsets see them clamped; one `magnitudes` array serves both
// in turn.
FrameWalk walk_frames_one_by_one(const Floats& samples, float rate) {
    constexpr float kClamp = 1'000'000.0f;
    const auto bins = frequency_band_bins(rate);
    FrameWalk out;
    out.onset.frame_rate_hz = rate / static_cast<float>(kAnalysisHop);
    RealFft fft;
    std::array<float, kAnalysisFftBins> magnitudes{};
    // Empty until the first frame is done, which is what gives that frame a flux of 0.
    std::optional<std::array<float, kAnalysisFftBins>> previous;
    float largest = 0.0f;
    for (std::size_t k = 0; k < analysis_frame_count(samples.size()); ++k) {
        // The rest of the samples is passed on without cutting it to a window: `load_window` stops
        // at the transform size and pads with zeros where the input is shorter.
        const std::span<const float> window = std::span<const float>(samples).subspan(k * kAnalysisHop);
        fft.load_window(window);
        fft.transform();
        fft.magnitudes(magnitudes);
        std::array<float, 6> energies{};
        for (std::size_t band = 0; band < bins.size(); ++band) {
            if (!bins[band]) continue;
            double sum = 0;
            // `last` is inclusive, and a bin shared by two bands adds to both of them.
            for (std::size_t b = bins[band]->first; b <= bins[band]->last; ++b) sum += magnitudes[b];
            // A sum that is not finite in single precision counts as 0, so one extreme frame
            // cannot carry an infinity into its bucket's mean.
            energies[band] = std::isfinite(static_cast<float>(sum)) ? static_cast<float>(sum) : 0.0f;
        }
        out.bands.energies.push_back(energies);
        out.bands.centres.push_back(k * kAnalysisHop + kAnalysisFftSize / 2);
        fft.load_window(window, kClamp);
        fft.transform();
        fft.magnitudes(magnitudes);
        float flux = 0.0f;
        // Only rises count: a bin that falls adds 0 instead of cancelling a rise elsewhere, so a
        // note that ends makes no onset.
        if (previous)
            for (std::size_t b = 0; b < kAnalysisFftBins; ++b) flux += std::max(magnitudes[b] - (*previous)[b], 0.0f);
        // The spectrum is kept after the flux has been taken from the old one, and before a
        // non-finite flux is replaced, so the next frame still compares with this one.
        previous = magnitudes;
        if (!std::isfinite(flux)) flux = 0.0f;
        out.onset.values.push_back(flux);
        largest = std::max(largest, flux);
    }
    // The threshold keeps a silent or constant signal at its raw values, instead of dividing by 0
    // or blowing rounding noise up to 1.
    if (largest > 1e-12f)
        for (float& v : out.onset.values) v /= largest;
    return out;
}

// The frame walk takes its frames a batch at a time; every frame's bands and
// flux are still those of the frame alone, to the bit: batches cut short by
// the end, by a frame whose onset input is clamped, or by a block boundary,
// and rates whose bands share an edge bin (32 kHz) or have no Air band.
TEST(AnalysisFrames, BatchedFramesAgreeWithOneFrameAtATime) {
    Floats samples = sine_samples(440, 44100, 40'000, 0.5, 1'500);
    // The squared index modulo 9973 gives an irregular but repeatable phase, which adds noise
    // across the spectrum; a pure tone would leave most bins too small to expose a difference.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] += static_cast<float>(0.25 * std::sin(0.37 * static_cast<double>(i * i % 9973)));
    // 5e6 and −2e6 exceed the onset clamp of 1e6 from both sides and NaN counts as 0, each far
    // enough from the others to fall into separate frames.
    samples[9'000] = 5e6f;
    samples[21'000] = kNaN;
    samples[30'500] = -2e6f;
    for (float rate : {44100.0f, 32000.0f, 8000.0f}) {
        const FrameWalk expected = walk_frames_one_by_one(samples, rate);
        ASSERT_EQ(expected.onset.values.size(), analysis_frame_count(samples.size()));
        // 1'000 is no multiple of the hop of 512 and shorter than a window, so frames must be put
        // together from several blocks.
        for (std::size_t block : {std::size_t{1'000}, samples.size()}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, blocks of " << block);
            // The flags ask for bands and for onsets. Running both together and each alone shows
            // that neither analysis depends on the other being switched on.
            FrameAnalyser both(rate, true, true);
            FrameAnalyser bands(rate, true, false);
            FrameAnalyser onset(rate, false, true);
            for (std::size_t at = 0; at < samples.size(); at += block) {
                const auto part = std::span<const float>(samples).subspan(at, std::min(block, samples.size() - at));
                for (FrameAnalyser* frames : {&both, &bands, &onset}) frames->push(part);
            }
            // `finish` marks the end of the samples, so it comes before any result is taken.
            for (FrameAnalyser* frames : {&both, &bands, &onset}) frames->finish();
            const std::optional<FrameBandEnergies> both_bands = both.take_band_energies();
            const std::optional<FrameBandEnergies> bands_alone = bands.take_band_energies();
            ASSERT_TRUE(both_bands && bands_alone);
            EXPECT_EQ(both_bands->energies, expected.bands.energies);
            EXPECT_EQ(both_bands->centres, expected.bands.centres);
            EXPECT_EQ(bands_alone->energies, expected.bands.energies);
            // An optional compared with a plain value is unequal when empty, so a missing curve
            // fails here too.
            EXPECT_EQ(both.take_onset_curve(), expected.onset);
            EXPECT_EQ(onset.take_onset_curve(), expected.onset);
        }
    }
}

// A candidate must be a strict local maximum, pass the threshold and keep a minimum distance, here
// 80 ms, from the candidate before it.
TEST(AnalysisOnset, PeakPicker) {
    // Gives back exactly 44100, the rate at which a hop of 512 has the frame rate used in the
    // curve tests.
    const float rate = 512.0f * 86.1328125f;
    // One frame lasts 512 / 44100 s = 11.61 ms, so index 1 is reported at 12 ms. 80 ms is 6.9
    // frames, rounded up to 7, and index 3 comes just 2 frames later.
    const std::vector<OnsetCandidate> one = extract_onset_candidates(Floats{0, 1, 0, 1, 0}, 512, 80, rate, 1.0f);
    EXPECT_EQ(one, (std::vector<OnsetCandidate>{{12, 1.0f}}));  // index 3 is within the gap of 7 frames
    // On a plateau neither value exceeds its neighbour, so there is no peak.
    EXPECT_TRUE(extract_onset_candidates(Floats{0, 2, 2, 0}, 512, 80, rate, 1.0f).empty());
    // A rate or hop that allows no time for a frame gives no candidates. Nor do two values, where
    // no index has a neighbour on both sides.
    EXPECT_TRUE(extract_onset_candidates(Floats{0, 1, 0}, 512, 80, 0.0f, 1.0f).empty());
    EXPECT_TRUE(extract_onset_candidates(Floats{0, 1, 0}, 512, 80, kNaN, 1.0f).empty());
    EXPECT_TRUE(extract_onset_candidates(Floats{0, 1, 0}, 0, 80, rate, 1.0f).empty());
    EXPECT_TRUE(extract_onset_candidates(Floats{0, 1}, 512, 80, rate, 1.0f).empty());

    // Peaks far enough apart both count; one below the threshold does not.
    Floats values(40, 0.0f);
    // Indices 5 and 15 are 10 frames apart, beyond the gap of 7. The value at 30 is far enough
    // away too, so it can fail on the threshold alone.
    values[5] = 1.0f;
    values[15] = 0.8f;
    values[30] = 0.1f;
    const std::vector<OnsetCandidate> two = extract_onset_candidates(values, 512, 80, rate, 2.5f);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].time_ms, 58u);  // 5 × 512 / 44100 s = 58.05 ms
    // 15 × 512 / 44100 s = 174.15 ms, rounded to the nearest millisecond.
    EXPECT_EQ(two[1].time_ms, 174u);
    EXPECT_EQ(two[1].strength, 0.8f);
}

// ---- Assembly ---------------------------------------------------------------------------

TEST(AnalysisAsset, InterleavedSamplesMixToMonoWithALanePerChannel) {
    // Two frames of two channels, (1, 3) and (5, 7): the mix averages each to 2 and 6, while the
    // lanes keep 1, 5 and 3, 7.
    const AudioAnalysisAsset asset =
        AudioAnalysisAsset::from_interleaved_samples(sample_metadata(), Floats{1, 3, 5, 7}, 2, 44100);
    EXPECT_EQ(asset.metadata, sample_metadata());
    ASSERT_EQ(asset.waveform_levels.size(), 3u);
    const WaveformSummaryBucket& mix = asset.waveform_levels[0].buckets[0];
    EXPECT_EQ(mix.min, 2.0f);
    EXPECT_EQ(mix.max, 6.0f);
    // Sample positions in the mix count frames, not interleaved values: 2, not 4.
    EXPECT_EQ(mix.end_sample, 2u);
    ASSERT_EQ(asset.channel_waveform_levels.size(), 2u);
    for (std::uint16_t j = 0; j < 2; ++j) {
        const ChannelWaveformLane& lane = asset.channel_waveform_levels[j];
        EXPECT_EQ(lane.index, j);
        EXPECT_FALSE(lane.label);
        ASSERT_EQ(lane.levels.size(), 3u);
        EXPECT_EQ(lane.levels[0].buckets[0].min, j == 0 ? 1.0f : 3.0f);
        EXPECT_EQ(lane.levels[0].buckets[0].max, j == 0 ? 5.0f : 7.0f);
    }
    ASSERT_TRUE(asset.onset_curve);
    EXPECT_EQ(asset.onset_curve->values, Floats{0.0f});
    EXPECT_EQ(asset.frequency_levels.size(), 3u);
    // The stamp is wall-clock time in milliseconds, so it can only be checked against a time in
    // the past.
    EXPECT_GT(asset.generated_at_ms, 1'600'000'000'000u);

    // The seventh sample is no whole frame: ignored by the mix and the lanes.
    const AudioAnalysisAsset seven =
        AudioAnalysisAsset::from_interleaved_samples(sample_metadata(), Floats{1, 1, 1, 1, 1, 1, 9}, 2, 44100);
    EXPECT_EQ(seven.waveform_levels[0].buckets[0].end_sample, 3u);
    EXPECT_EQ(seven.waveform_levels[0].buckets[0].max, 1.0f);
    EXPECT_EQ(seven.channel_waveform_levels[0].levels[0].buckets[0].max, 1.0f);

    // One value for two channels is no whole frame. The mix is then empty and has no analyses, yet
    // there is still a lane for each channel, without levels.
    const AudioAnalysisAsset lonely =
        AudioAnalysisAsset::from_interleaved_samples(sample_metadata(), Floats{0.5f}, 2, 44100);
    EXPECT_TRUE(lonely.waveform_levels.empty());
    EXPECT_TRUE(lonely.frequency_levels.empty());
    EXPECT_FALSE(lonely.onset_curve);
    ASSERT_EQ(lonely.channel_waveform_levels.size(), 2u);
    EXPECT_TRUE(lonely.channel_waveform_levels[1].levels.empty());

    // Channel counts 0 and 1 are mono: the mix is the samples themselves.
    const Floats tone = sine_samples(440, 44100, 5000);
    const AudioAnalysisAsset mono = AudioAnalysisAsset::from_samples(sample_metadata(), tone, 44100);
    for (std::uint16_t channels : {0, 1}) {
        AudioAnalysisAsset a = AudioAnalysisAsset::from_interleaved_samples(sample_metadata(), tone, channels, 44100);
        EXPECT_TRUE(a.channel_waveform_levels.empty());
        // Two assets are stamped at different moments, so the stamp is copied over before they are
        // compared as a whole.
        a.generated_at_ms = mono.generated_at_ms;
        EXPECT_EQ(a, mono) << channels;
    }

    // A rate of 0 gives an asset without analyses, not an error.
    const AudioAnalysisAsset rateless = AudioAnalysisAsset::from_samples(sample_metadata(), tone, 0);
    EXPECT_TRUE(rateless.waveform_levels.empty());
    EXPECT_FALSE(rateless.onset_curve);
}

// A raised cancel flag stops the analyses that walk frames (a shutdown or a
// cancelled job does not wait for the whole file); a lowered one changes
// nothing.
TEST(AnalysisAsset, ARaisedCancelFlagStopsTheFrameAnalyses) {
    const Floats tone = sine_samples(440, 44100, 44100);
    Floats stereo;
    // The right channel is the left one negated, so the mix cancels to silence while both lanes
    // carry the tone. A mix-up of lanes and mix would show.
    for (float s : tone) stereo.insert(stereo.end(), {s, -s});
    // The flags are set before the calls, so the outcome does not depend on timing: the raised one
    // is up before the first frame.
    const std::atomic<bool> lowered{false};
    const std::atomic<bool> raised{true};

    EXPECT_EQ(compute_frequency_band_levels_default(tone, 44100, &lowered),
              compute_frequency_band_levels_default(tone, 44100));
    EXPECT_EQ(compute_spectral_flux_onset_curve(tone, 44100, &lowered), compute_spectral_flux_onset_curve(tone, 44100));
    AudioAnalysisAsset whole = AudioAnalysisAsset::from_interleaved_samples(sample_metadata(), stereo, 2, 44100);
    AudioAnalysisAsset same =
        AudioAnalysisAsset::from_interleaved_samples(sample_metadata(), stereo, 2, 44100, &lowered);
    same.generated_at_ms = whole.generated_at_ms;
    EXPECT_EQ(same, whole);

    // A cancelled analysis hands back nothing, not the frames it had done, so a partial result
    // cannot be taken for a complete one.
    EXPECT_FALSE(compute_frame_band_energies(tone, 44100, &raised));
    EXPECT_TRUE(compute_frequency_band_levels_default(tone, 44100, &raised).empty());
    EXPECT_FALSE(compute_spectral_flux_onset_curve(tone, 44100, &raised));
    const AudioAnalysisAsset cut =
        AudioAnalysisAsset::from_interleaved_samples(sample_metadata(), stereo, 2, 44100, &raised);
    EXPECT_TRUE(cut.frequency_levels.empty());
    EXPECT_FALSE(cut.onset_curve);
    // Here the lanes are missing altogether, unlike the lanes without levels of input that has no
    // whole frame.
    EXPECT_TRUE(cut.channel_waveform_levels.empty());
    const AudioAnalysisAsset mono = AudioAnalysisAsset::from_samples(sample_metadata(), tone, 44100, &raised);
    EXPECT_TRUE(mono.frequency_levels.empty());
    EXPECT_FALSE(mono.onset_curve);
}

// A decode hands the mix over in blocks; the asset built from them is the
// one built from the whole sequence, to the bit: levels, bands and the
// onset curve, for sequences shorter than one window, with non-finite
// samples, and with a sample beyond the onset clamp (the bands then see it
// whole and the onsets clamped).
TEST(AnalysisAsset, BlocksOfAnySizeGiveTheWholeSequenceAsset) {
    // The tone enters at 4'000, so the curve has a real onset besides the jump caused by the
    // outsized sample.
    Floats beyond = sine_samples(440, 44100, 30'000, 0.5, 4'000);
    beyond[10'000] = 5e6f;
    beyond[12'000] = std::numeric_limits<float>::quiet_NaN();
    // In order: shorter than one window, exactly one window, many frames with silence first, and
    // the hostile sequence.
    const std::vector<Floats> sequences = {sine_samples(440, 44100, 1'000), sine_samples(440, 44100, 2'048),
                                           sine_samples(3'000, 48000, 20'000, 0.5, 2'500), beyond};
    for (const Floats& samples : sequences) {
        for (float rate : {44100.0f, 48000.0f}) {
            AudioAnalysisAsset whole = AudioAnalysisAsset::from_samples(sample_metadata(), samples, rate);
            ASSERT_TRUE(whole.onset_curve);
            ASSERT_FALSE(whole.frequency_levels.empty());
            // Each block size with room made ahead for none, all, fewer or
            // more of the samples: a hint, which changes nothing.
            const std::uint64_t n = samples.size();
            // Block sizes beside the hop and window: 511 is one less than the hop of 512, 2'049
            // one more than the window, 1 is the smallest possible, and 16'384 exceeds the two
            // short sequences.
            const std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> walks = {
                {1, n}, {511, std::nullopt}, {2'049, n / 3}, {16'384, 4 * n + 7}};
            for (const auto& [block, expected] : walks) {
                SCOPED_TRACE(::testing::Message() << samples.size() << " samples at " << rate << " Hz, blocks of "
                                                  << block << ", expecting " << expected.value_or(0));
                MixAnalyser mix(rate);
                // Given before the first push, so that the room is there when the samples come.
                if (expected) mix.expect(*expected);
                for (std::size_t at = 0; at < samples.size(); at += block)
                    mix.push(std::span<const float>(samples).subspan(at, std::min(block, samples.size() - at)));
                AudioAnalysisAsset streamed = std::move(mix).finish(sample_metadata());
                streamed.generated_at_ms = whole.generated_at_ms;
                EXPECT_EQ(streamed, whole);
            }
        }
    }
    // The bands and the onset curve still match their own walks.
    const AudioAnalysisAsset asset = AudioAnalysisAsset::from_samples(sample_metadata(), beyond, 44100);
    EXPECT_EQ(asset.onset_curve, compute_spectral_flux_onset_curve(beyond, 44100));
    EXPECT_EQ(asset.frequency_levels, compute_frequency_band_levels_default(beyond, 44100));
}

// The waveform job's display buckets are summed in the levels' walk over
// each block: buckets and levels are, to the bit, those each gives alone,
// with non-finite samples, signed zeros, a bucket whose sums overflow (its
// builder then takes the samples itself on the walk that knows the scale),
// fewer samples than buckets, and a rate without levels.
TEST(AnalysisAsset, DisplayBucketsSummedBesideTheLevelsAreThoseSummedAlone) {
    // The infinity must count as 0 here too, not as the largest magnitude, or all buckets would be
    // scaled by it.
    Floats tone = sine_samples(440, 44100, 50'000, 0.8);
    tone[100] = std::numeric_limits<float>::quiet_NaN();
    tone[20'000] = -std::numeric_limits<float>::infinity();
    Floats huge = tone;
    // 3e38 is still finite in single precision, whose limit is about 3.4e38, but its square is far
    // beyond that.
    huge[30'000] = 3e38f;
    Floats zeros(9'000, 0.0f);
    // Zeros of alternating sign, −0 first, to check that the shared walk leaves the extremes as
    // the separate one does.
    for (std::size_t i = 0; i < zeros.size(); i += 2) zeros[i] = -0.0f;
    // All samples are negative, so the maximum must stay below 0; a search starting from 0 would
    // get it wrong.
    Floats below(7'000, -0.25f);
    below[3'500] = -0.75f;
    // 3'999 samples are one fewer than the largest bucket count. The rate of 0 gives no levels,
    // yet the display buckets beside them must still be filled.
    for (const Floats& samples : {tone, huge, zeros, below, Floats(3'999, 0.25f)}) {
        for (float rate : {44100.0f, 0.0f}) {
            for (std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{4000}}) {
                for (std::size_t block : {std::size_t{1}, std::size_t{333}, std::size_t{16384}}) {
                    SCOPED_TRACE(::testing::Message() << samples.size() << " samples at " << rate << " Hz, " << count
                                                      << " buckets, blocks of " << block);
                    audio::BasicBucketsBuilder alone(samples.size(), count);
                    audio::BasicBucketsBuilder beside(samples.size(), count);
                    WaveformLevelsBuilder levels(rate);
                    for (std::size_t at = 0; at < samples.size(); at += block) {
                        const auto part =
                            std::span<const float>(samples).subspan(at, std::min(block, samples.size() - at));
                        alone.push(part);
                        // The second argument makes the levels' walk feed `beside` with the same
                        // samples, in place of a push of its own.
                        levels.push(part, &beside);
                    }
                    EXPECT_EQ(beside.largest(), alone.largest());
                    // Read before `finish` uses up the builder, as the second walk needs it.
                    const float largest = alone.largest();
                    std::optional<std::vector<audio::WaveformBucket>> expected = std::move(alone).finish();
                    std::optional<std::vector<audio::WaveformBucket>> got = std::move(beside).finish();
                    // Both hold equal buckets or both are empty; the empty case is handled below.
                    EXPECT_EQ(got, expected);
                    if (!expected) {
                        // Knowing the largest magnitude in advance, the third argument, lets the
                        // builder scale as it sums, so this second walk gives the buckets the
                        // first could not. The direct computation is the reference.
                        audio::BasicBucketsBuilder again(samples.size(), count, largest);
                        WaveformLevelsBuilder walk_again(rate);
                        walk_again.push(samples, &again);
                        EXPECT_EQ(std::move(again).finish(), audio::compute_basic_buckets_from_mono(samples, count));
                    }
                    // Feeding the display buckets must not disturb the levels. The rate of 0 has
                    // its own expected value, an empty list.
                    EXPECT_EQ(std::move(levels).finish(),
                              rate > 0 ? compute_waveform_levels_default(samples, rate) : std::vector<WaveformLevel>{});
                }
            }
        }
    }
}

// The facts of a file that is not audio, then three paths that give errors, each with its exact
// message.
TEST(AnalysisAsset, MetadataFromPath) {
    testing::ScratchDir dir;
    const std::string text_file = (dir / "notes.txt").string();
    // The stream is a temporary, destroyed at the end of this statement, so the 17 bytes are
    // flushed and the file closed before it is examined.
    std::ofstream(text_file) << "not audio at all\n";
    const Result<AudioAnalysisMetadata> text = AudioAnalysisMetadata::from_path(text_file);
    // A file that cannot be read as audio is no error: the file facts are filled in and the audio
    // facts stay at zero.
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->file_path, text_file);
    EXPECT_EQ(text->file_size, 17u);
    EXPECT_GT(text->file_modified_ms, 1'600'000'000'000u);
    EXPECT_EQ(text->sample_rate, 0.0f);
    EXPECT_EQ(text->channels, 0u);
    EXPECT_EQ(text->duration_ms, 0u);
    EXPECT_FALSE(text->channel_layout_name);
    // A literal and not the constant, so that a change of the version has to be made here on
    // purpose as well.
    EXPECT_EQ(text->analysis_version, 7u);

    const std::string missing = (dir / "gone.wav").string();
    EXPECT_EQ(AudioAnalysisMetadata::from_path(missing).error(),
              "Failed to read file metadata for " + missing + ": No such file or directory");
    // Refused for its bytes, with a message of its own and without the path in it.
    EXPECT_EQ(AudioAnalysisMetadata::from_path("/tmp/\xff\xfe.wav").error(), "Path contains invalid UTF-8");
    // The path holds a NUL after the name of a file that exists. Cut at the NUL it would succeed,
    // so the error shows that the full length is used.
    EXPECT_EQ(AudioAnalysisMetadata::from_path(std::string_view(text_file + std::string(1, '\0') + "x")).error(),
              "Failed to read file metadata for " + text_file + std::string(1, '\0') + "x: Invalid argument");
}

// The finest level supplies the buckets and peaks, level 0 the thumbnail, and the band level of
// the same number the frequency values, matched by index.
TEST(AnalysisAsset, WaveformDataOfAnAsset) {
    // A stub has no levels to draw on, so there is no data instead of an empty set.
    EXPECT_FALSE(legacy_waveform_data_from_asset(AudioAnalysisAsset::new_stub(sample_metadata())));

    const Floats tone = sine_samples(440, 44100, 20000);
    const AudioAnalysisAsset asset = AudioAnalysisAsset::from_samples(sample_metadata(), tone, 44100);
    const std::optional<LegacyWaveformData> data = legacy_waveform_data_from_asset(asset);
    ASSERT_TRUE(data);
    const WaveformLevel& fine = asset.waveform_levels[2];
    const FrequencyBandLevel& bands = asset.frequency_levels[2];
    ASSERT_EQ(data->buckets.size(), fine.buckets.size());
    ASSERT_EQ(data->peaks.size(), fine.buckets.size());
    ASSERT_EQ(data->thumbnail_peaks.size(), asset.waveform_levels[0].buckets.size());
    bool saw_band = false;
    for (std::size_t i = 0; i < fine.buckets.size(); ++i) {
        const audio::WaveformBucket& b = data->buckets[i];
        EXPECT_EQ(b.peak, fine.buckets[i].peak);
        // The asset keeps no peaks per band, so these three repeat the overall peak; the band
        // energies go to the `freq_` fields.
        EXPECT_EQ(b.low, b.peak);
        EXPECT_EQ(b.mid, b.peak);
        EXPECT_EQ(b.high, b.peak);
        EXPECT_EQ(b.rms, fine.buckets[i].rms);
        EXPECT_EQ(b.min, fine.buckets[i].min);
        EXPECT_EQ(b.freq_low_mid, bands.buckets[i].low_mid);
        ASSERT_TRUE(b.dominant_band);
        // The two enumerations are separate types compared by number, so their bands must be
        // listed in the same order.
        EXPECT_EQ(static_cast<int>(*b.dominant_band), static_cast<int>(bands.buckets[i].dominant_band));
        // One hit is enough: buckets without a frame report `mid` even in the middle of a 440 Hz
        // tone.
        saw_band = saw_band || b.dominant_band == audio::DominantBand::low_mid;
        EXPECT_EQ(data->peaks[i], fine.buckets[i].peak);
    }
    EXPECT_TRUE(saw_band);
    EXPECT_EQ(data->thumbnail_peaks[0], asset.waveform_levels[0].buckets[0].peak);

    // Only a level 0 and no bands: it serves for everything.
    AudioAnalysisAsset coarse = asset;
    coarse.waveform_levels = {asset.waveform_levels[0]};
    coarse.frequency_levels.clear();
    const std::optional<LegacyWaveformData> only = legacy_waveform_data_from_asset(coarse);
    ASSERT_TRUE(only);
    EXPECT_EQ(only->peaks, only->thumbnail_peaks);
    EXPECT_EQ(only->buckets.size(), asset.waveform_levels[0].buckets.size());
    // Missing bands show as an empty dominant band with frequency values of 0, which differs from
    // a bucket without frames, whose dominant band is `mid`.
    EXPECT_FALSE(only->buckets[0].dominant_band);
    EXPECT_EQ(only->buckets[0].freq_mid, 0.0f);
}

// The display buckets made a run at a time are those of resampling the
// whole display copy: merged (to counts that do and do not divide the
// length), repeated, or copied, with the bands' level missing or short.
TEST(AnalysisAsset, DisplayBucketsAreTheResampledWaveformData) {
    // Without levels the result is an empty list, whatever count is asked for.
    EXPECT_TRUE(display_buckets_from_asset(AudioAnalysisAsset::new_stub(sample_metadata()), 4000).empty());

    const Floats tone = sine_samples(440, 44100, 50'000, 0.5, 7'000);
    const AudioAnalysisAsset asset = AudioAnalysisAsset::from_samples(sample_metadata(), tone, 44100);
    AudioAnalysisAsset short_bands = asset;
    // The second half of the buckets now has no band bucket at its index, so the band lookup must
    // stop at the shorter list.
    short_bands.frequency_levels[2].buckets.resize(asset.frequency_levels[2].buckets.size() / 2);
    AudioAnalysisAsset coarse = asset;
    // No level 2, and the finer level stored first, so a level must be found by its number and not
    // by its place in the list. The bands are those of level 0 alone.
    coarse.waveform_levels = {asset.waveform_levels[1], asset.waveform_levels[0]};
    coarse.frequency_levels = {asset.frequency_levels[0]};
    // The casts give all elements one type: the two copies are not const, and a braced list of
    // mixed pointer types cannot be deduced.
    for (const AudioAnalysisAsset* shape : {&asset, static_cast<const AudioAnalysisAsset*>(&short_bands),
                                            static_cast<const AudioAnalysisAsset*>(&coarse)}) {
        const std::optional<LegacyWaveformData> data = legacy_waveform_data_from_asset(*shape);
        ASSERT_TRUE(data);
        const std::size_t len = data->buckets.size();
        // Counts below `len` merge buckets, `len` copies them, and larger counts repeat them. At
        // level 2 the 50'000 samples give 227 buckets, so `len / 3` is 75, which does not divide
        // evenly.
        for (const std::size_t count : {std::size_t{1}, std::size_t{7}, len / 3, len - 1, len, len + 1, 3 * len}) {
            SCOPED_TRACE(::testing::Message() << len << " buckets to " << count);
            EXPECT_EQ(display_buckets_from_asset(*shape, count),
                      audio::resample_waveform_buckets(data->buckets, count));
        }
    }
}

// ---- The cache-file form ----------------------------------------------------------------

TEST(AnalysisAssetRecord, OptionalPartsAreLeftOutAndReadBack) {
    const AudioAnalysisAsset stub = AudioAnalysisAsset::new_stub(sample_metadata());
    EXPECT_TRUE(stub.waveform_levels.empty());
    EXPECT_TRUE(stub.frequency_levels.empty());
    EXPECT_FALSE(stub.onset_curve);
    const std::string text = json::to_text(stub);
    // Two ways of being absent: an empty list of lanes leaves its key out, while a missing onset
    // curve is written as null.
    EXPECT_EQ(text.find("channel_waveform_levels"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("onset_curve": null)"), std::string::npos) << text;
    EXPECT_EQ(testing::read_text<AudioAnalysisAsset>(text), stub);

    AudioAnalysisMetadata no_layout = sample_metadata();
    no_layout.channel_layout_name.reset();
    EXPECT_EQ(json::to_text(no_layout).find("channel_layout_name"), std::string::npos);
    // Has no lanes, curve or layout name, and an unknown key both at the top and inside the
    // metadata: the reader must fill in the first and skip the second.
    const std::string bare =
        R"({"metadata":{"file_path":"a.wav","file_size":1,"file_modified_ms":2,"duration_ms":3,"sample_rate":44100.0,)"
        R"("channels":1,"analysis_version":7,"extra":true},"waveform_levels":[],"frequency_levels":[],)"
        R"("generated_at_ms":5,"from_a_newer_writer":{"x":[1,2]}})";
    const AudioAnalysisAsset read = testing::read_everywhere<AudioAnalysisAsset>(bare);
    EXPECT_TRUE(read.channel_waveform_levels.empty());
    EXPECT_FALSE(read.onset_curve);
    EXPECT_FALSE(read.metadata.channel_layout_name);
    EXPECT_EQ(read.generated_at_ms, 5u);

    // A full asset, lanes and curve included, reads back equal.
    const Floats stereo = sine_samples(440, 44100, 12000);
    // The mono tone is taken as 6000 stereo frames; all that matters is that both lanes have
    // content. Equality requires each float to come through the text unchanged.
    const AudioAnalysisAsset full = AudioAnalysisAsset::from_interleaved_samples(sample_metadata(), stereo, 2, 44100);
    ASSERT_EQ(full.channel_waveform_levels.size(), 2u);
    EXPECT_EQ(testing::read_text<AudioAnalysisAsset>(json::to_text(full)), full);
}

TEST(AnalysisAssetRecord, RefusalsOfTheReader) {
    // The values need not make sense together; this bucket tests names and types only.
    FrequencyBandBucket b{0, 10, 0.5f, 1, 0, 0, 0, 0, FrequencyBand::low_mid};
    b.dominant_band = FrequencyBand::low_mid;
    // The band is written as `LowMid`, and the reader takes no other spelling: the enumerator's
    // own name is refused below.
    EXPECT_NE(json::to_text(b).find(R"("dominant_band": "LowMid")"), std::string::npos);
    testing::expect_round_trip(b);
    testing::expect_refused<FrequencyBandBucket>(
        R"({"start_sample":0,"end_sample":1,"sub":0,"low":0,"low_mid":0,"mid":0,"high":0,"air":0,)"
        R"("dominant_band":"low_mid"})");
    // Unlike the optional parts of an asset, a bucket's fields are required, and the message names
    // the one that is missing.
    EXPECT_EQ(testing::read_error<WaveformSummaryBucket>(
                  R"({"start_sample":0,"end_sample":1,"min":0,"max":0,"rms":0,"abs_avg":0})"),
              "missing field `peak`");
    // A repeated key is an error even with a different value, so neither one wins silently. Only
    // the start of the message is compared.
    EXPECT_TRUE(testing::text_error<WaveformLevel>(R"({"level":0,"level":1,"bucket_size_samples":1,"buckets":[]})")
                    .starts_with("duplicate field `level`"));
    // Numbers must be numbers: null and quoted digits are both refused.
    testing::expect_refused<OnsetStrengthCurve>(R"({"frame_rate_hz":null,"values":[]})");
    testing::expect_refused<OnsetStrengthCurve>(R"({"frame_rate_hz":"86","values":[]})");
    testing::expect_refused<WaveformSummaryBucket>(
        R"({"start_sample":0,"end_sample":1,"min":0,"max":0,"rms":null,"abs_avg":0,"peak":0})");
}

// For any input, the reader must return either an asset or an error with a message. A crash or an
// exception that escapes would fail the test.
TEST(AnalysisAssetRecord, RandomAndMutatedTextsGiveReaderErrorsOnly) {
    const Floats stereo = sine_samples(440, 44100, 3000);
    const std::string base =
        json::to_text(AudioAnalysisAsset::from_interleaved_samples(sample_metadata(), stereo, 2, 44100));
    std::mt19937 rng(46);
    // JSON punctuation, digits, white space and the letters of null, true and false, so that edits
    // often stay close to valid text and get deep into the reader.
    const std::string alphabet = "{}[]\",:0123456789.-eE ntrufals\\\n";
    std::size_t read_back = 0;
    for (int round = 0; round < 10000; ++round) {
        std::string text;
        // One round in ten is built from scratch, with 0 to 199 characters; the others make 1 to 4
        // edits to a valid text.
        if (round % 10 == 0) {
            const std::size_t len = rng() % 200;
            for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
        } else {
            text = base;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = rng() % text.size();
                switch (rng() % 4) {
                    case 0:
                        text[at] = alphabet[rng() % alphabet.size()];
                        break;
                    case 1:
                        text.erase(at, 1 + rng() % 16);
                        // Removes up to 16 characters; `erase` stops at the end of the text by
                        // itself.
                        break;
                    case 2:
                        text.insert(at, 1, alphabet[rng() % alphabet.size()]);
                        break;
                    default:
                        // Cuts the text off at this point, like a file that was only partly
                        // written.
                        text.resize(at);
                        break;
                }
                // An edit may remove everything, and the next one takes `rng()` modulo the length,
                // so the text must not be empty.
                if (text.empty()) text = "{";
            }
        }
        const Result<AudioAnalysisAsset> r = json::from_text<AudioAnalysisAsset>(text);
        // Success is allowed, since an edit may just change one digit into another.
        if (r) {
            ++read_back;
        } else {
            EXPECT_FALSE(r.error().empty());
        }
    }
    // At least one text must have been refused, or the loop would not have tested the error path.
    EXPECT_LT(read_back, 10000u);
}

}  // namespace
}  // namespace tiberlin::analysis
