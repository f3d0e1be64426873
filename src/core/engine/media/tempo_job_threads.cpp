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

std::string tempo_decode_failure(const std::string& reason) {
    return fmt::format("Failed to decode audio file: {}", reason);
}

template <class Message>
void send_tempo_progress(const util::Sender<Message>& sender, const char* stage, const char* message, float progress) {
    (void)sender.send(TempoJobProgress{stage, message, progress});
}

// The suggestion with the file's version read here, as the job ends: the
// tick keeps it under that version and reads no metadata under the lock.
template <class Message, class Suggestion>
void send_tempo_result(const util::Sender<Message>& sender, Suggestion suggestion, const std::string& path) {
    (void)sender.send(TempoJobDone<Suggestion>{std::move(suggestion), tempo_file_version(path)});
}

}  // namespace

void run_beat_grid_thread(BeatGridThreadInputs in) {
    const auto start = TempoClock::now();
    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    send_tempo_progress(in.sender, "cache_lookup", "Preparing audio…", 0.1f);
    auto substrate = tempo_substrate(in.analysis_service, in.file_path, "bpm-analysis", in.cancel_flag);
    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    if (!substrate) return (void)in.sender.send(TempoJobFailed{tempo_decode_failure(substrate.error())});
    const analysis::SharedAsset asset = std::move(*substrate);
    send_tempo_progress(in.sender, "onset", "Analyzing onsets…", 0.35f);
    using analysis::bpm_analysis::AudioBpmAnalyzer;
    auto outcome = asset ? AudioBpmAnalyzer::analyze_from_asset(*asset, in.reference)
                         : AudioBpmAnalyzer::analyze(in.file_path, in.duration_ms, in.reference);
    const std::uint64_t elapsed = util::ms_between(start, TempoClock::now());

    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    send_tempo_progress(in.sender, "bpm", "Detecting BPM…", 0.75f);
    if (!outcome) return (void)in.sender.send(TempoJobFailed{std::move(outcome.error())});
    outcome->total_elapsed_ms = elapsed;
    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    send_tempo_result(in.sender, std::move(*outcome), in.file_path);
}

void run_first_beat_thread(FirstBeatThreadInputs in) {
    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    send_tempo_progress(in.sender, "cache_lookup", "Preparing audio…", 0.1f);
    auto substrate = tempo_substrate(in.analysis_service, in.file_path, "first-beat", in.cancel_flag);
    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    if (!substrate) return (void)in.sender.send(TempoJobFailed{tempo_decode_failure(substrate.error())});
    const analysis::SharedAsset asset = std::move(*substrate);
    send_tempo_progress(in.sender, "onset", "Analyzing onsets…", 0.35f);
    // The analyser reads the flag itself, so it never sees a null one.
    const TempoCancelFlag flag = in.cancel_flag ? in.cancel_flag : std::make_shared<std::atomic<bool>>(false);
    using analysis::first_beat_alignment::FirstBeatAnalyzer;
    auto outcome = asset ? FirstBeatAnalyzer::analyze_from_asset(*asset, flag, in.bpm)
                         : FirstBeatAnalyzer::analyze(in.file_path, flag, in.bpm);

    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    send_tempo_progress(in.sender, "first_beat", "Suggesting grid start…", 0.75f);
    if (!outcome) return (void)in.sender.send(TempoJobFailed{std::move(outcome.error())});
    if (tempo_cancelled(in.cancel_flag)) return (void)in.sender.send(TempoJobCancelled{});
    send_tempo_result(in.sender, std::move(*outcome), in.file_path);
}

}  // namespace tiberlin::core
