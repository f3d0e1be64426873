// What the engine knows of a cue's media: its readiness, computed from the
// file system and the waveform cache, and the front end's reports that a
// cue's visual media has loaded or failed. A loaded report starts the
// sound of a video cue and releases the timer cues a scene group holds
// until its videos are loaded; an error report cancels what waited on it.

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/media/kept_readiness.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/media/waveform_cache.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "output/program_output_state.hpp"
#include "util/file_read.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

using cue::MediaReadiness;

// The probes and versions of the scope living on this thread, if any.
thread_local const FilesProbed* files_probed_before = nullptr;
thread_local const FileVersions* file_versions_before = nullptr;

util::FileProbe probe_file(const std::string& path) {
    if (files_probed_before) {
        if (auto found = files_probed_before->find(path); found != files_probed_before->end()) return found->second;
    }
    return util::probe_regular_file(path);
}

// What a cue's media file makes its readiness before any waveform: none
// named leaves it unloaded.
MediaReadiness readiness_of_file(const std::optional<std::string>& path) {
    if (!path) return MediaReadiness::unloaded;
    switch (probe_file(*path)) {
        case util::FileProbe::readable:
            return MediaReadiness::ready;
        case util::FileProbe::unreadable:
            return MediaReadiness::failed;
        case util::FileProbe::invalid_path:
        case util::FileProbe::missing:
            break;
    }
    return MediaReadiness::missing;
}

}  // namespace

const std::optional<std::string>* readiness_media_path(const cue::Cue& cue) {
    switch (cue.cue_type) {
        case cue::CueType::audio:
            return &cue.file_path;
        case cue::CueType::image:
            return &cue.image_path;
        case cue::CueType::video:
            return &cue.video_path;
        default:
            return nullptr;
    }
}

FilesProbed probe_media_files(const cue::CueRecords& cues) {
    FilesProbed probed;
    for (const cue::Cue& cue : cues) {
        for (const std::optional<std::string>* media : {&cue.file_path, &cue.image_path, &cue.video_path}) {
            if (*media) probed.try_emplace(**media, util::probe_regular_file(**media));
        }
    }
    return probed;
}

FilesProbedScope::FilesProbedScope(const FilesProbed& probed, const FileVersions* versions)
    : outer_(files_probed_before), outer_versions_(file_versions_before) {
    files_probed_before = &probed;
    file_versions_before = versions;
}

FilesProbedScope::~FilesProbedScope() {
    files_probed_before = outer_;
    file_versions_before = outer_versions_;
}

std::optional<util::FileStamp> file_version(const std::string& path) {
    if (file_versions_before) {
        if (auto found = file_versions_before->find(path); found != file_versions_before->end()) return found->second;
    }
    return util::file_stamp(path);
}

namespace {

struct ReadinessNow {
    MediaReadiness readiness = MediaReadiness::ready;
    bool wants_waveform = false;
};

// What the cue's files make its readiness with no waveform known for them,
// and whether its file wants one; none for a cue without media that is
// ready already.
std::optional<ReadinessNow> readiness_from_files(const cue::Cue& cue) {
    ReadinessNow now;
    switch (cue.cue_type) {
        case cue::CueType::audio:
            now.readiness = readiness_of_file(cue.file_path);
            if (now.readiness == MediaReadiness::ready) {
                now.readiness = MediaReadiness::loading;
                now.wants_waveform = true;
            }
            break;
        case cue::CueType::image:
            now.readiness = readiness_of_file(cue.image_path);
            break;
        case cue::CueType::video:
            now.readiness = readiness_of_file(cue.video_path);
            break;
        default:
            if (cue.readiness == MediaReadiness::ready) return std::nullopt;
            break;
    }
    return now;
}

// What a cached waveform makes of its file's audio cues.
MediaReadiness readiness_of_cached(const CachedWaveform& cached) {
    const bool preview = cached.buckets.empty() && !cached.peaks.empty();
    return preview ? MediaReadiness::preview_ready : MediaReadiness::ready;
}

// What the waveform cache and the decode failures make of the readiness of
// an audio cue whose file is there (`now` wants a waveform).
ReadinessNow with_known_waveform(MediaWork& media, const std::string& path, ReadinessNow now) {
    if (media.current_failure(path)) {
        // This version of the file failed to decode: not asked for again.
        return ReadinessNow{MediaReadiness::failed, false};
    }
    if (const CachedWaveform* cached = media.cached_waveform(path)) {
        // An unfinished waveform still wants its job: the request joins the
        // one running, or starts one where that job was dropped.
        return ReadinessNow{readiness_of_cached(*cached), !cached->finished};
    }
    return now;
}

// What the cue's files make its readiness now, and whether its file wants a
// waveform; none for a cue without media that is ready already.
std::optional<ReadinessNow> readiness_now(MediaWork& media, const cue::Cue& cue) {
    std::optional<ReadinessNow> now = readiness_from_files(cue);
    if (!now || !now->wants_waveform) return now;
    return with_known_waveform(media, *cue.file_path, *now);
}

// Whether a change from `before` to `now` is announced: a cue still loading
// that turns ready says nothing.
bool announces_readiness(MediaReadiness before, MediaReadiness now) {
    return now != before && !(before == MediaReadiness::loading && now == MediaReadiness::ready);
}

// Reports a change from `before` to `now`; whatever the readiness was, true
// when the file wants a waveform.
bool announce_readiness(Engine& engine, const cue::Cue& cue, MediaReadiness before, const ReadinessNow& now) {
    if (announces_readiness(before, now.readiness))
        engine.emit_event(ipc::events::CueReadinessChanged{cue.id, now.readiness});
    return now.wants_waveform;
}

}  // namespace

