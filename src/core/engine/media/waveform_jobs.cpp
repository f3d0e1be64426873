// The engine's side of waveform jobs: one job per file path, however many
// cues play it; a cap on jobs at once that gives way to a running or locked
// show; the memory cache of finished waveforms; and the tick's collection of
// what the workers sent, turned into events, readiness changes and disk
// cache saves. Everything here runs under the engine lock and never waits
// on a worker or on the disk.

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "analysis/audio_analysis_service.hpp"
#include "audio/file_stream.hpp"
#include "core/engine/components.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/tempo_jobs.hpp"
#include "ipc/types/event.hpp"
#include "json/json.hpp"
#include "util/file_read.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::core {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t micros_since_wf(Clock::time_point start) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

std::size_t waveform_job_cap(const Engine& engine) {
    if (engine.show_locked()) return kWaveformJobCapLocked;
    if (engine.playback().playback_active()) return kWaveformJobCapPlaying;
    return kWaveformJobCapIdle;
}

bool has_pending_job(const MediaWork& media, const std::string& path) {
    return std::any_of(media.pending_waveforms.begin(), media.pending_waveforms.end(),
                       [&](const PendingWaveform& job) { return job.file_path == path; });
}

// A job of the path that has not been cancelled: a later request joins it.
bool has_live_job(const MediaWork& media, const std::string& path) {
    return std::any_of(media.pending_waveforms.begin(), media.pending_waveforms.end(), [&](const PendingWaveform& job) {
        return job.file_path == path && !job.cancel_flag->load(std::memory_order_relaxed);
    });
}

// Waits for a slot, or for a cancelled job of the same path to end.
void defer_waveform(MediaWork& media, const std::string& path) { media.queue_waveform(path); }

constexpr std::size_t kFailedMediaKept = 1024;

// At most this many jobs' ends (with what they sent before) are taken in by
// one pass of the tick; the rest wait in their channels for the next pass.
constexpr std::size_t kWaveformResultsPerPass = 4;

void remember_failure(MediaWork& media, const std::string& path, std::string reason) {
    const auto stamp = util::file_stamp(path);
    if (!stamp) return;  // gone or unreadable: its readiness says so already
    if (media.failed_media.size() >= kFailedMediaKept) media.failed_media.clear();
    media.failed_media.insert_or_assign(
        path, FailedMediaFile{stamp->modified_seconds, stamp->modified_nanos, stamp->size, std::move(reason)});
}

// Starts a job for `path` and adds it to the pending list. A thread that
// cannot start is the job's failure, collected by the next tick.
void start_waveform_job(Engine& engine, const std::string& path) {
    MediaWork& media = engine.media();
    auto [sender, receiver] = util::Channel<WaveformJobResult>::make();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    WaveformJobInputs inputs{path, sender, media.analysis_service, cancel, media.waveform_cache_dir};
    auto job = [inputs = std::move(inputs)]() mutable {
        const util::Sender<WaveformJobResult> report = inputs.sender;
        try {
            run_waveform_thread(std::move(inputs));
        } catch (const std::exception& error) {
            engine_log()->error("[waveform] worker failed path={} reason={}", inputs.file_path, error.what());
            (void)report.send(WaveformJobError{"Failed to decode audio file for waveform analysis"});
        }
    };
    try {
        if (media.waveform_thread_start) {
            media.waveform_thread_start(std::move(job));
        } else {
            media.jobs.start(std::move(job), cancel);
        }
    } catch (const std::exception& error) {
        engine_log()->error("Failed to start waveform thread for '{}': {}", path, error.what());
        (void)sender.send(WaveformJobError{fmt::format("Failed to start waveform thread: {}", error.what())});
    }
    media.pending_waveforms.push_back(PendingWaveform{std::move(receiver), path, std::move(cancel)});
}

void evict_waveform_cache_if_needed(MediaWork& media) {
    while (media.waveform_cache.size() > kWaveformMemoryCacheCapacity) {
        auto oldest = std::min_element(media.waveform_cache.begin(), media.waveform_cache.end(),
                                       [](const auto& a, const auto& b) { return a.second.last_used < b.second.last_used; });
        engine_log()->debug("[waveform] evicted cache entry for {}", oldest->first);
        media.waveform_cache.erase(oldest);
    }
}

bool stamp_matches(const CachedWaveform& entry, const util::FileStamp& stamp) {
    return entry.file_modified_seconds == stamp.modified_seconds && entry.file_modified_nanos == stamp.modified_nanos &&
           entry.file_size == stamp.size && entry.analysis_version == audio::kWaveformAnalysisVersion;
}

