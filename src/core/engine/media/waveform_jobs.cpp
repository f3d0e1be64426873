// The engine's side of waveform jobs: the cap on jobs at once that gives
// way to a running or locked show, the waveform.get answer, and the tick's
// intake of what the workers sent, turned into events and readiness changes
// of the cues that play each file. Everything here runs under the engine
// lock and never waits on a worker or on the disk: a result comes with the
// file's version its job read.

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/analysis_text.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/media/job_messages.hpp"
#include "core/engine/media/kept_readiness.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/tempo_jobs.hpp"
#include "core/engine/media/waveform_answer.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/types/event.hpp"
#include "ipc/types/json_rpc.hpp"
#include "json/json.hpp"
#include "json/value.hpp"
#include "util/file_read.hpp"
#include "util/file_stamp.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

using Clock = std::chrono::steady_clock;

std::size_t waveform_job_cap(const ShowDocument& show, const Playback& playback) {
    if (show.show_locked()) return kWaveformJobCapLocked;
    if (playback.playback_active()) return kWaveformJobCapPlaying;
    return kWaveformJobCapIdle;
}

// An event whose params the job rendered: the tick only hands the text on.
ipc::JsonRpcNotification rendered_event(std::shared_ptr<const std::string> params) {
    ipc::JsonRpcNotification notification;
    notification.method = "event";
    notification.params_json.emplace().append_borrowed(*params);
    notification.params_json->keep(std::move(params));
    return notification;
}

// The first audio cue of the path in list order, if any.
const cue::Cue* first_audio_cue(const Engine& engine, const AudioCuesByPath& audio_cues, const std::string& path) {
    const std::vector<std::size_t>& at = audio_cues.positions(path);
    return at.empty() ? nullptr : &engine.show().cue_list().cues()[at.front()];
}

// Keeps `to` for every audio cue of the path whose readiness, once its
// changes kept already are applied, is not in `unless`.
void queue_readiness(const Engine& engine, const AudioCuesByPath& audio_cues, const std::string& path,
                     cue::MediaReadiness to, std::initializer_list<cue::MediaReadiness> unless,
                     KeptReadinessChanges& kept) {
    const cue::CueList& list = engine.show().cue_list();
    for (const std::size_t p : audio_cues.positions(path)) {
        const cue::Cue& cue = list.cues()[p];
        // Both bucket results of a job in one pass change the cue once: the
        // second finds the readiness the first leaves.
        const cue::MediaReadiness now = kept.pending(list, p).value_or(cue.readiness);
        if (std::find(unless.begin(), unless.end(), now) != unless.end()) continue;
        kept.keep(list, {list.cues().record(p), p, now, to});
    }
}

// Whether each change is the last of its cue in the pass. A cue whose
// preview and waveform came in one pass changes twice, and nothing reads the
// list between the two: it takes one new record, with its last readiness,
// while each change still sends its event.
// Costs the pass's changes, not the show.
std::vector<bool> last_change_of_each_cue(const std::vector<KeptReadinessChanges::Change>& changes) {
    std::vector<bool> last(changes.size(), false);
    std::unordered_set<std::size_t> seen;
    seen.reserve(changes.size());
    for (std::size_t i = changes.size(); i-- > 0;) {
        if (seen.insert(changes[i].position).second) last[i] = true;
    }
    return last;
}

// Applies at most kReadinessChangesPerPass of the kept changes, the oldest
// first. A change applies only to the cue it was kept for, still an audio
// cue of its file, with the readiness it expected: anything else decided
// the cue's readiness since, and that decision stands.
// Returns how many were applied.
std::size_t apply_kept_readiness(Engine& engine, cue::CueList& list, KeptReadinessChanges& kept) {
    std::vector<KeptReadinessChanges::Change> changes = kept.take(list, kReadinessChangesPerPass);
    // The readiness of each cue changed so far in this pass: its record is
    // written once, by its last change.
    std::unordered_map<std::size_t, cue::MediaReadiness> now;
    const auto stale = [&](const KeptReadinessChanges::Change& change) {
        if (change.position >= list.size()) return true;
        const cue::Cue& cue = list.cues()[change.position];
        const auto changed = now.find(change.position);
        const cue::MediaReadiness found = changed == now.end() ? cue.readiness : changed->second;
        return cue.id != change.id() || cue.cue_type != cue::CueType::audio || cue.file_path != change.path() ||
               found != change.before;
    };
    // Each change is judged after those before it were kept: a loop, as a
    // filter's predicate may not write down what it kept.
    for (auto it = changes.begin(); it != changes.end();) {
        if (stale(*it)) {
            it = changes.erase(it);
        } else {
            now.insert_or_assign(it->position, it->to);
            ++it;
        }
    }
    const std::vector<bool> last = last_change_of_each_cue(changes);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const KeptReadinessChanges::Change& change = changes[i];
        if (last[i]) list.modify_at(change.position, [&](cue::Cue& c) { c.readiness = change.to; });
        engine.emit_event(ipc::events::CueReadinessChanged{list.cues()[change.position].id, change.to});
    }
    return changes.size();
}

