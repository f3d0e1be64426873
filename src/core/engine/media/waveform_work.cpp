// The media work's side of waveform jobs: one job per file path, however
// many cues play it; a cap on jobs at once given by the caller; the requests
// waiting for a slot; the memory cache of finished waveforms, the disk-cache
// saves and the record of files that failed to decode. Runs under the engine
// lock and never waits on a worker or on the disk.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/engine/engine_log.hpp"
#include "core/engine/media/analysis_text.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/media/job_messages.hpp"
#include "core/engine/media/media_work.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::core {

namespace {

using WaveClock = std::chrono::steady_clock;

constexpr std::size_t kFailedMediaKept = 1024;

// What was let go of and never taken by a tick (an engine driven without
// the tick thread) is freed here past this many, not kept on.
constexpr std::size_t kReleasedKept = 256;
// Likewise for log lines left for the tick.
constexpr std::size_t kLogLinesKept = 256;

// At most this many jobs' ends (with what they sent before) are taken in by
// one pass of the tick; the rest wait in their channels for the next pass.
constexpr std::size_t kWaveformResultsPerPass = 4;

bool entry_matches(const CachedWaveform& entry, const util::FileStamp& stamp) {
    return entry.file_modified_seconds == stamp.modified_seconds && entry.file_modified_nanos == stamp.modified_nanos &&
           entry.file_size == stamp.size && entry.analysis_version == audio::kWaveformAnalysisVersion;
}

// Takes what the jobs sent, in start order, until `limit` jobs have ended;
// the jobs after that keep their messages for the next pass (`left` says
// whether any job was left unread so, or found busy queueing).
WaveformJobResults drain_waveform_jobs(std::vector<PendingWaveform>& jobs, std::size_t limit, bool& left) {
    WaveformJobResults out;
    left = false;
    std::vector<PendingWaveform> still;
    still.reserve(jobs.size());
    // Never grown while in use: a batch moved in growth would be copied.
    out.storage.reserve(jobs.size());
    std::size_t ended_jobs = 0;
    for (PendingWaveform& job : jobs) {
        if (ended_jobs >= limit) {
            left = true;
            still.push_back(std::move(job));
            continue;
        }
        const auto take = [&](WaveformJobResult& result) {
            if (auto* peaks = std::get_if<WaveformJobPeaks>(&result)) {
                auto [at, added] = out.peaks.try_emplace(job.file_path, std::move(*peaks));
                if (!added) {
                    out.superseded.push_back(std::move(at->second));
                    at->second = std::move(*peaks);
                }
                return false;
            }
            if (auto* buckets = std::get_if<WaveformJobBuckets>(&result)) {
                const bool final_message = buckets->is_final;
                out.buckets.emplace_back(job.file_path, std::move(*buckets));
                return final_message;
            }
            if (auto* error = std::get_if<WaveformJobError>(&result)) {
                out.errors.emplace_back(job.file_path, std::move(*error));
                return true;
            }
            if (auto* progress = std::get_if<WaveformJobProgress>(&result)) {
                out.progress.emplace_back(job.file_path, std::move(*progress));
                return false;
            }
            out.cancellations.push_back(job.file_path);
            return true;
        };
        // All the job queued, at once: the storage it was queued in, made on
        // the job's thread, is freed with the results rather than here. A
        // job busy queueing is read at the next pass, not waited for.
        auto batch = job.receiver.try_recv_all();
        if (batch.busy) left = true;
        bool ended = batch.disconnected;
        if (batch.slots) {
            for (auto& slot : *batch.slots) {
                // The job's last message: nothing it queued after counts.
                if (take(slot.item)) {
                    ended = true;
                    break;
                }
            }
            out.storage.push_back(std::move(batch));
        }
        if (ended) {
            ++ended_jobs;
            out.ended.push_back(std::move(job.receiver));
        } else {
            still.push_back(std::move(job));
        }
    }
    jobs = std::move(still);
    return out;
}

}  // namespace

bool MediaWork::has_pending_job(const std::string& path) const {
    return std::ranges::find(pending_waveforms_, path, &PendingWaveform::file_path) != pending_waveforms_.end();
}

