#pragma once
// Media around the cues: the front end's visual media loads, audio
// preloads, the waveform jobs and their cache, and the beat-grid and
// first-beat analyses with the per-file analysis results. Every background
// thread of these is owned here; the tick takes in what they sent.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "audio/waveform_disk_cache.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/analysis_jobs.hpp"
#include "core/engine/media/job_registry.hpp"
#include "core/engine/media/kept_readiness.hpp"
#include "core/engine/media/preload.hpp"
#include "core/engine/media/tempo_jobs.hpp"
#include "core/engine/media/visual_media_loads.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/media/waveform_jobs.hpp"
#include "cue/id.hpp"
#include "diagnostics/logging.hpp"

namespace tiberlin::analysis {
class AudioAnalysisService;
}
namespace tiberlin::cue {
class CueRecords;
}

namespace tiberlin::core {

struct EmittedAnalysis;  // core/engine/media/analysis_text.hpp
struct MediaWorkTestView;

class MediaWork {
public:
    MediaWork();
    MediaWork(const MediaWork&) = delete;
    MediaWork& operator=(const MediaWork&) = delete;
    // Cancels every job, lets the disk-cache writer finish its queue, and
    // joins every thread (see stop_jobs).
    ~MediaWork();

    // ---- Life of the engine and of a show ---------------------------------

    // The analysis service shared by the analysis threads, and the first
    // waveform disk-cache writer, over the cache folder (none: neither has
    // a disk cache).
    void start_caches(const std::optional<std::filesystem::path>& cache_root);
    // What a new or loaded show forgets here: the waveforms of the old
    // show's files, the media loads its cues waited for and the per-file
    // analysis results (with those still being rendered); the disk-cache
    // writer starts afresh. Decode failures are kept: the file is the same.
    // Beat-grid and first-beat requests belong to the operator and run on.
    // The old waveforms and results are handed back to be freed by the
    // caller (later, away from the engine lock). `writer`, when given, is the
    // new writer (or the failure to start it), started ahead with
    // disk_cache_writer_start.
    std::shared_ptr<const void> reset_for_new_show(
        std::shared_ptr<Result<audio::WaveformDiskCacheWorker>> writer = nullptr);
    // Starts a disk-cache writer for the next show on a thread of this
    // work's registry. It reads nothing that changes after start_caches, and
    // the registry has a lock of its own: callable without the engine lock,
    // while this work lives. Dropping the writer unused ends its thread.
    std::function<Result<audio::WaveformDiskCacheWorker>()> disk_cache_writer_start();
    // Stops the disk-cache writer (after its queue), cancels and joins every
    // media job thread and every playback stream's decode thread: for the
    // engine's way out. A thread still in a read after a bounded wait
    // is left to the process's late threads, holding only what it owns.
    // Work goes on afterwards, without disk-cache saves.
    void stop_jobs();
    // The threads whose jobs have returned are taken out of the registry,
    // to be joined once the engine lock is let go (take_released); never
    // waits on a running one.
    void reap_finished_jobs() {
        if (std::shared_ptr<const void> finished = jobs_.take_finished()) released_.push_back(std::move(finished));
    }
    // While it lives, the jobs queued and the joins asked for wait to be
    // started: held by the tick while it has the engine lock.
    std::shared_ptr<const void> hold_job_starts() { return jobs_.hold_wakes(); }
    // What the intake let go of: lists the jobs made, on their own threads'
    // memory pools, which the pool's thread may hold locked while it waits
    // to run; and the disk-cache writer's wake-ups for what it was sent. The
    // tick frees them (and so wakes the writer) once the engine lock is
    // released.
    std::vector<std::shared_ptr<const void>> take_released() { return std::exchange(released_, {}); }
    // The preloads dropped with their results unread, for the joiner: a
    // result may hold a video's sound worker, whose going joins its thread.
    std::vector<std::shared_ptr<const void>> take_joins() { return std::exchange(joins_, {}); }
    // A line of the engine's log the tick writes once the engine lock is
    // released: the log's sink has a lock of its own, which the job threads
    // take too. Past a bound (an engine driven without the tick thread) the
    // lines waiting are written at once.
    using LogLine = std::pair<diagnostics::LogLevel, std::string>;
    void log_after_unlock(diagnostics::LogLevel level, std::string text);
    std::vector<LogLine> take_log_lines() { return std::exchange(log_lines_, {}); }

    // ---- The front end's visual media loads -------------------------------

