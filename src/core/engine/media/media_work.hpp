#pragma once
// Media around the cues: readiness gates, audio preloads, the waveform
// cache and the analysis jobs waiting for a slot.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/engine/media/analysis_jobs.hpp"
#include "core/engine/media/job_registry.hpp"
#include "core/engine/media/preload.hpp"
#include "audio/waveform_disk_cache.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/media/waveform_jobs.hpp"
#include "cue/id.hpp"

namespace tiberlin::analysis {
class AudioAnalysisService;
}

namespace tiberlin::core {

struct TempoAnalysisJobs;  // core/engine/media/tempo_jobs.hpp

struct MediaWork {
    MediaWork();
    MediaWork(const MediaWork&) = delete;
    MediaWork& operator=(const MediaWork&) = delete;
    // Cancels every job, lets the disk-cache writer finish its queue, and
    // joins every thread: none runs on while the process ends.
    ~MediaWork();

    // What a new or loaded show forgets here: the waveforms of the old
    // show's files and the media loads its cues waited for. Decode failures
    // are kept: the file is the same.
    void reset_for_new_show();

    // Asks for the file's waveform once a job slot is free: the tick starts
    // the waiting requests in order. A path waiting already waits once.
    void queue_waveform(const std::string& path);
    // Requests waiting for a job slot.
    std::size_t waveforms_waiting() const { return deferred_waveforms.size(); }

    // Declared first, so it is the last to go: every thread it owns is
    // joined before the caches and channels they use.
    MediaJobRegistry jobs;
    std::unordered_set<cue::CueId> media_load_pending;
    std::unordered_set<cue::CueId> media_loaded_cue_ids;
    std::vector<PendingAudioPreload> pending_preloads;

    std::unordered_map<std::string, CachedWaveform> waveform_cache;  // by file path
    std::vector<PendingWaveform> pending_waveforms;  // in start order
    // By file path: the versions whose decode failed (kept across projects:
    // the file is the same).
    std::unordered_map<std::string, FailedMediaFile> failed_media;
    // Absent when its thread could not start: disk saves are skipped.
    std::optional<audio::WaveformDiskCacheWorker> waveform_disk_cache;
    // The "waveforms" folder the writer and the jobs use; none: no disk cache.
    std::optional<std::filesystem::path> waveform_cache_dir;
    // Shared with every analysis thread; never replaced.
    std::shared_ptr<analysis::AudioAnalysisService> analysis_service;
    WaveformThreadStart waveform_thread_start;  // empty: a thread owned by `jobs`
    std::deque<std::string> deferred_waveforms;
    // The paths of deferred_waveforms, to refuse a second request at once.
    std::unordered_set<std::string> deferred_waveform_paths;
    std::vector<DeferredBeatGridJob> deferred_beat_grid_jobs;
    std::vector<DeferredFirstBeatJob> deferred_first_beat_jobs;
    std::uint64_t advisory_generation = 0;
    // Beat-grid and first-beat jobs and the per-file analysis results.
    std::unique_ptr<TempoAnalysisJobs> tempo;
    bool analysis_throttled = false;
};

}  // namespace tiberlin::core