// The entry of `path`, made when missing, stamped with the file version now.
CachedWaveform& touch_cache_entry(MediaWork& media, const std::string& path, const std::optional<util::FileStamp>& stamp,
                                  const audio::WaveformMetrics& metrics) {
    CachedWaveform& entry = media.waveform_cache[path];
    entry.metrics = metrics;
    entry.analysis_version = audio::kWaveformAnalysisVersion;
    entry.last_used = Clock::now();
    if (stamp) {
        entry.file_modified_seconds = stamp->modified_seconds;
        entry.file_modified_nanos = stamp->modified_nanos;
        entry.file_size = stamp->size;
    }
    return entry;
}

// An event whose params the job rendered: the tick only hands the text on.
void emit_rendered_event(Engine& engine, std::shared_ptr<const std::string> params) {
    ipc::JsonRpcNotification notification;
    notification.method = "event";
    notification.params_pieces = ipc::TextPieces{{std::move(params)}};
    engine.emit_notification(std::move(notification));
}

struct ReadinessChange {
    std::size_t position = 0;
    cue::MediaReadiness readiness = cue::MediaReadiness::unloaded;
};

// The audio cues of the paths one pass has results for, by path, in list
// order: one look over the list per pass, however many results it brings.
class AudioCuesOf {
public:
    AudioCuesOf(const Engine& engine, const std::unordered_set<std::string_view>& paths) {
        if (paths.empty()) return;
        const auto& cues = engine.show().cue_list().cues();
        for (std::size_t p = 0; p < cues.size(); ++p) {
            const cue::Cue& cue = cues[p];
            if (cue.cue_type != cue::CueType::audio || !cue.file_path) continue;
            if (const auto found = paths.find(*cue.file_path); found != paths.end()) positions_[*found].push_back(p);
        }
    }
    const std::vector<std::size_t>& positions(const std::string& path) const {
        const auto found = positions_.find(path);
        return found == positions_.end() ? none_ : found->second;
    }
    // The first audio cue of the path in list order, if any.
    const cue::Cue* first(const Engine& engine, const std::string& path) const {
        const std::vector<std::size_t>& at = positions(path);
        return at.empty() ? nullptr : &engine.show().cue_list().cues()[at.front()];
    }

private:
    std::unordered_map<std::string_view, std::vector<std::size_t>> positions_;
    std::vector<std::size_t> none_;
};

// Queues `to` for every audio cue of the path whose readiness is not in `unless`.
void queue_readiness(const Engine& engine, const AudioCuesOf& audio_cues, const std::string& path,
                     cue::MediaReadiness to, std::initializer_list<cue::MediaReadiness> unless,
                     std::vector<ReadinessChange>& changes) {
    const auto& cues = engine.show().cue_list().cues();
    for (const std::size_t p : audio_cues.positions(path)) {
        if (std::find(unless.begin(), unless.end(), cues[p].readiness) != unless.end()) continue;
        // Both bucket results of a job in one pass change the cue once.
        auto last = std::find_if(changes.rbegin(), changes.rend(),
                                 [&](const ReadinessChange& change) { return change.position == p; });
        if (last != changes.rend() && last->readiness == to) continue;
        changes.push_back(ReadinessChange{p, to});
    }
}

// What one pass took from the channels.
struct DrainedWaveforms {
    std::map<std::string, WaveformJobPeaks> peaks;  // the latest per path
    std::vector<std::pair<std::string, WaveformJobBuckets>> buckets;
    std::vector<std::pair<std::string, WaveformJobError>> errors;
    std::vector<std::pair<std::string, WaveformJobProgress>> progress;
    std::vector<std::string> cancellations;
};