    VisualMediaLoads& visual_loads() { return visual_loads_; }
    const VisualMediaLoads& visual_loads() const { return visual_loads_; }

    // ---- Audio preloads of the armed cue's file ---------------------------

    bool preload_in_flight(const std::string& path) const;
    // Whether a preload in flight prepares the streams of this start, and
    // of these members started with it.
    bool start_in_flight(const ArmedStart& start, const std::vector<ArmedMember>& members = {}) const;
    // Whether a preload in flight for the cues timecode fires next makes
    // exactly this start.
    bool timecode_start_in_flight(const ArmedMember& start) const;
    bool has_preloads_in_flight() const { return !pending_preloads_.empty(); }
    // Opens the file on a preload thread, and prepares the streams the job
    // asks for; the tick takes its result.
    void start_preload(AudioPreloadJob job);
    // Makes on a preload thread the starts of cues timecode fires next.
    void start_timecode_preload(std::vector<ArmedMember> starts);
    // Preloads in flight are forgotten: their threads finish unobserved, and
    // what they sent goes with the joiner (take_joins).
    void drop_preloads();
    void drop_preloads_of(const std::string& path);
    struct OpenedPreload {
        std::string path;
        AudioPreloaded preloaded;
        bool for_timecode = false;
    };
    struct PreloadResults {
        std::vector<OpenedPreload> opened;
        std::size_t failed = 0;  // logged here
        // The starts asked of the failed preloads for the cues timecode
        // fires next.
        std::vector<ArmedMember> timecode_failed;
    };
    // What the preload threads have sent; a thread gone without a result,
    // or one that found no file, leaves nothing.
    PreloadResults take_preload_results();

    // ---- Waveforms ----------------------------------------------------------

    enum class WaveformAsk {
        cached,         // the memory cache holds the file's current waveform
        known_failure,  // this version of the file failed to decode
        in_hand,        // a job of the file runs or waits already
        started,
        queued,  // waits for a slot (or for a cancelled job of the file to end)
    };
    // Asks for the file's waveform: a job starts when fewer than `cap` run.
    WaveformAsk ask_for_waveform(const std::string& path, std::size_t cap);
    // Asks for the file's waveform once a job slot is free: the tick starts
    // the waiting requests in order. A path waiting already waits once.
    void queue_waveform(const std::string& path);
    // Requests waiting for a job slot.
    std::size_t waveforms_waiting() const { return deferred_waveforms_.size(); }
    // The file's running job stops, its waiting request goes.
    void cancel_waveform(const std::string& path);
    // Forgets every running job (its cancel flag set, its messages never
    // read) and every waiting request, and what those jobs had not finished,
    // with the readiness changes of their results not applied yet.
    void drop_waveform_jobs();
    enum class WaveformJobState {
        none,
        running,
        waiting,
        ending,  // only a cancelled job of the file, still ending
    };
    WaveformJobState waveform_job_state(const std::string& path) const;
    // Jobs running or ending, whose messages the tick still reads.
    std::size_t waveform_job_count() const { return pending_waveforms_.size(); }
    // The last intake stopped at its bound with jobs not yet read, or found
    // a job busy queueing, or kept readiness changes for the next passes:
    // results may be waiting for the next pass.
    bool waveform_results_left() const { return results_left_ || !kept_readiness_.empty(); }

    // The memory cache holds the file's finished waveform.
    bool has_waveform(const std::string& path) const;
    const CachedWaveform* cached_waveform(const std::string& path) const;
    // By file path; read by the preflight for the files' decoded lengths.
    const std::unordered_map<std::string, CachedWaveform>& cached_waveforms() const { return waveform_cache_; }
    // The file's entry when it was made from the file as it is now (counted
    // as a use); an entry of an older version is dropped. `looked`: the
    // file's version as read before (null: read here).
    const CachedWaveform* current_waveform(const std::string& path,
                                           const std::optional<util::FileStamp>* looked = nullptr);
    // The failure of the file's current version, if it failed to decode; a
    // record of an older version is dropped. `looked` as above.
    const FailedMediaFile* current_failure(const std::string& path,
                                           const std::optional<util::FileStamp>* looked = nullptr);