// A job of the path that has not been cancelled: a later request joins it.
bool MediaWork::has_live_job(const std::string& path) const {
    return std::any_of(pending_waveforms_.begin(), pending_waveforms_.end(), [&](const PendingWaveform& job) {
        return job.file_path == path && !job.cancel_flag->load(std::memory_order_relaxed);
    });
}

MediaWork::WaveformJobState MediaWork::waveform_job_state(const std::string& path) const {
    if (has_live_job(path)) return WaveformJobState::running;
    if (deferred_waveform_paths_.contains(path)) return WaveformJobState::waiting;
    if (has_pending_job(path)) return WaveformJobState::ending;
    return WaveformJobState::none;
}

void MediaWork::queue_waveform(const std::string& path) {
    if (!deferred_waveform_paths_.insert(path).second) return;
    deferred_waveforms_.push_back(path);
}

// Starts a job for `path` and adds it to the pending list. The registry's
// starter makes its thread, off the engine lock. A thread that cannot start
// is the job's failure, and a job cancelled before its thread started sends
// its cancellation itself: the next tick collects either like any end.
void MediaWork::start_waveform_job(const std::string& path) {
    auto [sender, receiver] = util::Channel<WaveformJobResult>::make();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    WaveformJobInputs inputs{path, sender, analysis_service_, cancel, waveform_cache_dir_};
    auto job = [inputs = std::move(inputs)]() mutable {
        const util::Sender<WaveformJobResult> report = inputs.sender;
        try {
            run_waveform_thread(std::move(inputs));
        } catch (const std::exception& error) {
            engine_log()->error("[waveform] worker failed path={} reason={}", inputs.file_path, error.what());
            (void)report.send(WaveformJobError{"Failed to decode audio file for waveform analysis"});
        }
    };
    auto not_started = [sender, path](const std::exception* failure) {
        if (!failure) return (void)sender.send(WaveformJobCancelled{});
        engine_log()->error("Failed to start waveform thread for '{}': {}", path, failure->what());
        (void)sender.send(WaveformJobError{fmt::format("Failed to start waveform thread: {}", failure->what())});
    };
    start_job(waveform_thread_start_, std::move(job), cancel, std::move(not_started));
    pending_waveforms_.push_back(PendingWaveform{std::move(receiver), path, std::move(cancel)});
}

void MediaWork::start_job(const WaveformThreadStart& seam, std::function<void()> job, const CancelFlag& cancel,
                          MediaJobRegistry::NotStarted not_started) {
    if (!seam) return jobs_.queue(std::move(job), cancel, JobPriority::background, std::move(not_started));
    try {
        seam(std::move(job));
    } catch (const std::exception& error) {
        if (not_started) not_started(&error);
    }
}

void MediaWork::render_analysis_later(const std::string& path, std::uint64_t elapsed_ms,
                                      std::shared_ptr<const analysis::AudioAnalysisAsset> asset) {
    auto [sender, receiver] = util::Channel<RenderedAnalysis>::make();
    auto job = [sender, rendered = RenderedAnalysis{path, elapsed_ms, std::move(asset)}]() mutable {
        // A render that fails sends nothing: its channel closes with the job.
        try {
            rendered.text = render_analysis_text(*rendered.asset);
            rendered.file_stamp = util::file_stamp(rendered.file_path);
        } catch (const std::exception& error) {
            engine_log()->error("[analysis] render failed path={} reason={}", rendered.file_path, error.what());
            return;
        }
        (void)sender.send(std::move(rendered));
    };
    // A render that gets no thread closes its channel unsent, and the
    // intake drops it.
    start_job(waveform_thread_start_, std::move(job), nullptr, [path](const std::exception* failure) {
        if (failure) engine_log()->error("Failed to start analysis render thread for '{}': {}", path, failure->what());
    });
    pending_analysis_renders_.push_back(std::move(receiver));
}

