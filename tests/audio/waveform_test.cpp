// Peak envelopes, thumbnails and display buckets, and the display bucket's
// cache-file form.

#include "audio/waveform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "json/json.hpp"
#include "support/record_io.hpp"

namespace tiberlin::audio {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Floats = std::vector<float>;

// Non-finite floats are written as null in the JSON text, so the printed bucket shows which member
// went wrong. The members are listed by hand: a float added to WaveformBucket goes unchecked until
// it is added here too.
void expect_all_finite(const WaveformBucket& b) {
    for (float v : {b.peak, b.low, b.mid, b.high, b.min, b.max, b.rms, b.abs_avg, b.freq_sub, b.freq_low,
                    b.freq_low_mid, b.freq_mid, b.freq_high, b.freq_air})
        EXPECT_TRUE(std::isfinite(v)) << json::to_text(b);
}

TEST(WaveformPeaks, ComputedFromMonoAreScaledToTheLoudestSlot) {
    struct Case {
        const char* name;
        Floats samples;
        std::size_t count;
        Floats expected;
    };
    // Scaling divides each slot's largest magnitude by the largest of all slots. Two samples in 4
    // slots show the placement: sample i lands in slot i * 4 / 2, so 0.5 goes to slot 0 and 0.25
    // to slot 2, dividing by 0.5 gives 1.0 and 0.5, and the slots no sample reaches stay 0.
    // Silence has nothing to divide by and stays 0.
    const Case cases[] = {
        {"two slots", {0.5f, -1.0f, 0.25f, 0.0f}, 2, {1.0f, 0.25f}},
        {"silence", {0.0f, 0.0f, 0.0f}, 2, {0.0f, 0.0f}},
        {"empty", {}, 3, {0.0f, 0.0f, 0.0f}},
        {"more slots than samples", {0.5f, 0.25f}, 4, {1.0f, 0.0f, 0.5f, 0.0f}},
        {"count 0", {0.5f}, 0, {}},
        // Non-finite samples count as silence, never as the loudest.
        {"infinity", {kInf, 0.5f}, 2, {0.0f, 1.0f}},
        {"NaN", {kNaN, -0.25f}, 2, {0.0f, 1.0f}},
        {"only non-finite", {kInf, -kInf, kNaN}, 3, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) EXPECT_EQ(compute_peaks_from_mono(c.samples, c.count), c.expected) << c.name;

    // Near the float maximum the reciprocal is subnormal: still within [0, 1].
    const Floats huge = compute_peaks_from_mono(Floats{3.4e38f, -1.7e38f}, 2);
    // 1 / 3.4e38 is about 2.9e-39, under the smallest normal float of about 1.2e-38, so it holds
    // fewer bits and the scaled values may be slightly off. Hence the tolerance here, while the
    // upper bound of 1 is checked exactly below.
    EXPECT_NEAR(huge[0], 1.0f, 1e-6f);
    EXPECT_NEAR(huge[1], 0.5f, 1e-6f);
    for (float v : huge) EXPECT_LE(v, 1.0f);
}

TEST(WaveformPeaks, DownsampleTakesTheLargestOfEachSlice) {
    Floats peaks(4000);
    // 7919 and 4001 share no factor, so the 4000 remainders are all different and follow no rising
    // or falling order. The largest of a slice can therefore sit anywhere in it, and taking just
    // its first or last peak would fail.
    for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = static_cast<float>((i * 7919) % 4001) / 4000.0f;
    const Floats thumbnail = downsample_peaks(peaks, 200);
    ASSERT_EQ(thumbnail.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) {
        float expected = 0;
        // 4000 peaks into 200 leaves exactly 20 per slice, so slice i covers [i * 20, i * 20 +
        // 20).
        for (std::size_t j = i * 20; j < i * 20 + 20; ++j) expected = std::max(expected, peaks[j]);
        EXPECT_EQ(thumbnail[i], expected) << i;
    }
    const Floats short_one(150, 0.5f);
    // Downsampling never stretches: 150 peaks asked for as 200 come back unchanged. A count of 0
    // also returns the input, unlike resample_peaks, which returns an empty list for it.
    EXPECT_EQ(downsample_peaks(short_one, 200), short_one);
    EXPECT_EQ(downsample_peaks(short_one, 0), short_one);
    // NaN never wins a slice.
    EXPECT_EQ(downsample_peaks(Floats{kNaN, 0.5f, 0.25f, kNaN}, 2), (Floats{0.5f, 0.25f}));
}

TEST(WaveformPeaks, ResampleInterpolatesUpAndTakesMaximaDown) {
    // Going up, the first and last outputs sit on the first and last inputs: output i of m reads
    // position i * (n - 1) / (m - 1). Here output 1 of 3 reads position 1 * 1 / 2 = 0.5, halfway
    // between 0 and 1. A single input has no neighbour and is repeated.
    EXPECT_EQ(resample_peaks(Floats{0.0f, 1.0f}, 3), (Floats{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(resample_peaks(Floats{0.7f}, 4), (Floats{0.7f, 0.7f, 0.7f, 0.7f}));
    // Going down, each output is the largest of its slice: {0.1, 0.9} gives 0.9 and {0.3, 0.2}
    // gives 0.3. Averaging would flatten short peaks.
    EXPECT_EQ(resample_peaks(Floats{0.1f, 0.9f, 0.3f, 0.2f}, 2), (Floats{0.9f, 0.3f}));
    EXPECT_EQ(resample_peaks(Floats{0.1f, 0.2f}, 2), (Floats{0.1f, 0.2f}));
    EXPECT_TRUE(resample_peaks(Floats{}, 4).empty());
    EXPECT_TRUE(resample_peaks(Floats{0.5f}, 0).empty());
    const Floats up = resample_peaks(Floats{0.0f, 1.0f, 0.0f}, 4001);
    ASSERT_EQ(up.size(), 4001u);
    EXPECT_EQ(up.front(), 0.0f);
    // Output 2000 of 4001 reads position 2000 * 2 / 4000 = 1, exactly the middle input, so the
    // comparison can be exact.
    EXPECT_EQ(up[2000], 1.0f);
    EXPECT_EQ(up.back(), 0.0f);
}

TEST(WaveformBuckets, BasicBucketsSplitTheSamplesAndScaleByTheLoudest) {
    // 10 samples in 3 buckets: 3, 3 and the remaining 4.
    const Floats samples = {0.5f, -0.5f, 0.25f, 0.1f, 0.2f, 0.3f, -1.0f, 0.0f, 0.0f, 0.0f};
    // The loudest magnitude is the 1.0 in the last bucket, so scaling changes nothing and the
    // other members can be checked against the raw samples.
    const std::vector<WaveformBucket> b = compute_basic_buckets_from_mono(samples, 3);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].peak, 0.5f);
    EXPECT_EQ(b[0].min, -0.5f);
    EXPECT_EQ(b[0].max, 0.5f);
    // The magnitudes are averaged, 0.5 + 0.5 + 0.25 = 1.25 over three samples; with signs kept,
    // the first two would cancel out.
    EXPECT_EQ(b[0].abs_avg, 1.25f / 3.0f);
    EXPECT_EQ(b[0].rms, std::sqrt((0.25f + 0.25f + 0.0625f) / 3.0f));
    // Only positive samples: the minimum stays 0.
    EXPECT_EQ(b[1].min, 0.0f);
    EXPECT_EQ(b[1].max, 0.3f);
    EXPECT_EQ(b[2].peak, 1.0f);
    EXPECT_EQ(b[2].min, -1.0f);
    EXPECT_EQ(b[2].abs_avg, 0.25f);  // four samples
    // Without a frequency analysis, low, mid and high repeat the peak, the freq_ values stay 0 and
    // no band is named dominant.
    for (const WaveformBucket& x : b) {
        EXPECT_EQ(x.low, x.peak);
        EXPECT_EQ(x.mid, x.peak);
        EXPECT_EQ(x.high, x.peak);
        EXPECT_EQ(x.freq_mid, 0.0f);
        EXPECT_FALSE(x.dominant_band);
    }

    // The loudest magnitude is 0.25, so everything is multiplied by 4: 0.25 becomes 1.0 and -0.125
    // becomes -0.5, keeping its sign.
    const std::vector<WaveformBucket> scaled = compute_basic_buckets_from_mono(Floats{0.25f, -0.125f}, 2);
    EXPECT_EQ(scaled[0].peak, 1.0f);
    EXPECT_EQ(scaled[1].min, -0.5f);

    // A largest magnitude below the threshold is left unscaled.
    const std::vector<WaveformBucket> tiny = compute_basic_buckets_from_mono(Floats{1e-13f, -1e-13f}, 1);
    // Scaling would have lifted this near-silence to a full-scale peak of 1.
    EXPECT_EQ(tiny[0].peak, 1e-13f);

    // With fewer samples than buckets the result has the asked-for length but holds default
    // buckets, even though the samples are not silent; compute_peaks_from_mono spreads them over
    // the slots instead. No samples at all, or a count of 0, gives an empty list.
    EXPECT_EQ(compute_basic_buckets_from_mono(Floats{0.5f, 0.5f}, 3), std::vector<WaveformBucket>(3));
    EXPECT_TRUE(compute_basic_buckets_from_mono(Floats{}, 3).empty());
    EXPECT_TRUE(compute_basic_buckets_from_mono(Floats{0.5f}, 0).empty());
}

TEST(WaveformBuckets, NonFiniteAndHugeSamplesLeaveEveryMemberFinite) {
    // The last sequence is finite but still dangerous: 3e38 + 3e38 is beyond the float maximum of
    // about 3.4e38, and so is the square of a single sample, so sums over the unscaled values
    // would become infinite.
    for (const Floats& samples :
         {Floats{0.5f, kNaN, -0.25f, 0.1f}, Floats{kInf, 0.5f, -kInf, 0.25f}, Floats{3e38f, -3e38f, 3e38f, 1.0f}}) {
        for (const WaveformBucket& b : compute_basic_buckets_from_mono(samples, 2)) expect_all_finite(b);
    }
    const std::vector<WaveformBucket> b = compute_basic_buckets_from_mono(Floats{0.5f, kNaN, -0.25f, 0.1f}, 2);
    // The first bucket holds 0.5 and the NaN. The loudest finite magnitude is 0.5, so its peak
    // scales to 1, and the average is (1 + 0) / 2 = 0.5.
    EXPECT_EQ(b[0].peak, 1.0f);
    EXPECT_EQ(b[0].abs_avg, 0.5f);  // the NaN counts as a sample of 0
    // Huge samples still scale to full scale.
    const std::vector<WaveformBucket> huge = compute_basic_buckets_from_mono(Floats{3e38f, -3e38f}, 1);
    EXPECT_NEAR(huge[0].peak, 1.0f, 1e-6f);
    EXPECT_NEAR(huge[0].rms, 1.0f, 1e-6f);
}

// The builders a decode feeds block by block give what the whole-sequence
// functions give, to the bit, however the blocks fall; and they refuse to
// finish a sequence of another length than the one they were made for.
TEST(WaveformBuilders, BlocksOfAnySizeGiveTheWholeSequenceResult) {
    Floats tone(50'000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.8f * std::sin(0.013f * static_cast<float>(i));
    // The two non-finite samples lie far apart, so the builders must treat them as silence in
    // different blocks, just as the whole-sequence functions do.
    tone[100] = kNaN;
    tone[20'000] = -kInf;
    Floats huge = tone;
    huge[30'000] = 3e38f;  // its bucket's sums overflow
    // 4001 and 3999 samples lie on either side of the 4000 count, so the second has fewer samples
    // than buckets. The empty sequence never reaches push(), so finish() must give the right
    // result from the constructor arguments alone.
    for (const Floats& samples : {tone, huge, Floats(4001, 0.25f), Floats(3999, 0.25f), Floats{}}) {
        for (std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{4000}}) {
            const std::vector<float> peaks = compute_peaks_from_mono(samples, count);
            const std::vector<WaveformBucket> buckets = compute_basic_buckets_from_mono(samples, count);
            for (std::size_t block : {std::size_t{1}, std::size_t{333}, std::size_t{16384}}) {
                SCOPED_TRACE(::testing::Message()
                             << samples.size() << " samples, " << count << " slots, blocks of " << block);
                // Both builders are told the full length in advance, because where one slot ends
                // and the next begins depends on the length and the count together, not on the
                // blocks.
                PeakEnvelopeBuilder p(samples.size(), count);
                BasicBucketsBuilder b(samples.size(), count);
                for (std::size_t at = 0; at < samples.size(); at += block) {
                    // The last block is cut short so that the pushed total equals the announced
                    // length; finish() refuses otherwise.
                    const auto part = std::span<const float>(samples).subspan(at, std::min(block, samples.size() - at));
                    p.push(part);
                    b.push(part);
                }
                // Read before finish(), which is called on the builder as an rvalue; the second
                // walk below still needs the value.
                const float largest = b.largest();
                EXPECT_EQ(std::move(p).finish(), peaks);
                std::optional<std::vector<WaveformBucket>> streamed = std::move(b).finish();
                if (!streamed) {
                    // Only an overflowing bucket needs the second walk, which
                    // knows the largest magnitude in advance.
                    EXPECT_EQ(largest, 3e38f);
                    BasicBucketsBuilder again(samples.size(), count, largest);
                    again.push(samples);
                    streamed = std::move(again).finish();
                }
                // An empty optional never equals a vector, so this also fails if the second walk
                // gives no result.
                EXPECT_EQ(streamed, buckets);
            }
        }
    }
    // A sequence that turns out longer or shorter than announced.
    PeakEnvelopeBuilder longer(10, 4);
    BasicBucketsBuilder shorter(10, 4);
    // 50,000 samples against 10 announced, and below 9 against 10. Pushing the surplus must do no
    // harm, and the mismatch is reported as an empty result from finish().
    longer.push(tone);
    shorter.push(std::span<const float>(tone).first(9));
    EXPECT_FALSE(std::move(longer).finish());
    EXPECT_FALSE(std::move(shorter).finish());
}

// Sets the six band values alone. The dominant band stays unset, so a test that finds one
// afterwards knows the merge worked it out.
WaveformBucket banded(float sub, float low, float low_mid, float mid, float high, float air) {
    WaveformBucket b;
    b.freq_sub = sub;
    b.freq_low = low;
    b.freq_low_mid = low_mid;
    b.freq_mid = mid;
    b.freq_high = high;
    b.freq_air = air;
    return b;
}

TEST(WaveformBuckets, MergingKeepsExtremesAndAveragesTheRest) {
    WaveformBucket a;
    a.peak = 0.5f;
    a.low = a.mid = a.high = 0.8f;
    a.min = -0.25f;
    a.max = 0.5f;
    a.rms = 0.6f;
    a.abs_avg = 0.25f;
    WaveformBucket b = a;
    b.peak = 0.75f;
    b.low = b.mid = b.high = 1.0f;
    b.min = -0.75f;
    b.max = 0.125f;
    b.rms = 0.8f;
    b.abs_avg = 0.5f;
    const std::vector<WaveformBucket> in = {a, b};
    const std::vector<WaveformBucket> merged = resample_waveform_buckets(in, 1);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].peak, 0.75f);
    EXPECT_EQ(merged[0].min, -0.75f);
    EXPECT_EQ(merged[0].max, 0.5f);
    // low, mid and high are plain means, (0.8 + 1.0) / 2 = 0.9, unlike peak, min and max, which
    // keep the more extreme of the two inputs.
    EXPECT_FLOAT_EQ(merged[0].low, 0.9f);
    // sqrt((0.6² + 0.8²) / 2) = sqrt(0.5), about 0.7071.
    EXPECT_EQ(merged[0].rms, 0.70710677f);  // the root of the mean square, not 0.7
    EXPECT_EQ(merged[0].abs_avg, 0.375f);
    EXPECT_FALSE(merged[0].dominant_band);  // no band values

    // Low and mid tie for the largest sum: the lower band wins.
    const std::vector<WaveformBucket> bands = {banded(0.1f, 1.0f, 0.2f, 0.5f, 0, 0), banded(0, 0, 0.1f, 0.5f, 0.3f, 0)};
    // The sums are low 1.0 + 0 and mid 0.5 + 0.5, both 1.0, with low_mid at 0.3 and the others no
    // higher than that. The merged values are the means, so low and mid both come out as 0.5.
    const std::vector<WaveformBucket> tie = resample_waveform_buckets(bands, 1);
    EXPECT_EQ(tie[0].dominant_band, DominantBand::low);
    EXPECT_EQ(tie[0].freq_low, 0.5f);
    EXPECT_EQ(tie[0].freq_mid, 0.5f);

    // 5 to 2: [0, 2) and [2, 5), the last reaching the end.
    std::vector<WaveformBucket> five(5);
    for (std::size_t i = 0; i < five.size(); ++i) five[i].peak = static_cast<float>(i);
    // Bucket i starts at i * 5 / 2 rounded down, giving the bounds 0, 2 and 5. The peaks equal the
    // indices, so the maxima 1 and 4 show where each range ended.
    const std::vector<WaveformBucket> two = resample_waveform_buckets(five, 2);
    EXPECT_EQ(two[0].peak, 1.0f);
    EXPECT_EQ(two[1].peak, 4.0f);
}

TEST(WaveformBuckets, RepeatingCopiesTheSourceBuckets) {
    std::vector<WaveformBucket> three;
    for (int i = 0; i < 3; ++i) {
        WaveformBucket b = banded(0, 0, 0, static_cast<float>(i), 0, 0);
        b.peak = static_cast<float>(i);
        // The first bucket has this band set although all its band values are 0. Recomputing the
        // band while repeating would lose it, so the comparison below proves a plain copy.
        b.dominant_band = DominantBand::mid;
        three.push_back(b);
    }
    const std::vector<WaveformBucket> six = resample_waveform_buckets(three, 6);
    ASSERT_EQ(six.size(), 6u);
    const int sources[] = {0, 0, 1, 1, 2, 2};
    // Output i comes from source i * 3 / 6 rounded down, so each source appears twice in a row.
    for (std::size_t i = 0; i < six.size(); ++i) EXPECT_EQ(six[i], three[sources[i]]) << i;
    EXPECT_EQ(resample_waveform_buckets(three, 3), three);
    EXPECT_TRUE(resample_waveform_buckets(three, 0).empty());
    EXPECT_TRUE(resample_waveform_buckets(std::vector<WaveformBucket>{}, 4).empty());
}

TEST(WaveformBucketRecord, ReadsTheCacheForm) {
    const WaveformBucket four =
        testing::read_everywhere<WaveformBucket>(R"({"peak":0.5,"low":0.5,"mid":0.5,"high":0.5})");
    WaveformBucket expected;
    expected.peak = expected.low = expected.mid = expected.high = 0.5f;
    EXPECT_EQ(four, expected);
    // A null band reads as no band, and a member the reader does not know is skipped rather than
    // refused.
    EXPECT_EQ(testing::read_everywhere<WaveformBucket>(
                  R"({"peak":0.5,"low":0.5,"mid":0.5,"high":0.5,"dominant_band":null,"newer":[1]})"),
              expected);

    WaveformBucket with_band = expected;
    with_band.dominant_band = DominantBand::low_mid;
    EXPECT_NE(json::to_text(with_band).find(R"("dominant_band": "low_mid")"), std::string::npos);
    // An absent band is left out of the text, not written as null, though null is accepted on
    // reading.
    EXPECT_EQ(json::to_text(expected).find("dominant_band"), std::string::npos);
    testing::expect_round_trip(with_band);
    // Band names must match the written form exactly; another spelling refuses the whole bucket
    // instead of dropping the band.
    testing::expect_refused<WaveformBucket>(R"({"peak":0.5,"low":0.5,"mid":0.5,"high":0.5,"dominant_band":"LowMid"})");

    // A non-finite value is written as null, which does not read back.
    WaveformBucket nan_rms = expected;
    nan_rms.rms = kNaN;
    const std::string text = json::to_text(nan_rms);
    EXPECT_NE(text.find(R"("rms": null)"), std::string::npos) << text;
    EXPECT_FALSE(json::from_text<WaveformBucket>(text));

    // Both peak and high are absent here; the error names peak.
    EXPECT_EQ(testing::read_error<WaveformBucket>(R"({"low":0.5,"mid":0.5})"), "missing field `peak`");
    EXPECT_EQ(testing::read_error<WaveformBucket>(R"({"peak":0.5,"low":0.5,"high":0.5})"), "missing field `mid`");
    // Cache files are read as text, where a repeated member is an error.
    EXPECT_TRUE(testing::text_error<WaveformBucket>(R"({"peak":0.5,"peak":0.5,"low":0.5,"mid":0.5,"high":0.5})")
                    .starts_with("duplicate field `peak`"));
}

TEST(WaveformMetricsRecord, IsWrittenWithEveryMember) {
    WaveformMetrics m;
    m.started_at_ms = 1;
    m.decoded_duration_ms = 2000;
    m.bucket_count = 4000;
    // Members the test did not set are still written, as 0 or false. The 5 comes from the default
    // of analysis_version, so changing that default means changing this text. The names come out
    // in alphabetical order.
    EXPECT_EQ(testing::as_value_text(m),
              R"({"analysis_time_ms":0,"analysis_version":5,"bucket_count":4000,"cache_hit":false,)"
              R"("decoded_duration_ms":2000,"started_at_ms":1,"total_time_ms":0})");
}

}  // namespace
}  // namespace tiberlin::audio