// Once every kept change is applied: the waiting cues of their files that
// the intake never saw (copies made meanwhile of cues still waiting, which
// took the readiness their source had then) are brought to what the cache
// now knows of their file, as an edit of them would be.
void catch_up_unseen_cues(const Engine& engine, MediaWork& work, KeptReadinessChanges& kept) {
    const std::set<std::string> files = kept.take_files();
    if (files.empty()) return;
    const cue::CueList& list = engine.show().cue_list();
    AudioCuesByPath& audio_cues = work.audio_cues();
    audio_cues.refresh(list);
    for (const std::string& path : files) {
        const std::optional<cue::MediaReadiness> known = known_waveform_readiness(work, path);
        if (!known) continue;
        for (const std::size_t p : audio_cues.positions(path)) {
            // A cue an edit found missing or failed keeps that verdict.
            const cue::MediaReadiness now = list.cues()[p].readiness;
            if (now == *known || (now != cue::MediaReadiness::unloaded && now != cue::MediaReadiness::loading &&
                                  now != cue::MediaReadiness::preview_ready))
                continue;
            kept.keep(list, {list.cues().record(p), p, now, *known});
        }
    }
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

}  // namespace

void Engine::spawn_waveform_generation(const std::string& path) {
    if (media().ask_for_waveform(path, waveform_job_cap(show(), playback())) == MediaWork::WaveformAsk::cached)
        emit_audio_analysis_complete_for_file(path, 0);
}

void Engine::waveform_cancel(const std::string& path) { media().cancel_waveform(path); }

std::optional<std::vector<float>> Engine::get_waveform_peaks(const std::string& path) const {
    const CachedWaveform* cached = media().cached_waveform(path);
    if (!cached) return std::nullopt;
    return cached->peaks;
}