std::vector<RenderedAnalysis> MediaWork::take_rendered_analyses() {
    std::vector<RenderedAnalysis> out;
    std::size_t ended = 0;
    for (util::Receiver<RenderedAnalysis>& receiver : pending_analysis_renders_) {
        auto batch = receiver.try_recv_all();
        if (!batch.slots && !batch.disconnected) break;
        if (batch.slots) {
            for (auto& slot : *batch.slots) {
                // An asset the cache let go of meanwhile is freed after the lock.
                release_later(slot.item.asset);
                out.push_back(std::move(slot.item));
            }
            release_later(std::move(batch));  // queued on the job's thread
        }
        ++ended;
    }
    if (ended == 0) return out;
    std::vector<util::Receiver<RenderedAnalysis>> gone;
    gone.reserve(ended);
    for (std::size_t i = 0; i < ended; ++i) gone.push_back(std::move(pending_analysis_renders_[i]));
    pending_analysis_renders_.erase(pending_analysis_renders_.begin(),
                                    pending_analysis_renders_.begin() + static_cast<std::ptrdiff_t>(ended));
    release_later(std::move(gone));
    return out;
}

MediaWork::WaveformAsk MediaWork::ask_for_waveform(const std::string& path, std::size_t cap) {
    const auto started = WaveClock::now();
    if (auto cached = waveform_cache_.find(path); cached != waveform_cache_.end()) {
        // The job still making an unfinished entry finishes it: asked again
        // meanwhile (a GO of the cue, under the lock), the file is not looked at.
        if (!cached->second.finished && has_live_job(path)) {
            engine_log()->info("[waveform] already_pending path={} elapsed_us={}", path, elapsed_micros(started));
            return WaveformAsk::in_hand;
        }
        // A version a cue edit looked at before the lock is at most that
        // request old: a file rewritten meanwhile is found changed next time.
        const auto stamp = file_version(path);
        if (!stamp) {
            if (cached->second.finished) {
                cached->second.last_used = WaveClock::now();
                engine_log()->info("[waveform] cache_hit_unverified path={} elapsed_us={}", path,
                                   elapsed_micros(started));
                return WaveformAsk::cached;
            }
            // An unfinished entry of a file not seen now: the job asked below
            // reports what became of it.
        } else if (!entry_matches(cached->second, *stamp)) {
            drop_cached_waveform(cached);  // the file changed since
        } else if (cached->second.finished) {
            cached->second.last_used = WaveClock::now();
            engine_log()->info("[waveform] cache_hit path={} elapsed_us={}", path, elapsed_micros(started));
            return WaveformAsk::cached;
        }
        // An unfinished entry stays to be served until its job, running or
        // asked for below, ends.
    }
    if (const FailedMediaFile* failed = current_failure(path)) {
        engine_log()->info("[waveform] known_failure path={} reason={}", path, failed->reason);
        return WaveformAsk::known_failure;
    }
    if (has_live_job(path)) {
        engine_log()->info("[waveform] already_pending path={} elapsed_us={}", path, elapsed_micros(started));
        return WaveformAsk::in_hand;
    }
    if (has_pending_job(path)) {
        // Waits for the cancelled job of the path to end.
        queue_waveform(path);
        engine_log()->info("[waveform] deferred_after_cancel path={} elapsed_us={}", path, elapsed_micros(started));
        return WaveformAsk::queued;
    }
    if (deferred_waveform_paths_.contains(path)) {
        engine_log()->info("[waveform] already_deferred path={} elapsed_us={}", path, elapsed_micros(started));
        return WaveformAsk::in_hand;
    }
    if (pending_waveforms_.size() < cap) {
        start_waveform_job(path);
        engine_log()->info("[waveform] spawned path={} deferred={} pending={} elapsed_us={}", path,
                           deferred_waveforms_.size(), pending_waveforms_.size(), elapsed_micros(started));
        return WaveformAsk::started;
    }
    queue_waveform(path);
    engine_log()->info("[waveform] deferred path={} deferred={} pending={} cap={} elapsed_us={}", path,
                       deferred_waveforms_.size(), pending_waveforms_.size(), cap, elapsed_micros(started));
    return WaveformAsk::queued;
}

void MediaWork::cancel_waveform(const std::string& path) {
    for (PendingWaveform& job : pending_waveforms_)
        if (job.file_path == path) job.cancel_flag->store(true, std::memory_order_relaxed);
    if (deferred_waveform_paths_.erase(path) > 0) std::erase(deferred_waveforms_, path);
}