// Takes what the jobs sent, in start order, until `limit` jobs have ended;
// the jobs after that keep their messages for the next pass.
DrainedWaveforms drain_waveform_jobs(MediaWork& media, std::size_t limit) {
    DrainedWaveforms out;
    std::vector<PendingWaveform> still;
    still.reserve(media.pending_waveforms.size());
    std::size_t ended_jobs = 0;
    for (PendingWaveform& job : media.pending_waveforms) {
        if (ended_jobs >= limit) {
            still.push_back(std::move(job));
            continue;
        }
        bool ended = false;
        for (;;) {
            auto message = job.receiver.try_recv();
            if (message.is_disconnected()) {
                ended = true;
                break;
            }
            if (!message) break;
            WaveformJobResult& result = *message;
            if (auto* peaks = std::get_if<WaveformJobPeaks>(&result)) {
                out.peaks.insert_or_assign(job.file_path, std::move(*peaks));
            } else if (auto* buckets = std::get_if<WaveformJobBuckets>(&result)) {
                const bool final_message = buckets->is_final;
                out.buckets.emplace_back(job.file_path, std::move(*buckets));
                if (final_message) ended = true;
            } else if (auto* error = std::get_if<WaveformJobError>(&result)) {
                out.errors.emplace_back(job.file_path, std::move(*error));
                ended = true;
            } else if (auto* progress = std::get_if<WaveformJobProgress>(&result)) {
                out.progress.emplace_back(job.file_path, std::move(*progress));
            } else {
                out.cancellations.push_back(job.file_path);
                ended = true;
            }
            if (ended) break;
        }
        if (ended) {
            ++ended_jobs;
        } else {
            still.push_back(std::move(job));
        }
    }
    media.pending_waveforms = std::move(still);
    return out;
}

// A job's level-only buckets leave before the file's analysis asset exists,
// so they carry no analysis text; drained together with the job's coloured
// buckets, they take the text those carry, rendered by the job.
void share_rendered_analysis(std::vector<std::pair<std::string, WaveformJobBuckets>>& buckets) {
    std::map<std::string_view, std::shared_ptr<const AnalysisText>> later;
    for (auto it = buckets.rbegin(); it != buckets.rend(); ++it) {
        auto& [path, message] = *it;
        if (message.analysis) {
            later.insert_or_assign(path, message.analysis);
        } else if (auto found = later.find(path); found != later.end()) {
            message.analysis = found->second;
        }
    }
}

void start_deferred_waveforms(Engine& engine) {
    MediaWork& media = engine.media();
    const std::size_t cap = waveform_job_cap(engine);
    std::vector<std::string> still_ending;  // paths whose cancelled job has not ended yet
    while (media.pending_waveforms.size() < cap && !media.deferred_waveforms.empty()) {
        std::string path = std::move(media.deferred_waveforms.front());
        media.deferred_waveforms.pop_front();
        media.deferred_waveform_paths.erase(path);
        if (media.waveform_cache.contains(path)) continue;
        if (has_pending_job(media, path)) {
            // A cancelled job of the path is still ending: asked again after it.
            if (!has_live_job(media, path)) still_ending.push_back(std::move(path));
            continue;
        }
        start_waveform_job(engine, path);
    }
    for (const std::string& path : still_ending) defer_waveform(media, path);
}

}  // namespace

const FailedMediaFile* current_media_failure(MediaWork& media, const std::string& path) {
    const auto it = media.failed_media.find(path);
    if (it == media.failed_media.end()) return nullptr;
    const auto stamp = util::file_stamp(path);
    if (stamp && stamp->size == it->second.file_size && stamp->modified_seconds == it->second.file_modified_seconds &&
        stamp->modified_nanos == it->second.file_modified_nanos)
        return &it->second;
    media.failed_media.erase(it);  // the file changed: it may decode now
    return nullptr;
}

void drop_pending_waveforms(Engine& engine) {
    MediaWork& media = engine.media();
    // The threads stop at their next block, unobserved; the registry joins them.
    for (PendingWaveform& job : media.pending_waveforms) job.cancel_flag->store(true, std::memory_order_relaxed);
    media.pending_waveforms.clear();
    media.deferred_waveforms.clear();
    media.deferred_waveform_paths.clear();
}

MediaWork::MediaWork() : tempo(std::make_unique<TempoAnalysisJobs>()) {}

void MediaWork::queue_waveform(const std::string& path) {
    if (!deferred_waveform_paths.insert(path).second) return;
    deferred_waveforms.push_back(path);
}

MediaWork::~MediaWork() { stop_media_jobs(*this); }

void stop_media_jobs(MediaWork& media) {
    // The writer ends once its channel closes and its queue is written.
    media.waveform_disk_cache.reset();
    media.jobs.stop_and_join();
    // The playback streams' decoders too: the way out needs no more sound.
    audio::file_stream::stop_decode_threads();
}

void start_analysis_caches(Engine& engine) {
    const std::optional<std::filesystem::path>& root = engine.environment().cache_dir;
    std::optional<std::filesystem::path> asset_dir;
    if (root) {
        engine.media().waveform_cache_dir = audio::waveform_cache_dir(*root);
        asset_dir = analysis::analysis_asset_cache_dir(*root);
    }
    engine.media().analysis_service = std::make_shared<analysis::AudioAnalysisService>(
        analysis::kAnalysisMemoryCacheCapacity, std::move(asset_dir));
    replace_waveform_disk_cache(engine);
}