void Engine::process_pending_waveforms() {
    const auto started = Clock::now();
    MediaWork& work = media();
    // Each result with the file's version its job read: the intake looks at no file.
    for (RenderedAnalysis& rendered : work.take_rendered_analyses()) {
        const auto seen = tempo_file_version(rendered.file_stamp);
        emit_audio_analysis_complete_for_file(rendered.file_path, rendered.elapsed_ms, std::move(rendered.text), false,
                                              std::move(rendered.asset), &seen);
    }
    if (work.waveform_job_count() == 0 && work.waveforms_waiting() == 0 && work.kept_readiness().empty()) return;
    WaveformJobResults drained = work.take_waveform_results(waveform_job_cap(show(), playback()));

    // Made again only when the list changed since it was last looked at:
    // a pass costs its results, not the show.
    AudioCuesByPath& audio_cues = work.audio_cues();
    if (!drained.peaks.empty() || !drained.buckets.empty() || !drained.errors.empty() || !drained.progress.empty() ||
        !drained.cancellations.empty())
        audio_cues.refresh(show().cue_list());

    KeptReadinessChanges& changes = work.kept_readiness();
    using R = cue::MediaReadiness;

    for (auto& [path, message] : drained.peaks) {
        log_after_unlock(work, diagnostics::LogLevel::debug, "[waveform] preview file={} peaks={}", path,
                         message.peaks.size());
        // A message the job did not render (tests feed the channel directly).
        if (!message.event_params) render_job_event(path, message);
        work.keep_waveform_preview(path, message);
        if (!first_audio_cue(*this, audio_cues, path)) continue;
        publication().raise(rendered_event(message.event_params));
        queue_readiness(*this, audio_cues, path, R::preview_ready, {R::preview_ready, R::ready}, changes);
    }

    share_rendered_analysis(drained.buckets);
    for (auto& [path, message] : drained.buckets) {
        log_after_unlock(work, diagnostics::LogLevel::debug, "[waveform] completed file={} peaks={}", path,
                         message.buckets.size());
        if (!message.event_params) render_job_event(path, message);
        if (first_audio_cue(*this, audio_cues, path)) publication().raise(rendered_event(message.event_params));
        // Level-only buckets with no text at hand send nothing: the asset
        // came after them, and the job's coloured buckets bring its text.
        // The message keeps its asset: one the cache let go of meanwhile is
        // freed with the message, after the lock.
        const auto seen = tempo_file_version(message.file_stamp);
        emit_audio_analysis_complete_for_file(path, message.metrics.total_time_ms, std::move(message.analysis),
                                              message.is_final, message.analysis_asset, &seen);
        work.keep_waveform(path, message);
        queue_readiness(*this, audio_cues, path, R::ready, {R::ready}, changes);
    }

    for (auto& [path, error] : drained.errors) {
        log_after_unlock(work, diagnostics::LogLevel::debug, "[waveform] failed file={} reason={}", path,
                         error.message);
        work.forget_failed_waveform(path, error);
        if (first_audio_cue(*this, audio_cues, path)) emit_event(ipc::events::WaveformError{path, error.message});
        queue_readiness(*this, audio_cues, path, R::failed, {R::failed}, changes);
    }

    if (!show().cue_list().cues().empty()) {
        for (auto& [path, message] : drained.progress) {
            const cue::Cue* cue = first_audio_cue(*this, audio_cues, path);
            if (!cue) continue;
            emit_event(ipc::events::AudioAnalysisProgress{cue->id.text, path, std::move(message.stage),
                                                          std::move(message.message), message.progress});
        }
    }

    for (const std::string& path : drained.cancellations) {
        log_after_unlock(work, diagnostics::LogLevel::debug, "[waveform] cancelled file={}", path);
        const bool asked_again = work.forget_cancelled_waveform(path);
        if (const cue::Cue* cue = first_audio_cue(*this, audio_cues, path)) {
            emit_event(ipc::events::AudioAnalysisProgress{cue->id.text, path, "cancelled", "Cancelled", std::nullopt});
        }
        // Asked for again since the cancel: its new job decides.
        if (asked_again) continue;
        queue_readiness(*this, audio_cues, path, R::failed, {R::failed}, changes);
    }

    const std::size_t previews = drained.peaks.size();
    const std::size_t completed = drained.buckets.size();
    const std::size_t failed = drained.errors.size();
    // Their lists were made on the jobs' threads: freed after the tick.
    work.release_taken_waveforms(std::move(drained));

    std::size_t applied = 0;
    if (!changes.empty()) {
        cue::CueList& list = show().edit_cue_list();
        const std::uint64_t before_changes = list.version();
        applied = apply_kept_readiness(*this, list, changes);
        audio_cues.readiness_changed(before_changes, list.version());
        if (changes.empty()) catch_up_unseen_cues(*this, work, changes);
    }

    if (previews + completed + failed == 0) {
        if (applied != 0) sync_state();
        return;
    }
    log_after_unlock(work, diagnostics::LogLevel::info,
                     "[waveform] processed previews={} completed={} failed={} elapsed_us={}", previews, completed,
                     failed, elapsed_micros(started));
    sync_state();
    if (completed != 0) work.trim_waveform_disk_cache();
}

json::Value waveform_answer_value(WaveformAnswer answer) {
    if (!answer.cached) return std::move(answer.value);
    const CachedWaveform& entry = *answer.cached;
    json::Value& out = answer.value;
    out["peaks"] = json::to_value(entry.peaks);
    out["thumbnail_peaks"] = json::to_value(entry.thumbnail_peaks);
    if (!entry.buckets.empty()) out["buckets"] = json::to_value(entry.buckets);
    out["metrics"] = json::to_value(entry.metrics);
    return std::move(out);
}

WaveformFileLook look_at_waveform_file(std::string path) {
    WaveformFileLook look;
    look.stamp = util::file_stamp(path);
    look.probe = util::probe_regular_file(path);
    look.path = std::move(path);
    return look;
}