    // The tick's intake: what at most a few jobs sent up to their ends, and
    // then the waiting requests started while fewer than `cap` run.
    WaveformJobResults take_waveform_results(std::size_t cap);
    // A job's preview: the entry's envelope (the entry made when missing);
    // the message is left with the entry's old envelope.
    void keep_waveform_preview(const std::string& path, WaveformJobPeaks& message);
    // A job's buckets: the entry's waveform, and a disk-cache save of it
    // when the job read the file's version (the writer woken with what the
    // intake let go of); the message is left with the entry's old lists.
    void keep_waveform(const std::string& path, WaveformJobBuckets& message);
    // Whatever arrived before a job's failure is not the file's waveform; a
    // file that failed to decode is not decoded again while it is unchanged.
    void forget_failed_waveform(const std::string& path, const WaveformJobError& error);
    // A preview that came before a cancel is no waveform. True when the file
    // was asked for again since.
    bool forget_cancelled_waveform(const std::string& path);
    // What a pass took, kept to be freed with the rest the intake let go of.
    void release_taken_waveforms(WaveformJobResults taken);
    // Old disk-cache files go once a pass has saved new ones.
    void trim_waveform_disk_cache();
    // Renders the file's result from `asset` on a job thread (started as the
    // waveform jobs are): a large file's text takes too long for the lock.
    void render_analysis_later(const std::string& path, std::uint64_t elapsed_ms,
                               std::shared_ptr<const analysis::AudioAnalysisAsset> asset);
    // The renders done, in the order asked for: one not done yet holds back
    // those asked for after it. A render that could not run is dropped.
    std::vector<RenderedAnalysis> take_rendered_analyses();
    // The audio cues of each file, for the intake to find the cues of its
    // results; the intake refreshes it from the show's list.
    AudioCuesByPath& audio_cues() { return audio_cues_; }
    // The readiness changes of the jobs' results not applied yet, in order;
    // a show's replacement drops them with the jobs (drop_waveform_jobs).
    KeptReadinessChanges& kept_readiness() { return kept_readiness_; }

    // ---- Analysis results ---------------------------------------------------

    // Shared with every analysis thread; never replaced once started.
    const std::shared_ptr<analysis::AudioAnalysisService>& analysis_service() const { return analysis_service_; }
    // The text last sent for the file, if any.
    std::shared_ptr<const AnalysisText> sent_analysis_text(const std::string& path) const;
    // Fills in the stored beat grid and first beat of the file's current
    // version: `seen` when a job read it (null: the file is looked at here).
    void attach_known_suggestions(std::optional<analysis::BeatGridSuggestion>& beat_grid,
                                  std::optional<analysis::FirstBeatSuggestion>& first_beat, const std::string& path,
                                  const std::optional<TempoFileVersion>* seen = nullptr) const;
    // Keeps the result sent for the file; past a size, the results of files
    // no cue in `cues` uses go.
    void remember_sent_analysis(const std::string& path, const EmittedAnalysis& analysis, const cue::CueRecords& cues);
    // The result last sent for the file, with the suggestions known now;
    // none when there is none or the file changed since (it is dropped, its
    // log line left for after the engine lock). `seen` as above.
    const EmittedAnalysis* refresh_sent_analysis(const std::string& path,
                                                 const std::optional<TempoFileVersion>* seen = nullptr);

    // ---- Beat-grid and first-beat analyses -----------------------------------

    // A job of the cue runs or waits.
    bool beat_grid_running(const std::string& cue_id) const;
    bool first_beat_running(const std::string& cue_id) const;
    const StoredBeatGrid* stored_beat_grid(const std::string& path) const;
    const StoredFirstBeat* stored_first_beat(const std::string& path) const;
    // Starts a job when fewer than `cap` run, else the request waits.
    void ask_beat_grid(const std::string& cue_id, const std::string& path, std::uint64_t duration_ms,
                       const std::optional<analysis::bpm_analysis::BpmReference>& reference, std::size_t cap);
    void ask_first_beat(const std::string& cue_id, const std::string& path, double bpm, std::size_t cap);
    // The cue's job and request go at once: what its thread still sends is never read.
    void cancel_beat_grid(const std::string& cue_id);
    void cancel_first_beat(const std::string& cue_id);
    // The tick's intake, then the waiting requests started while fewer than
    // `cap` run. Results of jobs started before the show claimed the machine
    // are left out.
    BeatGridJobResults take_beat_grid_results(std::size_t cap);
    FirstBeatJobResults take_first_beat_results(std::size_t cap);
    void keep_beat_grid(const std::string& path, StoredBeatGrid stored);
    void keep_first_beat(const std::string& path, StoredFirstBeat stored);
    // The show claimed the machine (locked, or playing): the jobs running
    // now are advisory, their results are left out, and the requests waiting
    // go.
    void start_new_advisory_generation();

private:
    friend struct MediaWorkTestView;

