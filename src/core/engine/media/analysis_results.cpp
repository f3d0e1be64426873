// The analysis result of a file as the front end hears of it: built from the
// memory-cached asset when a waveform job delivers, kept per file, and sent
// again with the beat-grid and first-beat suggestions as they arrive. Only
// results of the file's current version are ever sent or enriched.

#include <algorithm>
#include <unordered_set>

#include "analysis/audio_analysis_service.hpp"
#include "analysis/audio_asset.hpp"
#include "analysis/result.hpp"
#include "core/engine/components.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/tempo_jobs.hpp"
#include "ipc/types/event.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::core {

namespace {

// Past this many files in any of the per-file maps, entries of files no cue
// uses any more are dropped from all three.
constexpr std::size_t kAnalysisResultsTrimAt = 256;

template <class Stored>
bool stored_is_current(const Stored& stored, const std::optional<TempoFileVersion>& version) {
    return version && version->size == stored.file_size && version->modified_ms == stored.file_modified_ms;
}

void trim_analysis_results(Engine& engine) {
    TempoAnalysisJobs& t = *engine.media().tempo;
    if (t.emitted_analysis.size() <= kAnalysisResultsTrimAt && t.beat_grid_results.size() <= kAnalysisResultsTrimAt &&
        t.first_beat_results.size() <= kAnalysisResultsTrimAt)
        return;
    std::unordered_set<std::string> used;
    for (const cue::Cue& cue : engine.show().cue_list.cues())
        if (cue.file_path) used.insert(*cue.file_path);
    auto unused = [&](const auto& entry) { return !used.contains(entry.first); };
    std::erase_if(t.emitted_analysis, unused);
    std::erase_if(t.beat_grid_results, unused);
    std::erase_if(t.first_beat_results, unused);
}

}  // namespace

std::optional<TempoFileVersion> tempo_file_version(const std::string& path) {
    const auto stamp = util::file_stamp(path);
    if (!stamp) return std::nullopt;
    return TempoFileVersion{stamp->size, util::epoch_millis(stamp->modified_seconds, stamp->modified_nanos).value_or(0)};
}

void clear_analysis_results(Engine& engine) {
    TempoAnalysisJobs& t = *engine.media().tempo;
    t.emitted_analysis.clear();
    t.beat_grid_results.clear();
    t.first_beat_results.clear();
}

void Engine::emit_audio_analysis_complete_for_file(const std::string& path, std::uint64_t elapsed_ms) {
    const auto& service = media().analysis_service;
    if (!service) return;
    const auto key = analysis::AnalysisCacheKey::from_path(path, analysis::kAnalysisSubstrateVersion);
    if (!key) return;
    const analysis::SharedAsset asset = service->get_cached(*key);
    if (!asset) return;
    analysis::AudioAnalysisResult result =
        analysis::AudioAnalysisResult::from_asset(*asset, analysis::result::current_provenance(*asset, elapsed_ms));
    attach_known_analysis_results(result, path);
    media().tempo->emitted_analysis.insert_or_assign(path, result);
    trim_analysis_results(*this);
    emit_event(ipc::events::AudioAnalysisComplete{std::nullopt, path, std::move(result)});
}

void Engine::attach_known_analysis_results(analysis::AudioAnalysisResult& result, const std::string& path) const {
    const TempoAnalysisJobs& t = *media().tempo;
    const auto beat_grid = t.beat_grid_results.find(path);
    const auto first_beat = t.first_beat_results.find(path);
    if (beat_grid == t.beat_grid_results.end() && first_beat == t.first_beat_results.end()) return;
    const auto version = tempo_file_version(path);
    if (beat_grid != t.beat_grid_results.end() && stored_is_current(beat_grid->second, version))
        result.beat_grid = beat_grid->second.suggestion;
    if (first_beat != t.first_beat_results.end() && stored_is_current(first_beat->second, version))
        result.first_beat = first_beat->second.suggestion;
}

void Engine::try_re_emit_enriched_analysis(const std::string& path, const std::optional<std::string>& cue_id) {
    auto& emitted = media().tempo->emitted_analysis;
    const auto it = emitted.find(path);
    if (it == emitted.end()) return;
    const auto version = tempo_file_version(path);
    const analysis::AudioAnalysisMetadata& metadata = it->second.metadata;
    if (!version || version->size != metadata.file_size || version->modified_ms != metadata.file_modified_ms) {
        engine_log()->info("[analysis] stale substrate removed for path={}", path);
        emitted.erase(it);
        return;
    }
    analysis::AudioAnalysisResult result = it->second;
    attach_known_analysis_results(result, path);
    it->second = result;
    emit_event(ipc::events::AudioAnalysisComplete{cue_id, path, std::move(result)});
}

}  // namespace tiberlin::core