std::optional<std::string> Engine::audio_file_of(const cue::CueId& cue_id) const {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue || cue->cue_type != cue::CueType::audio || !cue->file_path || cue->file_path->empty()) return std::nullopt;
    return *cue->file_path;
}

Result<WaveformAnswer> Engine::waveform_look(const cue::CueId& cue_id, const WaveformFileLook* looked) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return fail("Cue not found");
    if (cue->cue_type != cue::CueType::audio) return fail("Cue is not an audio cue");

    json::Value::Object out{{"cue_id", cue_id.text},      {"status", "missing"}, {"peaks", nullptr},
                            {"thumbnail_peaks", nullptr}, {"buckets", nullptr},  {"duration_ms", nullptr},
                            {"error", nullptr},           {"metrics", nullptr}};
    if (!cue->file_path || cue->file_path->empty()) {
        engine_log()->debug("[waveform] get cue_id={} status=missing", cue_id.text);
        return WaveformAnswer{json::Value(std::move(out)), std::nullopt};
    }
    const std::string path = *cue->file_path;
    const std::uint64_t cue_duration = cue->duration_ms;
    MediaWork& work = media();
    // A look made for another file (the cue changed since) is not this one's.
    if (looked && looked->path != path) looked = nullptr;
    const std::optional<util::FileStamp>* stamp = looked ? &looked->stamp : nullptr;

    if (const CachedWaveform* entry = work.current_waveform(path, stamp)) {
        const char* status = entry->buckets.empty() ? "preview" : "ready";
        engine_log()->info("[waveform] get file={} result={} reason=cache_hit", path, status);
        engine_log()->debug("[waveform] get cue_id={} status={}", cue_id.text, status);
        out["status"] = status;
        out["duration_ms"] = cue_duration != 0 ? cue_duration : entry->metrics.decoded_duration_ms;
        WaveformAnswer answer{json::Value(std::move(out)), *entry};
        // An unfinished waveform whose job went is finished by a new one.
        if (!entry->finished && work.waveform_job_state(path) == MediaWork::WaveformJobState::none) {
            // The file was looked at before the lock: the job's request
            // takes that look rather than opening the file again.
            const FilesProbed probed = looked ? FilesProbed{{path, looked->probe}} : FilesProbed{};
            const FileVersions versions = looked ? FileVersions{{path, looked->stamp}} : FileVersions{};
            const FilesProbedScope scope(probed, looked ? &versions : nullptr);
            spawn_waveform_generation(path);
        }
        return answer;
    }

    if (const FailedMediaFile* failed = work.current_failure(path, stamp)) {
        engine_log()->info("[waveform] get file={} result=failed reason=known_failure", path);
        out["status"] = "failed";
        out["error"] = failed->reason;
        out["duration_ms"] = cue_duration;
        return WaveformAnswer{json::Value(std::move(out)), std::nullopt};
    }

    const char* reason = nullptr;
    switch (work.waveform_job_state(path)) {
        case MediaWork::WaveformJobState::running:
            reason = "in_flight_hit";
            break;
        case MediaWork::WaveformJobState::waiting:
            reason = "deferred_hit";
            break;
        case MediaWork::WaveformJobState::ending:
            spawn_waveform_generation(path);  // after the cancelled job ends
            reason = "deferred_after_cancel";
            break;
        case MediaWork::WaveformJobState::none:
            if (const util::FileProbe probe = looked ? looked->probe : util::probe_regular_file(path);
                probe == util::FileProbe::readable || probe == util::FileProbe::unreadable) {
                spawn_waveform_generation(path);
                reason = "spawned";
            }
            break;
    }
    if (reason) {
        engine_log()->info("[waveform] get file={} result=loading reason={}", path, reason);
        engine_log()->debug("[waveform] get cue_id={} status=loading", cue_id.text);
        out["status"] = "loading";
        out["duration_ms"] = cue_duration;
        return WaveformAnswer{json::Value(std::move(out)), std::nullopt};
    }
    engine_log()->info("[waveform] get file={} result=failed reason=file_not_found", path);
    engine_log()->debug("[waveform] get cue_id={} status=failed", cue_id.text);
    out["status"] = "failed";
    out["error"] = "Audio file not found";
    return WaveformAnswer{json::Value(std::move(out)), std::nullopt};
}

}  // namespace tiberlin::core