std::optional<MediaReadiness> known_waveform_readiness(MediaWork& media, const std::string& path) {
    const ReadinessNow known = with_known_waveform(media, path, ReadinessNow{MediaReadiness::loading, true});
    if (known.readiness == MediaReadiness::loading) return std::nullopt;
    return known.readiness;
}

void Engine::update_readiness_at(std::size_t position, WaveformRequests requests, WaveformsAsked* asked) {
    const cue::Cue& cue = show().cue_list().cues()[position];
    const std::optional<ReadinessNow> now = readiness_from_files(cue);
    if (!now) return;
    take_readiness_at({position, now->readiness, now->wants_waveform, cue.readiness}, requests, asked);
}

void Engine::take_readiness_at(const ReadinessStep& step, WaveformRequests requests, WaveformsAsked* asked) {
    cue::CueList& list = show().edit_cue_list();
    // Every edit's readiness comes here: it is newer than what the
    // waveform intake kept for the cue.
    media().kept_readiness().forget_cue(list, step.position);
    ReadinessNow now{step.now, step.wants_waveform};
    if (now.wants_waveform) now = with_known_waveform(media(), *list.cues()[step.position].file_path, now);
    if (now.readiness != list.cues()[step.position].readiness)
        list.modify_at(step.position, [&](cue::Cue& c) { c.readiness = now.readiness; });
    const cue::Cue& cue = list.cues()[step.position];
    if (!announce_readiness(*this, cue, step.before, now)) return;
    if (asked && !asked->paths.insert(*cue.file_path).second) return;
    if (requests == WaveformRequests::queued) {
        media().queue_waveform(*cue.file_path);
    } else {
        spawn_waveform_generation(*cue.file_path);
    }
}

void Engine::update_cue_readiness(const cue::CueId& cue_id) {
    const std::size_t p = show().cue_list().position_of(cue_id);
    if (p != cue::CueList::npos) update_readiness_at(p, WaveformRequests::now);
}

void Engine::update_cue_readiness(cue::Cue& cue) {
    // A new cue may take the id of one deleted meanwhile: what the waveform
    // intake kept for that cue goes before this one joins the list.
    media().kept_readiness().follow(show().cue_list());
    const std::optional<ReadinessNow> now = readiness_now(media(), cue);
    if (!now) return;
    const MediaReadiness before = cue.readiness;
    cue.readiness = now->readiness;
    if (announce_readiness(*this, cue, before, *now)) spawn_waveform_generation(*cue.file_path);
}

void Engine::recompute_all_readiness(WaveformRequests requests) {
    // Each id once, at its first cue, as a lookup by id finds it; a repeat
    // of the id would only find that cue again.
    // A file is asked for once, as in apply_snapshot_readiness.
    auto& list = show().cue_list();
    const std::size_t waiting_before = media().waveforms_waiting();
    WaveformsAsked asked;
    for (std::size_t p = 0; p < list.size(); ++p) {
        if (list.position_of(list.cues()[p].id) != p) continue;
        update_readiness_at(p, requests, &asked);
    }
    log_waveforms_deferred(requests, waiting_before);
}

void Engine::apply_snapshot_readiness(const SnapshotReadiness& plan, WaveformRequests requests) {
    const std::size_t waiting_before = media().waveforms_waiting();
    // A file is asked for once: asked again for each of its cues, it would
    // only find the job the first ask left and log so, cue after cue.
    WaveformsAsked asked;
    for (const ReadinessStep& step : plan.steps) take_readiness_at(step, requests, &asked);
    log_waveforms_deferred(requests, waiting_before);
}