    void start_waveform_job(const std::string& path);
    // Runs `job` on a thread of its own, in the background: made by the
    // registry's starter off the engine lock, or by `seam` when a test set
    // it. `not_started` stands in for a job that gets no thread (with no
    // failure: cancelled before its start).
    void start_job(const WaveformThreadStart& seam, std::function<void()> job, const CancelFlag& cancel,
                   MediaJobRegistry::NotStarted not_started);
    bool has_pending_job(const std::string& path) const;
    bool has_live_job(const std::string& path) const;
    void evict_waveforms_if_needed();
    void drop_cached_waveform(std::unordered_map<std::string, CachedWaveform>::iterator entry);
    template <class T>
    void release_later(T&& gone);
    CachedWaveform& touch_waveform(const std::string& path, const std::optional<util::FileStamp>& stamp,
                                   const audio::WaveformMetrics& metrics);
    // `stamp`: the failed version as the job read it.
    void remember_failure(const std::string& path, std::string reason, const std::optional<util::FileStamp>& stamp);
    void start_beat_grid_job(const std::string& cue_id, const std::string& path, std::uint64_t duration_ms,
                             const std::optional<analysis::bpm_analysis::BpmReference>& reference);
    void start_first_beat_job(const std::string& cue_id, const std::string& path, double bpm);
    template <class Message>
    void start_tempo_thread(std::function<void()> job, const TempoCancelFlag& cancel,
                            const util::Sender<Message>& report, std::string_view what, const std::string& cue_id);
    void trim_analysis_results(const cue::CueRecords& cues);
    std::shared_ptr<const void> take_analysis_results();
    void replace_waveform_disk_cache(std::shared_ptr<Result<audio::WaveformDiskCacheWorker>> writer = nullptr);

    // Declared first, so it is the last to go: every thread it owns has
    // ended or been left to the late threads before the caches and
    // channels below go (its jobs own what they use).
    MediaJobRegistry jobs_;
    VisualMediaLoads visual_loads_;
    std::vector<PendingAudioPreload> pending_preloads_;

    std::unordered_map<std::string, CachedWaveform> waveform_cache_;  // by file path
    // What the intake let go of, until the tick takes it (take_released).
    std::vector<std::shared_ptr<const void>> released_;
    // The preloads dropped, until the lock's holder takes them (take_joins).
    std::vector<std::shared_ptr<const void>> joins_;
    std::vector<LogLine> log_lines_;
    std::vector<PendingWaveform> pending_waveforms_;                          // in start order
    std::vector<util::Receiver<RenderedAnalysis>> pending_analysis_renders_;  // in the order asked for
    AudioCuesByPath audio_cues_;
    KeptReadinessChanges kept_readiness_;
    bool results_left_ = false;
    // By file path: the versions whose decode failed (kept across projects:
    // the file is the same).
    std::unordered_map<std::string, FailedMediaFile> failed_media_;
    // Absent when its thread could not start: disk saves are skipped.
    std::optional<audio::WaveformDiskCacheWorker> waveform_disk_cache_;
    // The "waveforms" folder the writer and the jobs use; none: no disk cache.
    std::optional<std::filesystem::path> waveform_cache_dir_;
    std::shared_ptr<analysis::AudioAnalysisService> analysis_service_;
    WaveformThreadStart waveform_thread_start_;  // empty: a thread owned by `jobs_`
    std::deque<std::string> deferred_waveforms_;
    // The paths of deferred_waveforms_, to refuse a second request at once.
    std::unordered_set<std::string> deferred_waveform_paths_;
    std::vector<DeferredBeatGridJob> deferred_beat_grid_jobs_;
    std::vector<DeferredFirstBeatJob> deferred_first_beat_jobs_;
    std::uint64_t advisory_generation_ = 0;
    // Beat-grid and first-beat jobs and the per-file analysis results.
    std::unique_ptr<TempoAnalysisJobs> tempo_;
};

// A line of the engine's log, formatted only when its level is on, written
// by the tick once the engine lock is released (MediaWork::log_after_unlock).
template <class... Args>
void log_after_unlock(MediaWork& work, diagnostics::LogLevel level, fmt::format_string<Args...> format,
                      Args&&... args) {
    if (engine_log().enabled(level)) work.log_after_unlock(level, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tiberlin::core
