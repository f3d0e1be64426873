// The analysis result of a file as the front end hears of it: built from the
// memory-cached asset when a waveform job delivers, kept per file, and sent
// again with the beat-grid and first-beat suggestions as they arrive. Only
// results of the file's current version are ever sent or enriched.

#include <algorithm>
#include <unordered_set>

#include "analysis/audio_analysis_result.hpp"
#include "analysis/audio_analysis_service.hpp"
#include "analysis/audio_asset.hpp"
#include "analysis/beat_grid_suggestion.hpp"
#include "analysis/first_beat_suggestion.hpp"
#include "analysis/result.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/media/analysis_text.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/tempo_jobs.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::core {

namespace {

// Past this many files in any of the per-file maps, entries of files no cue
// uses any more are dropped from all three.
constexpr std::size_t kAnalysisResultsTrimAt = 256;

}  // namespace

std::optional<TempoFileVersion> tempo_file_version(const std::string& path) {
    return tempo_file_version(file_version(path));
}

std::optional<TempoFileVersion> tempo_file_version(const std::optional<util::FileStamp>& stamp) {
    if (!stamp) return std::nullopt;
    return TempoFileVersion{stamp->size,
                            util::epoch_millis(stamp->modified_seconds, stamp->modified_nanos).value_or(0)};
}

void MediaWork::trim_analysis_results(const cue::CueRecords& cues) {
    TempoAnalysisJobs& t = *tempo_;
    const auto largest_results = [&t] {
        return std::max({t.emitted_analysis.size(), t.beat_grid_results.size(), t.first_beat_results.size()});
    };
    if (largest_results() <= t.trim_results_at) return;
    std::unordered_set<std::string> used;
    for (const cue::Cue& cue : cues)
        if (cue.file_path) used.insert(*cue.file_path);
    auto unused = [&](const auto& entry) { return !used.contains(entry.first); };
    std::erase_if(t.emitted_analysis, unused);
    std::erase_if(t.beat_grid_results, unused);
    std::erase_if(t.first_beat_results, unused);
    // A show using more files than the limit looks at its list again only
    // once the maps have doubled, not at every result.
    t.trim_results_at = std::max(kAnalysisResultsTrimAt, 2 * largest_results());
}

std::shared_ptr<const void> MediaWork::take_analysis_results() {
    struct Taken {
        std::unordered_map<std::string, EmittedAnalysis> emitted;
        std::unordered_map<std::string, StoredBeatGrid> beat_grids;
        std::unordered_map<std::string, StoredFirstBeat> first_beats;
    };
    TempoAnalysisJobs& t = *tempo_;
    auto taken = std::make_shared<Taken>();
    taken->emitted.swap(t.emitted_analysis);
    taken->beat_grids.swap(t.beat_grid_results);
    taken->first_beats.swap(t.first_beat_results);
    t.trim_results_at = kAnalysisResultsTrimAt;
    return taken;
}

std::shared_ptr<const AnalysisText> MediaWork::sent_analysis_text(const std::string& path) const {
    const auto stored = tempo_->emitted_analysis.find(path);
    return stored == tempo_->emitted_analysis.end() ? nullptr : stored->second.text;
}

void MediaWork::remember_sent_analysis(const std::string& path, const EmittedAnalysis& analysis,
                                       const cue::CueRecords& cues) {
    tempo_->emitted_analysis.insert_or_assign(path, analysis);
    trim_analysis_results(cues);
}

void MediaWork::attach_known_suggestions(std::optional<analysis::BeatGridSuggestion>& beat_grid_out,
                                         std::optional<analysis::FirstBeatSuggestion>& first_beat_out,
                                         const std::string& path, const std::optional<TempoFileVersion>* seen) const {
    const TempoAnalysisJobs& t = *tempo_;
    const auto beat_grid = t.beat_grid_results.find(path);
    const auto first_beat = t.first_beat_results.find(path);
    if (beat_grid == t.beat_grid_results.end() && first_beat == t.first_beat_results.end()) return;
    const auto version = seen ? *seen : tempo_file_version(path);
    if (beat_grid != t.beat_grid_results.end() && stored_is_current(beat_grid->second, version))
        beat_grid_out = beat_grid->second.suggestion;
    if (first_beat != t.first_beat_results.end() && stored_is_current(first_beat->second, version))
        first_beat_out = first_beat->second.suggestion;
}

const EmittedAnalysis* MediaWork::refresh_sent_analysis(const std::string& path,
                                                        const std::optional<TempoFileVersion>* seen) {
    auto& emitted = tempo_->emitted_analysis;
    const auto it = emitted.find(path);
    if (it == emitted.end()) return nullptr;
    const auto version = seen ? *seen : tempo_file_version(path);
    const AnalysisText& text = *it->second.text;
    if (!stored_is_current(text, version)) {
        core::log_after_unlock(*this, diagnostics::LogLevel::info, "[analysis] stale substrate removed for path={}",
                               path);
        emitted.erase(it);
        return nullptr;
    }
    attach_known_suggestions(it->second.beat_grid, it->second.first_beat, path, &version);
    return &it->second;
}

void Engine::emit_audio_analysis_complete_for_file(const std::string& path, std::uint64_t elapsed_ms,
                                                   std::shared_ptr<const AnalysisText> rendered, bool may_render,
                                                   analysis::SharedAsset asset,
                                                   const std::optional<TempoFileVersion>* seen) {
    const auto& service = media().analysis_service();
    if (!service) return;
    // Looked at once, here, only when no job read it.
    std::optional<TempoFileVersion> looked;
    if (!seen) {
        looked = tempo_file_version(path);
        seen = &looked;
    }
    if (!asset) {
        if (!*seen) return;
        // The key the file's metadata gives (a path that is no valid text
        // has none: never cached, it finds nothing).
        analysis::AnalysisCacheKey key;
        key.file_path = path;
        key.file_size = (*seen)->size;
        key.file_modified_ms = (*seen)->modified_ms;
        key.analysis_version = analysis::kAnalysisSubstrateVersion;
        asset = service->get_cached_without_waiting(key);
    }
    if (!asset) return;
    const analysis::AnalysisProvenance provenance = analysis::result::current_provenance(*asset, elapsed_ms);
    const std::string id = analysis::result::compute_analysis_id(
        asset->metadata, asset->generated_at_ms, provenance.result_version, provenance.substrate_version);
    // The text the job rendered, or the one last sent for the file, serves
    // when it was rendered from this asset; a result no job rendered is
    // rendered on a job thread and sent by a later tick.
    if (!rendered || rendered->analysis_id != id) {
        std::shared_ptr<const AnalysisText> sent = media().sent_analysis_text(path);
        if (sent && sent->analysis_id == id) {
            rendered = std::move(sent);
        } else {
            if (may_render) media().render_analysis_later(path, elapsed_ms, std::move(asset));
            return;
        }
    }
    EmittedAnalysis analysis(std::move(rendered), provenance);
    media().attach_known_suggestions(analysis.beat_grid, analysis.first_beat, path, seen);
    media().remember_sent_analysis(path, analysis, show().cue_list().cues());
    publication().raise(analysis_complete_notification(std::nullopt, path, analysis));
}

void Engine::try_re_emit_enriched_analysis(const std::string& path, const std::optional<std::string>& cue_id,
                                           const std::optional<TempoFileVersion>* seen) {
    if (const EmittedAnalysis* analysis = media().refresh_sent_analysis(path, seen))
        publication().raise(analysis_complete_notification(cue_id, path, *analysis));
}

}  // namespace tiberlin::core