// One line for the batch: a show of a thousand files would log a thousand.
void Engine::log_waveforms_deferred(WaveformRequests requests, std::size_t waiting_before) {
    const std::size_t queued = media().waveforms_waiting() - waiting_before;
    if (requests == WaveformRequests::queued && queued > 0) {
        engine_log()->info("[waveform] deferred count={} waiting={}", queued, media().waveforms_waiting());
    }
}

SnapshotReadiness plan_snapshot_readiness(const cue::CueList& list, const FilesProbed& probed) {
    const FilesProbedScope scope(probed);
    SnapshotReadiness plan;
    for (std::size_t p = 0; p < list.size(); ++p) {
        const cue::Cue& cue = list.cues()[p];
        if (list.position_of(cue.id) != p) continue;
        const std::optional<ReadinessNow> now = readiness_from_files(cue);
        // A cue its files leave as it is keeps its record and says nothing.
        if (!now || (!now->wants_waveform && now->readiness == cue.readiness)) continue;
        plan.steps.push_back({p, now->readiness, now->wants_waveform, cue.readiness});
    }
    return plan;
}

WaveformVerdicts finished_waveform_verdicts(const MediaWork& media) {
    WaveformVerdicts verdicts;
    for (const auto& [path, cached] : media.cached_waveforms()) {
        if (cached.finished) verdicts.emplace(path, readiness_of_cached(cached));
    }
    return verdicts;
}

void settle_snapshot_readiness(cue::CueList& list, const SnapshotReadiness& plan, const cue::CueRecords& held,
                               const WaveformVerdicts& verdicts) {
    // Where the cache has no finished waveform of a file, what the show's
    // cues of it hold: a full waveform outranks its preview, a cue still
    // showing the preview was only not looked at again.
    std::unordered_map<std::string_view, MediaReadiness> held_verdicts;
    // The position of the show's first cue of each id holding a verdict.
    std::unordered_map<std::string_view, std::size_t> held_at;
    for (std::size_t q = 0; q < held.size(); ++q) {
        const cue::Cue& cue = held[q];
        if (cue.cue_type != cue::CueType::audio || !cue.file_path) continue;
        if (cue.readiness == MediaReadiness::ready) {
            held_verdicts.insert_or_assign(*cue.file_path, MediaReadiness::ready);
        } else if (cue.readiness == MediaReadiness::preview_ready) {
            held_verdicts.try_emplace(*cue.file_path, MediaReadiness::preview_ready);
        } else {
            continue;
        }
        held_at.try_emplace(cue.id.text, q);
    }
    for (const ReadinessStep& step : plan.steps) {
        if (!step.wants_waveform) continue;
        const cue::Cue& cue = list.cues()[step.position];
        std::optional<MediaReadiness> verdict;
        if (const auto finished = verdicts.find(*cue.file_path); finished != verdicts.end()) {
            verdict = finished->second;
        } else if (const auto shown = held_verdicts.find(*cue.file_path); shown != held_verdicts.end()) {
            verdict = shown->second;
        }
        if (!verdict || *verdict == cue.readiness) continue;
        cue::Cue settled = cue;
        settled.readiness = *verdict;
        // Mostly the show holds this very cue: its record is taken, so that
        // what follows the show's records finds it unchanged.
        const auto live = held_at.find(settled.id.text);
        if (live != held_at.end() && held[live->second] == settled) {
            list.replace_record_at(step.position, held.record(live->second));
        } else {
            list.replace_at(step.position, std::move(settled));
        }
    }
}

LoadReadiness plan_load_readiness(std::vector<cue::Cue>& cues, const FilesProbed& probed) {
    const FilesProbedScope scope(probed);
    LoadReadiness plan;
    // Each id once, at its first cue, as recompute_all_readiness.
    std::unordered_set<std::string_view> seen;
    seen.reserve(cues.size());
    for (std::size_t p = 0; p < cues.size(); ++p) {
        cue::Cue& cue = cues[p];
        if (!seen.insert(cue.id.text).second) continue;
        const std::optional<ReadinessNow> now = readiness_from_files(cue);
        if (!now) continue;
        const MediaReadiness before = cue.readiness;
        cue.readiness = now->readiness;
        if (now->readiness != before || now->wants_waveform) {
            LoadReadiness::Change& change =
                plan.changes.emplace_back(LoadReadiness::Change{{p, now->readiness, now->wants_waveform, before}});
            if (announces_readiness(before, now->readiness)) {
                const std::string line =
                    ipc::to_line(ipc::event_notification(ipc::events::CueReadinessChanged{cue.id, now->readiness}));
                if (!plan.announcements.empty()) plan.announcements.push_back('\n');
                plan.announcements.append(line);
                change.announcement_size = line.size();
            }
        }
    }
    return plan;
}

