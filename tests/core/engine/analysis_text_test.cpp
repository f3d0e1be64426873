// The audio_analysis_complete event's levels, lanes and onset curve are
// written straight from their buckets; these tests hold that text to the
// bytes the records' own writer gives the whole event.

#include "core/engine/media/analysis_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis/audio_analysis_result.hpp"
#include "analysis/audio_asset.hpp"
#include "analysis/result.hpp"
#include "ipc/types/event.hpp"
#include "support/media_work_view.hpp"

namespace tiberlin::core::testing {
namespace {

// The reference side: the event is built as one record holding the whole result, and the records'
// own writer turns it into a line.
std::string whole_event(const std::optional<std::string>& cue_id, const analysis::AudioAnalysisResult& result) {
    return ipc::to_line(ipc::event_notification(ipc::events::AudioAnalysisComplete{cue_id, "/show/f.wav", result}));
}

// The side under test: the result goes through emitted_analysis first. The path literal must stay
// the same as in whole_event, because the comparisons are of whole lines.
std::string pieced_event(const std::optional<std::string>& cue_id, const analysis::AudioAnalysisResult& result) {
    return ipc::to_line(analysis_complete_notification(cue_id, "/show/f.wav", emitted_analysis(result)));
}

// Two seconds of a stereo sweep with a click train: every level, band and
// onset value comes from the analyses themselves.
analysis::AudioAnalysisAsset analysed_asset() {
    constexpr float kRate = 44100.0f;
    const auto frames = static_cast<std::size_t>(2 * kRate);
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase is 110t + 900t² turns, so the pitch at time t is 110 + 1800t Hz: 110 Hz at the
        // start and 3710 Hz at two seconds.
        const double t = static_cast<double>(i) / kRate;
        const auto tone = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * (110.0 + 900.0 * t) * t));
        // A click of 64 frames every quarter second (11025 frames), eight in all. With the tone at
        // most 0.5, the left channel stays within 0.9.
        const float click = i % 11025 < 64 ? 0.4f : 0.0f;
        samples[2 * i] = tone + click;
        // The right channel is the tone inverted, at a quarter of its size and without clicks, so
        // the two channel lanes differ.
        samples[2 * i + 1] = -0.25f * tone;
    }
    analysis::AudioAnalysisMetadata metadata;
    metadata.file_path = "/show/sweep.wav";
    metadata.file_size = samples.size() * 2;
    metadata.channels = 2;
    metadata.sample_rate = kRate;
    metadata.duration_ms = 2000;
    metadata.analysis_version = analysis::kAnalysisSubstrateVersion;
    return analysis::AudioAnalysisAsset::from_interleaved_samples(std::move(metadata), samples, 2, kRate);
}

TEST(AnalysisText, AnAnalysedFileReadsAsTheWholeEventWould) {
    const analysis::AudioAnalysisAsset asset = analysed_asset();
    // These checks keep the comparison from passing on empty lists, and stop the test before
    // waveform_levels[2] or channel_waveform_levels[1] is indexed out of range.
    ASSERT_EQ(asset.waveform_levels.size(), 3u);
    ASSERT_EQ(asset.frequency_levels.size(), 3u);
    ASSERT_EQ(asset.channel_waveform_levels.size(), 2u);
    ASSERT_TRUE(asset.onset_curve && !asset.onset_curve->values.empty());
    ASSERT_FALSE(asset.waveform_levels[2].buckets.empty());

    analysis::AudioAnalysisResult result =
        analysis::AudioAnalysisResult::from_asset(asset, analysis::result::current_provenance(asset, 0));
    // Quotes and a newline must be escaped in JSON, so the label tests string escaping inside a
    // lane.
    result.channel_waveform_levels[1].label = "Right \"side\"\n";
    const std::string expected = whole_event("c1", result);
    EXPECT_EQ(pieced_event("c1", result), expected);

    // The render of the asset itself, as the waveform job makes it.
    const EmittedAnalysis emitted(render_analysis_text(asset), analysis::result::current_provenance(asset, 0));
    // A fresh result, because the label of the one above was edited and the asset's own was not.
    analysis::AudioAnalysisResult from_asset =
        analysis::AudioAnalysisResult::from_asset(asset, analysis::result::current_provenance(asset, 0));
    EXPECT_EQ(ipc::to_line(analysis_complete_notification(std::nullopt, "/show/f.wav", emitted)),
              whole_event(std::nullopt, from_asset));
}