void MediaWork::drop_waveform_jobs() {
    // The threads stop at their next block, unobserved; the registry joins them.
    for (PendingWaveform& job : pending_waveforms_) job.cancel_flag->store(true, std::memory_order_relaxed);
    // Their channels hold what the threads sent, and the threads take the
    // channels' locks: let go with the rest, after the engine lock.
    if (!pending_waveforms_.empty()) release_later(std::exchange(pending_waveforms_, {}));
    // What those jobs sent before is no waveform: with no job to finish it,
    // a file would show its preview for good.
    for (auto it = waveform_cache_.begin(); it != waveform_cache_.end();) {
        if (it->second.finished) {
            ++it;
            continue;
        }
        release_later(std::move(it->second));
        it = waveform_cache_.erase(it);
    }
    results_left_ = false;
    // Their results not applied yet go with them: the show's readiness is
    // decided again from what is known now.
    kept_readiness_.clear();
    deferred_waveforms_.clear();
    deferred_waveform_paths_.clear();
}

bool MediaWork::has_waveform(const std::string& path) const {
    const auto found = waveform_cache_.find(path);
    return found != waveform_cache_.end() && found->second.finished;
}

const CachedWaveform* MediaWork::cached_waveform(const std::string& path) const {
    const auto found = waveform_cache_.find(path);
    return found == waveform_cache_.end() ? nullptr : &found->second;
}

const CachedWaveform* MediaWork::current_waveform(const std::string& path,
                                                  const std::optional<util::FileStamp>* looked) {
    const auto cached = waveform_cache_.find(path);
    if (cached == waveform_cache_.end()) return nullptr;
    // A file rewritten since the entry was made is never served old.
    const auto stamp = looked ? *looked : file_version(path);
    if (stamp && !entry_matches(cached->second, *stamp)) {
        drop_cached_waveform(cached);
        return nullptr;
    }
    cached->second.last_used = WaveClock::now();
    return &cached->second;
}

const FailedMediaFile* MediaWork::current_failure(const std::string& path,
                                                  const std::optional<util::FileStamp>* looked) {
    const auto it = failed_media_.find(path);
    if (it == failed_media_.end()) return nullptr;
    const auto stamp = looked ? *looked : file_version(path);
    if (stamp && stamp->size == it->second.file_size && stamp->modified_seconds == it->second.file_modified_seconds &&
        stamp->modified_nanos == it->second.file_modified_nanos)
        return &it->second;
    failed_media_.erase(it);  // the file changed: it may decode now
    return nullptr;
}

void MediaWork::remember_failure(const std::string& path, std::string reason,
                                 const std::optional<util::FileStamp>& stamp) {
    if (!stamp) return;  // gone or unreadable: its readiness says so already
    if (failed_media_.size() >= kFailedMediaKept) failed_media_.clear();
    failed_media_.insert_or_assign(
        path, FailedMediaFile{stamp->modified_seconds, stamp->modified_nanos, stamp->size, std::move(reason)});
}

WaveformJobResults MediaWork::take_waveform_results(std::size_t cap) {
    WaveformJobResults drained = drain_waveform_jobs(pending_waveforms_, kWaveformResultsPerPass, results_left_);
    std::vector<std::string> still_ending;  // paths whose cancelled job has not ended yet
    while (pending_waveforms_.size() < cap && !deferred_waveforms_.empty()) {
        std::string path = std::move(deferred_waveforms_.front());
        deferred_waveforms_.pop_front();
        deferred_waveform_paths_.erase(path);
        if (has_waveform(path)) continue;
        if (has_pending_job(path)) {
            // A cancelled job of the path is still ending: asked again after it.
            if (!has_live_job(path)) still_ending.push_back(std::move(path));
            continue;
        }
        start_waveform_job(path);
    }
    for (const std::string& path : still_ending) queue_waveform(path);
    return drained;
}

void MediaWork::evict_waveforms_if_needed() {
    while (waveform_cache_.size() > kWaveformMemoryCacheCapacity) {
        auto oldest =
            std::min_element(waveform_cache_.begin(), waveform_cache_.end(),
                             [](const auto& a, const auto& b) { return a.second.last_used < b.second.last_used; });
        engine_log()->debug("[waveform] evicted cache entry for {}", oldest->first);
        drop_cached_waveform(oldest);
    }
}