void Engine::apply_load_readiness(LoadReadiness plan) {
    cue::CueList& list = show().edit_cue_list();
    const std::size_t waiting_before = media().waveforms_waiting();
    const auto failed_now = [&](const LoadReadiness::Change& change) {
        return change.step.wants_waveform && media().current_failure(*list.cues()[change.step.position].file_path);
    };
    if (std::ranges::none_of(plan.changes, failed_now)) {
        // As planned: the events go to the writer as one item, in order.
        if (!plan.announcements.empty()) {
            ipc::JsonRpcNotification written;
            written.written_lines = std::move(plan.announcements);
            publication().raise(std::move(written));
        }
        for (const LoadReadiness::Change& change : plan.changes)
            if (change.step.wants_waveform) media().queue_waveform(*list.cues()[change.step.position].file_path);
    } else {
        std::size_t line_at = 0;
        for (const LoadReadiness::Change& change : plan.changes) {
            const ReadinessStep& step = change.step;
            ReadinessNow now{step.now, step.wants_waveform};
            if (failed_now(change)) {
                now = ReadinessNow{MediaReadiness::failed, false};
                list.modify_at(step.position, [](cue::Cue& c) { c.readiness = MediaReadiness::failed; });
            }
            bool wants_waveform = now.wants_waveform;
            if (change.announcement_size > 0 && now.readiness == step.now) {
                ipc::JsonRpcNotification written;
                written.written_lines = plan.announcements.substr(line_at, change.announcement_size);
                publication().raise(std::move(written));
            } else {
                wants_waveform = announce_readiness(*this, list.cues()[step.position], step.before, now);
            }
            if (change.announcement_size > 0) line_at += change.announcement_size + 1;
            if (wants_waveform) media().queue_waveform(*list.cues()[step.position].file_path);
        }
    }
    log_waveforms_deferred(WaveformRequests::queued, waiting_before);
}

Result<void> Engine::report_media_loaded(const cue::CueId& cue_id) {
    const cue::Cue* found = get_cue(cue_id);
    if (!found) return fail(fmt::format("Cue not found: {}", cue_id.text));
    if (!media().visual_loads().mark_loaded(cue_id)) return {};
    const cue::Cue cue = *found;

    if (media().visual_loads().stop_awaiting(cue_id) && playback().timers().has(cue_id)) {
        start_audio_playback(cue_id);
        output::ProgramOutputState& main = outputs().visual().main_output();
        if (main.source_cue_id == cue_id) main.video_sync_pending = false;
        outputs().visual().end_video_sync_wait(VisualProgram::output_of(cue.visual_output_target), cue_id);
    }

    emit_event(ipc::events::CueMediaLoaded{cue_id});

    // From the back towards the front, as the gates are taken out.
    const auto all_loaded = [&](const PendingMediaTimerGate& gate) {
        return std::all_of(gate.video_cue_ids.begin(), gate.video_cue_ids.end(),
                           [&](const cue::CueId& id) { return media().visual_loads().is_loaded(id); });
    };
    for (const PendingMediaTimerGate& released : playback().take_media_gates_if(all_loaded)) {
        // Their pre-waits now run out in the next light timer pass.
        for (const auto& timer_id : released.timer_cue_ids) emit_event(ipc::events::CueMediaReady{timer_id});
    }

    sync_state();
    return {};
}

void Engine::report_media_error(const cue::CueId& cue_id, const std::optional<std::string>& message) {
    const bool was_loaded = media().visual_loads().forget_loaded(cue_id);

    bool gate_removed = false;
    const auto waits_for_cue = [&](const PendingMediaTimerGate& gate) { return gate.video_cue_ids.contains(cue_id); };
    for (const PendingMediaTimerGate& cancelled : playback().take_media_gates_if(waits_for_cue)) {
        gate_removed = true;
        for (const auto& timer_id : cancelled.timer_cue_ids) {
            if (!playback().timers().end_run(timer_id)) continue;
            playback().forget_markers(timer_id);
        }
    }

    const bool was_pending = media().visual_loads().stop_awaiting(cue_id);
    if (was_pending) {
        output::ProgramOutputState& main = outputs().visual().main_output();
        if (main.source_cue_id == cue_id) main.video_sync_pending = false;
    }

    if (const cue::Cue* cue = get_cue(cue_id))
        outputs().visual().end_video_sync_wait(VisualProgram::output_of(cue->visual_output_target), cue_id);

    // A streamed soundtrack ends with the cue's sound.
    outputs().audio().end_video_sound_stream(cue_id);
    stop_audio_playback(cue_id);

    if (!was_loaded && !message && !gate_removed && !was_pending) return;
    if (message) {
        playback().record_error(cue_id, *message);
    }
    emit_event(ipc::events::CueMediaError{cue_id, message.value_or("")});
    sync_state();
}

}  // namespace tiberlin::core