void replace_waveform_disk_cache(Engine& engine) {
    MediaWork& media = engine.media();
    media.waveform_disk_cache.reset();  // the old thread finishes its queue and ends
    // On a registry thread: the old writer is joined once done, never waited on here.
    auto worker = audio::WaveformDiskCacheWorker::spawn_with_cache_dir(
        media.waveform_cache_dir, [&media](std::function<void()> body) { media.jobs.start(std::move(body)); });
    if (!worker) {
        engine_log()->error("{}", worker.error());
        return;
    }
    media.waveform_disk_cache.emplace(std::move(*worker));
}

void Engine::spawn_waveform_generation(const std::string& path) {
    const auto started = Clock::now();
    MediaWork& work = media();
    if (auto cached = work.waveform_cache.find(path); cached != work.waveform_cache.end()) {
        const auto stamp = util::file_stamp(path);
        if (!stamp) {
            cached->second.last_used = Clock::now();
            engine_log()->info("[waveform] cache_hit_unverified path={} elapsed_us={}", path, micros_since_wf(started));
            emit_audio_analysis_complete_for_file(path, 0);
            return;
        }
        if (stamp_matches(cached->second, *stamp)) {
            cached->second.last_used = Clock::now();
            engine_log()->info("[waveform] cache_hit path={} elapsed_us={}", path, micros_since_wf(started));
            emit_audio_analysis_complete_for_file(path, 0);
            return;
        }
        work.waveform_cache.erase(cached);  // the file changed since
    }
    if (const FailedMediaFile* failed = current_media_failure(work, path)) {
        engine_log()->info("[waveform] known_failure path={} reason={}", path, failed->reason);
        return;
    }
    if (has_live_job(work, path)) {
        engine_log()->info("[waveform] already_pending path={} elapsed_us={}", path, micros_since_wf(started));
        return;
    }
    if (has_pending_job(work, path)) {
        defer_waveform(work, path);
        engine_log()->info("[waveform] deferred_after_cancel path={} elapsed_us={}", path, micros_since_wf(started));
        return;
    }
    if (work.deferred_waveform_paths.contains(path)) {
        engine_log()->info("[waveform] already_deferred path={} elapsed_us={}", path, micros_since_wf(started));
        return;
    }
    const std::size_t cap = waveform_job_cap(*this);
    if (work.pending_waveforms.size() < cap) {
        start_waveform_job(*this, path);
        engine_log()->info("[waveform] spawned path={} deferred={} pending={} elapsed_us={}", path,
                           work.deferred_waveforms.size(), work.pending_waveforms.size(), micros_since_wf(started));
        return;
    }
    work.queue_waveform(path);
    engine_log()->info("[waveform] deferred path={} deferred={} pending={} cap={} elapsed_us={}", path,
                       work.deferred_waveforms.size(), work.pending_waveforms.size(), cap, micros_since_wf(started));
}

void Engine::waveform_cancel(const std::string& path) {
    for (PendingWaveform& job : media().pending_waveforms)
        if (job.file_path == path) job.cancel_flag->store(true, std::memory_order_relaxed);
    if (media().deferred_waveform_paths.erase(path) > 0) std::erase(media().deferred_waveforms, path);
}

std::optional<std::vector<float>> Engine::get_waveform_peaks(const std::string& path) const {
    auto it = media().waveform_cache.find(path);
    if (it == media().waveform_cache.end()) return std::nullopt;
    return it->second.peaks;
}

