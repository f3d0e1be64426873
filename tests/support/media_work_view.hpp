#pragma once
// Inside access to the media work for the tests that must see what no
// operation shows: the waveform jobs running and waiting, a memory-cache
// entry, a decode-failure record, the preloads in flight, the thread seams,
// and the beat-grid and first-beat jobs, requests and stored results.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/media/analysis_text.hpp"
#include "core/engine/media/media_work.hpp"

namespace tiberlin::core {

struct MediaWorkTestView {
    // ---- Waveforms ----------------------------------------------------------

    // The files of the jobs running (or ending), in start order.
    static std::vector<std::string> job_paths(const MediaWork& media) {
        std::vector<std::string> out;
        for (const PendingWaveform& job : media.pending_waveforms_) out.push_back(job.file_path);
        return out;
    }
    // The requests waiting for a slot, in order.
    static const std::deque<std::string>& waiting_paths(const MediaWork& media) { return media.deferred_waveforms_; }
    static CancelFlag job_cancel_flag(const MediaWork& media, std::size_t index) {
        return media.pending_waveforms_.at(index).cancel_flag;
    }
    // The tick then reads what the test sends in place of the job's thread.
    static void replace_job_receiver(MediaWork& media, std::size_t index, util::Receiver<WaveformJobResult> receiver) {
        media.pending_waveforms_.at(index).receiver = std::move(receiver);
    }
    // Starts the threads of the waveform jobs and of the analysis renders;
    // empty: threads the media work owns.
    static WaveformThreadStart& waveform_thread_start(MediaWork& media) { return media.waveform_thread_start_; }

    // The file's memory-cache entry, made when missing.
    static CachedWaveform& cache_entry(MediaWork& media, const std::string& path) {
        return media.waveform_cache_[path];
    }
    static const CachedWaveform& cached_at(const MediaWork& media, const std::string& path) {
        return media.waveform_cache_.at(path);
    }
    static std::size_t cached_count(const MediaWork& media) { return media.waveform_cache_.size(); }
    // Kept to be freed once the engine lock is let go, as the intake keeps
    // what it lets go of.
    static void release_later(MediaWork& media, std::shared_ptr<const void> gone) {
        media.released_.push_back(std::move(gone));
    }
    static void cache_clear(MediaWork& media) { media.waveform_cache_.clear(); }
    static void cache_drop(MediaWork& media, const std::string& path) { media.waveform_cache_.erase(path); }
    static const FailedMediaFile* failure_record(const MediaWork& media, const std::string& path) {
        const auto found = media.failed_media_.find(path);
        return found == media.failed_media_.end() ? nullptr : &found->second;
    }
    // The decode-failure records by path, to set a failure up.
    static std::unordered_map<std::string, FailedMediaFile>& failures(MediaWork& media) { return media.failed_media_; }
    static bool has_disk_cache_writer(const MediaWork& media) { return media.waveform_disk_cache_.has_value(); }
    // Threads of the media work's registry not yet joined (the disk-cache
    // writers among them).
    static std::size_t registry_threads(const MediaWork& media) { return registry_size(media.jobs_); }
    // Threads of a registry not yet joined (finished or running); the
    // starter is not one.
    static std::size_t registry_size(const MediaJobRegistry& jobs) {
        std::lock_guard lock(jobs.mutex_);
        return jobs.entries_.size();
    }
    static MediaJobRegistry& registry(MediaWork& media) { return media.jobs_; }
    // Makes the registry's threads from now on (empty: std::thread); set
    // while no job is being started.
    static MediaJobRegistry::ThreadStart& registry_thread_start(MediaWork& media) { return media.jobs_.thread_start_; }

    // ---- Preloads -----------------------------------------------------------

    // The preloads in flight, to set up one whose result was sent and not
    // yet taken in.
    static std::vector<PendingAudioPreload>& preloads(MediaWork& media) { return media.pending_preloads_; }
    static std::vector<std::string> preload_paths(const MediaWork& media) {
        std::vector<std::string> out;
        for (const PendingAudioPreload& preload : media.pending_preloads_) out.push_back(preload.path);
        return out;
    }

    // ---- Beat-grid and first-beat analyses -----------------------------------

    static TempoThreadStart& tempo_thread_start(MediaWork& media) { return media.tempo_->thread_start; }
    static std::vector<std::string> beat_grid_job_cues(const MediaWork& media) {
        std::vector<std::string> out;
        for (const PendingBeatGridJob& job : media.tempo_->pending_beat_grid_jobs) out.push_back(job.cue_id);
        return out;
    }
    static std::vector<std::string> first_beat_job_cues(const MediaWork& media) {
        std::vector<std::string> out;
        for (const PendingFirstBeatJob& job : media.tempo_->pending_first_beat_jobs) out.push_back(job.cue_id);
        return out;
    }
    static TempoCancelFlag beat_grid_cancel_flag(const MediaWork& media, std::size_t index) {
        return media.tempo_->pending_beat_grid_jobs.at(index).cancel_flag;
    }
    static std::vector<DeferredBeatGridJob>& waiting_beat_grids(MediaWork& media) {
        return media.deferred_beat_grid_jobs_;
    }
    static std::vector<DeferredFirstBeatJob>& waiting_first_beats(MediaWork& media) {
        return media.deferred_first_beat_jobs_;
    }
    static std::uint64_t advisory_generation(const MediaWork& media) { return media.advisory_generation_; }

    // The stored results by file path.
    static std::unordered_map<std::string, StoredBeatGrid>& beat_grid_results(MediaWork& media) {
        return media.tempo_->beat_grid_results;
    }
    static std::unordered_map<std::string, StoredFirstBeat>& first_beat_results(MediaWork& media) {
        return media.tempo_->first_beat_results;
    }
    static std::unordered_map<std::string, EmittedAnalysis>& sent_analyses(MediaWork& media) {
        return media.tempo_->emitted_analysis;
    }
};

// A whole result as the engine keeps it once sent (the engine itself renders
// from the asset and adds what it knows).
inline EmittedAnalysis emitted_analysis(const analysis::AudioAnalysisResult& result) {
    EmittedAnalysis emitted(render_analysis_text(result), result.provenance);
    emitted.beat_grid = result.beat_grid;
    emitted.first_beat = result.first_beat;
    return emitted;
}

}  // namespace tiberlin::core
