// The bodies of the beat-grid and first-beat analysis threads: share the
// file's analysis asset with the waveform jobs (the analyser decodes the
// file itself only where there is no analysis service), analyse, and report
// each stage on the job's channel, the result with the file's version read
// as it ends. Never touches the engine.

#include <fmt/format.h>

#include <chrono>
#include <string_view>
#include <variant>

#include "analysis/audio_analysis_service.hpp"
#include "analysis/audio_asset.hpp"
#include "analysis/bpm_analysis.hpp"
#include "analysis/first_beat_alignment.hpp"
#include "audio/waveform.hpp"
#include "core/engine/media/tempo_jobs.hpp"
#include "diagnostics/logging.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

using TempoClock = std::chrono::steady_clock;

// Never destroyed: the job threads may log until the engine joins them.
const diagnostics::Log& tempo_thread_log() {
    static const auto* log = new diagnostics::Log(diagnostics::logger("tiberlin::core::engine"));
    return *log;
}

bool tempo_cancelled(const TempoCancelFlag& flag) { return flag && flag->load(std::memory_order_relaxed); }

// The file's asset: found, or prepared by the shared service; when another
// job is preparing it, this one waits for that one and takes its asset (one
// decode per file). Null without a service; failed with the decode's reason
// (logged with `tag`), or with audio::kDecodeCancelled.
Result<analysis::SharedAsset> tempo_substrate(const std::shared_ptr<analysis::AudioAnalysisService>& service,
                                              const std::string& path, std::string_view tag,
                                              const TempoCancelFlag& cancel) {
    if (!service) return analysis::SharedAsset{};
    for (;;) {
        auto prepared = service->prepare_asset_with_waveform_levels(path, cancel.get());
        if (!prepared) {
            if (prepared.error() != audio::kDecodeCancelled)
                tempo_thread_log()->warn("[{}] asset_prep_failed path={} error={}", tag, path, prepared.error());
            return fail(std::move(prepared.error()));
        }
        if (auto* asset = std::get_if<analysis::SharedAsset>(&*prepared)) return *asset;
        auto key = analysis::AnalysisCacheKey::from_path(path, analysis::kAnalysisSubstrateVersion);
        if (!key) return fail(std::move(key.error()));
        if (!service->wait_until_released(*key, cancel.get())) return fail(std::string(audio::kDecodeCancelled));
    }
}

// The steps both analyses share; `analyse` runs on the asset (null without
// a service), `stage` and `message` are the progress reported after it.
template <class Inputs, class Analyse>
void run_tempo_steps(const Inputs& in, std::string_view tag, const char* stage, const char* message,
                     Analyse&& analyse) {
    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    (void)in.sender.send(TempoJobProgress{"cache_lookup", "Preparing audio…", 0.1f});
    auto substrate = tempo_substrate(in.analysis_service, in.file_path, tag, in.cancel_flag);
    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    if (!substrate)
        return (void)in.sender.send(TempoJobFailed{fmt::format("Failed to decode audio file: {}", substrate.error())});
    const analysis::SharedAsset asset = std::move(*substrate);
    (void)in.sender.send(TempoJobProgress{"onset", "Analyzing onsets…", 0.35f});
    auto outcome = analyse(asset);

    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    (void)in.sender.send(TempoJobProgress{stage, message, 0.75f});
    if (!outcome) return (void)in.sender.send(TempoJobFailed{std::move(outcome.error())});
    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    // With the file's version read here, as the job ends: the tick keeps the
    // suggestion under it and reads no metadata under the lock.
    using Suggestion = std::remove_cvref_t<decltype(*outcome)>;
    (void)in.sender.send(TempoJobDone<Suggestion>{std::move(*outcome), tempo_file_version(in.file_path)});
}

}  // namespace

void run_beat_grid_thread(BeatGridThreadInputs in) {
    const auto start = TempoClock::now();
    run_tempo_steps(in, "bpm-analysis", "bpm", "Detecting BPM…", [&](const analysis::SharedAsset& asset) {
        using analysis::bpm_analysis::AudioBpmAnalyzer;
        auto outcome = asset ? AudioBpmAnalyzer::analyze_from_asset(*asset, in.reference)
                             : AudioBpmAnalyzer::analyze(in.file_path, in.duration_ms, in.reference);
        if (outcome) outcome->total_elapsed_ms = util::ms_between(start, TempoClock::now());
        return outcome;
    });
}

void run_first_beat_thread(FirstBeatThreadInputs in) {
    // The analyser reads the flag itself, so it never sees a null one.
    const TempoCancelFlag flag = in.cancel_flag ? in.cancel_flag : std::make_shared<std::atomic<bool>>(false);
    run_tempo_steps(in, "first-beat", "first_beat", "Suggesting grid start…", [&](const analysis::SharedAsset& asset) {
        using analysis::first_beat_alignment::FirstBeatAnalyzer;
        return asset ? FirstBeatAnalyzer::analyze_from_asset(*asset, flag, in.bpm)
                     : FirstBeatAnalyzer::analyze(in.file_path, flag, in.bpm);
    });
}

}  // namespace tiberlin::core