void Engine::process_pending_waveforms() {
    const auto started = Clock::now();
    MediaWork& work = media();
    if (work.pending_waveforms.empty() && work.deferred_waveforms.empty()) return;
    DrainedWaveforms drained = drain_waveform_jobs(work, kWaveformResultsPerPass);
    start_deferred_waveforms(*this);

    std::unordered_set<std::string_view> paths;
    for (const auto& [path, message] : drained.peaks) paths.insert(path);
    for (const auto& [path, message] : drained.buckets) paths.insert(path);
    for (const auto& [path, error] : drained.errors) paths.insert(path);
    if (!show().cue_list().cues().empty()) {
        for (const auto& [path, message] : drained.progress) paths.insert(path);
    }
    for (const std::string& path : drained.cancellations) paths.insert(path);
    const AudioCuesOf audio_cues(*this, paths);

    std::vector<ReadinessChange> changes;
    using R = cue::MediaReadiness;

    for (auto& [path, message] : drained.peaks) {
        engine_log()->debug("[waveform] preview file={} peaks={}", path, message.peaks.size());
        // A message the job did not render (tests feed the channel directly).
        if (!message.event_params) render_job_event(path, message);
        CachedWaveform& entry = touch_cache_entry(work, path, message.file_stamp, message.metrics);
        entry.peaks = message.peaks;
        entry.thumbnail_peaks = message.thumbnail_peaks;
        evict_waveform_cache_if_needed(work);
        if (!audio_cues.first(*this, path)) continue;
        emit_rendered_event(*this, message.event_params);
        queue_readiness(*this, audio_cues, path, R::preview_ready, {R::preview_ready, R::ready}, changes);
    }

    share_rendered_analysis(drained.buckets);
    for (auto& [path, message] : drained.buckets) {
        engine_log()->debug("[waveform] completed file={} peaks={}", path, message.buckets.size());
        if (!message.event_params) render_job_event(path, message);
        std::vector<float> peaks = std::move(message.peaks);
        std::vector<float> thumbnail = std::move(message.thumbnail_peaks);
        const std::optional<util::FileStamp>& stamp = message.file_stamp;
        CachedWaveform& entry = touch_cache_entry(work, path, stamp, message.metrics);
        entry.buckets = message.buckets;
        entry.peaks = peaks;
        entry.thumbnail_peaks = thumbnail;
        evict_waveform_cache_if_needed(work);
        if (audio_cues.first(*this, path)) emit_rendered_event(*this, message.event_params);
        // Level-only buckets with no text at hand send nothing: the asset
        // came after them, and the job's coloured buckets bring its text.
        emit_audio_analysis_complete_for_file(path, message.metrics.total_time_ms, std::move(message.analysis),
                                              message.is_final, std::move(message.analysis_asset));
        if (work.waveform_disk_cache && stamp) {
            audio::WaveformCacheSave save;
            save.file_path = path;
            save.file_size = stamp->size;
            save.file_mtime = {stamp->modified_seconds, stamp->modified_nanos};
            save.peaks = std::move(peaks);
            save.thumbnail_peaks = std::move(thumbnail);
            save.buckets = std::move(message.buckets);
            save.decoded_duration_ms = message.metrics.decoded_duration_ms;
            save.bucket_count = message.metrics.bucket_count;
            save.analysis_version = audio::kWaveformAnalysisVersion;
            // Whatever the file's own rate: the entry's rate is never read.
            save.sample_rate = 44100.0f;
            work.waveform_disk_cache->send(audio::DiskCacheSave{std::move(save)});
        }
        queue_readiness(*this, audio_cues, path, R::ready, {R::ready}, changes);
    }

    for (auto& [path, error] : drained.errors) {
        engine_log()->debug("[waveform] failed file={} reason={}", path, error.message);
        // Whatever arrived before the failure (a preview, level-only
        // buckets) is not the file's waveform.
        work.waveform_cache.erase(path);
        if (error.file_failed) remember_failure(work, path, error.message);
        if (audio_cues.first(*this, path)) emit_event(ipc::events::WaveformError{path, error.message});
        queue_readiness(*this, audio_cues, path, R::failed, {R::failed}, changes);
    }

    if (!show().cue_list().cues().empty()) {
        for (auto& [path, message] : drained.progress) {
            const cue::Cue* cue = audio_cues.first(*this, path);
            if (!cue) continue;
            emit_event(ipc::events::AudioAnalysisProgress{cue->id.text, path, std::move(message.stage),
                                                          std::move(message.message), message.progress});
        }
    }

    for (const std::string& path : drained.cancellations) {
        engine_log()->debug("[waveform] cancelled file={}", path);
        // A preview that came before the cancel is no waveform: asked again, the file decodes anew.
        if (auto cached = work.waveform_cache.find(path);
            cached != work.waveform_cache.end() && cached->second.buckets.empty())
            work.waveform_cache.erase(cached);
        if (const cue::Cue* cue = audio_cues.first(*this, path)) {
            emit_event(ipc::events::AudioAnalysisProgress{cue->id.text, path, "cancelled", "Cancelled", std::nullopt});
        }
        // Asked for again since the cancel: its new job decides.
        if (has_pending_job(work, path) || work.deferred_waveform_paths.contains(path)) continue;
        queue_readiness(*this, audio_cues, path, R::failed, {R::failed}, changes);
    }

    cue::CueList& list = show().edit_cue_list();
    for (const ReadinessChange& change : changes) {
        if (change.position >= list.size()) continue;
        list.modify_at(change.position, [&](cue::Cue& c) { c.readiness = change.readiness; });
        emit_event(ipc::events::CueReadinessChanged{list.cues()[change.position].id, change.readiness});
    }

    const std::size_t handled = drained.peaks.size() + drained.buckets.size() + drained.errors.size();
    if (handled == 0) return;
    engine_log()->info("[waveform] processed previews={} completed={} failed={} elapsed_us={}", drained.peaks.size(),
                       drained.buckets.size(), drained.errors.size(), micros_since_wf(started));
    sync_state();
    if (!drained.buckets.empty() && work.waveform_disk_cache)
        work.waveform_disk_cache->send(audio::DiskCacheCleanup{audio::kWaveformDiskCacheMaxFiles});
}

