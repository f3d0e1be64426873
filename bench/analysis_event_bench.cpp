// The audio_analysis_complete event of a 5-minute 44.1 kHz stereo file
// (an analysis asset built from a synthetic tone at start-up, ~26 MB of
// text): what the engine lock held before (rendering the whole event when
// the tick took a waveform job's result in), what it holds now (joining
// the pieces the job's thread rendered with the small members of the
// moment), and the job thread's own render. Bytes/s are of the event text.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "analysis/audio_asset.hpp"
#include "analysis/result.hpp"
#include "core/engine/media/analysis_text.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {
namespace {

const analysis::AudioAnalysisAsset& five_minute_asset() {
    static const analysis::AudioAnalysisAsset asset = [] {
        constexpr float kRate = 44100.0f;
        const std::size_t frames = static_cast<std::size_t>(kRate) * 300;
        std::vector<float> samples(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const float v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * (220.0 + 40.0 * t) * t));
            samples[2 * i] = v;
            samples[2 * i + 1] = 0.5f * v;
        }
        analysis::AudioAnalysisMetadata metadata;
        metadata.file_path = "/show/five-minutes.wav";
        metadata.file_size = samples.size() * 2;
        metadata.channels = 2;
        metadata.sample_rate = kRate;
        metadata.duration_ms = 300'000;
        metadata.analysis_version = analysis::kAnalysisSubstrateVersion;
        return analysis::AudioAnalysisAsset::from_interleaved_samples(std::move(metadata), samples, 2, kRate);
    }();
    return asset;
}

std::size_t event_bytes() {
    const auto& asset = five_minute_asset();
    const EmittedAnalysis emitted(render_analysis_text(asset), analysis::result::current_provenance(asset, 0));
    return analysis_complete_notification(std::nullopt, asset.metadata.file_path, emitted).params_json->size();
}

void BM_AnalysisEventFormerlyUnderLock(benchmark::State& state) {
    const auto& asset = five_minute_asset();
    for (auto _ : state) {
        auto result = analysis::AudioAnalysisResult::from_asset(asset, analysis::result::current_provenance(asset, 0));
        auto note = ipc::event_notification(
            ipc::events::AudioAnalysisComplete{std::nullopt, asset.metadata.file_path, std::move(result)});
        benchmark::DoNotOptimize(note);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * event_bytes()));
}
BENCHMARK(BM_AnalysisEventFormerlyUnderLock)->Unit(benchmark::kMillisecond);

void BM_AnalysisEventUnderLock(benchmark::State& state) {
    const auto& asset = five_minute_asset();
    const auto text = render_analysis_text(asset);
    for (auto _ : state) {
        const EmittedAnalysis emitted(text, analysis::result::current_provenance(asset, 0));
        auto note = analysis_complete_notification(std::nullopt, asset.metadata.file_path, emitted);
        benchmark::DoNotOptimize(note);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * event_bytes()));
}
BENCHMARK(BM_AnalysisEventUnderLock)->Unit(benchmark::kMicrosecond);

void BM_AnalysisTextOnTheJobThread(benchmark::State& state) {
    const auto& asset = five_minute_asset();
    for (auto _ : state) benchmark::DoNotOptimize(render_analysis_text(asset));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * event_bytes()));
}
BENCHMARK(BM_AnalysisTextOnTheJobThread)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tiberlin::core