// The entry of `path`, made when missing, stamped with the file version the job read.
CachedWaveform& MediaWork::touch_waveform(const std::string& path, const std::optional<util::FileStamp>& stamp,
                                          const audio::WaveformMetrics& metrics) {
    CachedWaveform& entry = waveform_cache_[path];
    entry.metrics = metrics;
    entry.analysis_version = audio::kWaveformAnalysisVersion;
    entry.last_used = WaveClock::now();
    if (stamp) {
        entry.file_modified_seconds = stamp->modified_seconds;
        entry.file_modified_nanos = stamp->modified_nanos;
        entry.file_size = stamp->size;
    }
    return entry;
}

void MediaWork::keep_waveform_preview(const std::string& path, WaveformJobPeaks& message) {
    CachedWaveform& entry = touch_waveform(path, message.file_stamp, message.metrics);
    // Swapped: the entry's old lists go with the message, freed later.
    std::swap(entry.peaks, message.peaks);
    std::swap(entry.thumbnail_peaks, message.thumbnail_peaks);
    evict_waveforms_if_needed();
}

void MediaWork::keep_waveform(const std::string& path, WaveformJobBuckets& message) {
    CachedWaveform& entry = touch_waveform(path, message.file_stamp, message.metrics);
    entry.finished = message.is_final;
    // Swapped, not copied: lists of a long file are large, and the job made
    // the disk-cache entry's copies already. The entry's old lists go with
    // the message, freed later.
    std::swap(entry.buckets, message.buckets);
    std::swap(entry.peaks, message.peaks);
    std::swap(entry.thumbnail_peaks, message.thumbnail_peaks);
    evict_waveforms_if_needed();
    if (!waveform_disk_cache_ || !message.disk_save) return;
    // The writer is woken with the frees, once the engine lock is let go.
    release_later(waveform_disk_cache_->send_waking_later(audio::DiskCacheSave{std::move(*message.disk_save)}));
}

void MediaWork::forget_failed_waveform(const std::string& path, const WaveformJobError& error) {
    if (auto cached = waveform_cache_.find(path); cached != waveform_cache_.end()) drop_cached_waveform(cached);
    if (error.file_failed) remember_failure(path, error.message, error.file_stamp);
}

bool MediaWork::forget_cancelled_waveform(const std::string& path) {
    // Asked again, the file decodes anew.
    if (auto cached = waveform_cache_.find(path); cached != waveform_cache_.end() && !cached->second.finished)
        drop_cached_waveform(cached);
    return has_pending_job(path) || deferred_waveform_paths_.contains(path);
}

template <class T>
void MediaWork::release_later(T&& gone) {
    if (released_.size() >= kReleasedKept) released_.clear();
    if constexpr (std::is_same_v<std::decay_t<T>, std::shared_ptr<const void>>) {
        // Already one of the owners let go after the lock (a wake, say).
        if (gone) released_.push_back(std::forward<T>(gone));
    } else {
        released_.push_back(std::make_shared<const std::decay_t<T>>(std::forward<T>(gone)));
    }
}

void MediaWork::log_after_unlock(diagnostics::LogLevel level, std::string text) {
    if (log_lines_.size() >= kLogLinesKept) {
        for (const auto& [kept_level, kept_text] : log_lines_) engine_log().write(kept_level, kept_text);
        log_lines_.clear();
    }
    log_lines_.emplace_back(level, std::move(text));
}

// The entry's lists are the jobs': freed later, not here.
void MediaWork::drop_cached_waveform(std::unordered_map<std::string, CachedWaveform>::iterator entry) {
    release_later(std::move(entry->second));
    waveform_cache_.erase(entry);
}

void MediaWork::release_taken_waveforms(WaveformJobResults taken) {
    if (taken.peaks.empty() && taken.superseded.empty() && taken.buckets.empty() && taken.errors.empty() &&
        taken.progress.empty() && taken.cancellations.empty() && taken.ended.empty() && taken.storage.empty())
        return;
    release_later(std::move(taken));
}

void MediaWork::trim_waveform_disk_cache() {
    if (waveform_disk_cache_)
        release_later(
            waveform_disk_cache_->send_waking_later(audio::DiskCacheCleanup{audio::kWaveformDiskCacheMaxFiles}));
}

}  // namespace tiberlin::core