Result<json::Value> Engine::waveform_get(const cue::CueId& cue_id) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return fail("Cue not found");
    if (cue->cue_type != cue::CueType::audio) return fail("Cue is not an audio cue");

    json::Value::Object out{{"cue_id", cue_id.text},   {"status", "missing"},       {"peaks", nullptr},
                            {"thumbnail_peaks", nullptr}, {"buckets", nullptr},      {"duration_ms", nullptr},
                            {"error", nullptr},           {"metrics", nullptr}};
    if (!cue->file_path || cue->file_path->empty()) {
        engine_log()->debug("[waveform] get cue_id={} status=missing", cue_id.text);
        return json::Value(std::move(out));
    }
    const std::string path = *cue->file_path;
    const std::uint64_t cue_duration = cue->duration_ms;
    MediaWork& work = media();

    if (auto cached = work.waveform_cache.find(path); cached != work.waveform_cache.end()) {
        // A file rewritten since the entry was made is never served old.
        const auto stamp = util::file_stamp(path);
        if (stamp && !stamp_matches(cached->second, *stamp)) {
            work.waveform_cache.erase(cached);
        } else {
            CachedWaveform& entry = cached->second;
            entry.last_used = Clock::now();
            const char* status = entry.buckets.empty() ? "preview" : "ready";
            engine_log()->info("[waveform] get file={} result={} reason=cache_hit", path, status);
            engine_log()->debug("[waveform] get cue_id={} status={}", cue_id.text, status);
            out["status"] = status;
            out["peaks"] = json::to_value(entry.peaks);
            out["thumbnail_peaks"] = json::to_value(entry.thumbnail_peaks);
            if (!entry.buckets.empty()) out["buckets"] = json::to_value(entry.buckets);
            out["duration_ms"] = cue_duration != 0 ? cue_duration : entry.metrics.decoded_duration_ms;
            out["metrics"] = json::to_value(entry.metrics);
            return json::Value(std::move(out));
        }
    }

    if (const FailedMediaFile* failed = current_media_failure(work, path)) {
        engine_log()->info("[waveform] get file={} result=failed reason=known_failure", path);
        out["status"] = "failed";
        out["error"] = failed->reason;
        out["duration_ms"] = cue_duration;
        return json::Value(std::move(out));
    }

    const char* reason = nullptr;
    if (has_live_job(work, path)) {
        reason = "in_flight_hit";
    } else if (work.deferred_waveform_paths.contains(path)) {
        reason = "deferred_hit";
    } else if (has_pending_job(work, path)) {
        spawn_waveform_generation(path);  // after the cancelled job ends
        reason = "deferred_after_cancel";
    } else if (const util::FileProbe probe = util::probe_regular_file(path);
               probe == util::FileProbe::readable || probe == util::FileProbe::unreadable) {
        spawn_waveform_generation(path);
        reason = "spawned";
    }
    if (reason) {
        engine_log()->info("[waveform] get file={} result=loading reason={}", path, reason);
        engine_log()->debug("[waveform] get cue_id={} status=loading", cue_id.text);
        out["status"] = "loading";
        out["duration_ms"] = cue_duration;
        return json::Value(std::move(out));
    }
    engine_log()->info("[waveform] get file={} result=failed reason=file_not_found", path);
    engine_log()->debug("[waveform] get cue_id={} status=failed", cue_id.text);
    out["status"] = "failed";
    out["error"] = "Audio file not found";
    return json::Value(std::move(out));
}

}  // namespace tiberlin::core