TEST(AnalysisText, UnusualNumbersReadAsTheWholeEventWould) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Both zeros, values around 1e-5, the ends of the float range, integers at 2^24, and
    // infinities and NaN, for which JSON has no number.
    const std::vector<float> values{0.0f,
                                    -0.0f,
                                    1.0f,
                                    -1.0f,
                                    0.5f,
                                    0.1f,
                                    1.0f / 3.0f,
                                    -0.70625f,
                                    1e-5f,
                                    9.99999e-6f,
                                    1e-7f,
                                    std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::min(),
                                    std::numeric_limits<float>::max(),
                                    16777216.0f,
                                    16777215.0f,
                                    1e16f,
                                    123456.789f,
                                    kInf,
                                    -kInf,
                                    std::nanf("")};
    analysis::AudioAnalysisResult result;
    analysis::WaveformLevel level;
    level.level = 2;
    level.bucket_size_samples = 221;
    analysis::FrequencyBandLevel bands;
    bands.level = 255;
    // Too large for a double to hold exactly, so a detour through floating point would change its
    // digits.
    bands.bucket_size_samples = std::numeric_limits<std::uint64_t>::max();
    analysis::OnsetStrengthCurve curve;
    curve.frame_rate_hz = 86.1328125f;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        // Pairs each value with the one seven places on, wrapping round: with 21 values, index 20
        // pairs with index 6.
        const float w = values[(i + 7) % values.size()];
        // Counting down from the maximum keeps start + 1 from wrapping: i = 1 gives an end of
        // exactly the maximum.
        const std::uint64_t start = i == 0 ? 0 : std::numeric_limits<std::uint64_t>::max() - i;
        level.buckets.push_back({start, start + 1, v, w, std::fabs(v), -w, v});
        analysis::FrequencyBandBucket band;
        band.start_sample = start;
        // From i = 1 on the end lies before the start; the text must carry the numbers as they
        // stand.
        band.end_sample = i;
        band.sub = v;
        band.low = w;
        band.low_mid = -v;
        band.mid = 0.25f * w;
        band.high = v * 1e-3f;
        // Scaling adds values the list lacks, and the largest float overflows to infinity here.
        band.air = w * 3.0f;
        band.dominant_band = static_cast<analysis::FrequencyBand>(i % 6);
        bands.buckets.push_back(band);
        curve.values.push_back(v);
    }
    // Peaks that are the magnitude of the highest or of the lowest value, as
    // the levels make them, beside the ones above that are neither.
    analysis::WaveformLevel extremes;
    extremes.bucket_size_samples = 6615;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        const float w = values[(i + 3) % values.size()];
        // The last field is the magnitude of the third here, of the fourth in the next bucket and
        // of both in the last. For -0.0f it is 0.0f, equal in comparison though the sign differs.
        extremes.buckets.push_back({i, i + 1, v, w, 0.5f, 0.25f, std::fabs(v)});
        extremes.buckets.push_back({i, i + 1, -w, v, 0.5f, 0.25f, std::fabs(v)});
        extremes.buckets.push_back({i, i + 1, -v, -v, 0.5f, 0.25f, std::fabs(-v)});
    }
    // The level without buckets stands between two full ones, so separators around an empty list
    // are compared too.
    result.waveform_levels = {level, analysis::WaveformLevel{}, extremes};
    result.frequency_levels = {bands};
    // One lane has no label; the other has levels missing, an index unlike its position, and a
    // label with a non-ASCII letter, a backslash and a control character.
    result.channel_waveform_levels = {analysis::ChannelWaveformLane{0, std::nullopt, {level}},
                                      analysis::ChannelWaveformLane{7, "\xc3\xa9 \\ \x01", {}}};
    result.onset_curve = curve;
    EXPECT_EQ(pieced_event("c2", result), whole_event("c2", result));

    analysis::AudioAnalysisResult empty_curve;
    // A curve that is present but has no values, unlike a result with no curve at all.
    empty_curve.onset_curve = analysis::OnsetStrengthCurve{};
    empty_curve.frequency_levels = {analysis::FrequencyBandLevel{}};
    EXPECT_EQ(pieced_event(std::nullopt, empty_curve), whole_event(std::nullopt, empty_curve));
}

}  // namespace
}  // namespace tiberlin::core::testing
