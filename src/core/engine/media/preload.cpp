// The armed audio cue's file is opened ahead of GO on a preload thread, and
// the streams its GO would start (its own and its voice tracks') prepared
// there, each when the device it plays on is open; the periodic tick hands
// the opened files to the audio backend and keeps the streams for GO.
// Re-arming a cue whose file or streams are in flight or already held
// starts no second thread. The armed image or video cue's file is looked at
// there too, and a video's sound started as its GO would start it. The cues
// the armed cue's GO starts at once (a scene's children, an auto-follow
// chain) have theirs made by the same thread. Nothing here looks at a file:
// the thread does.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "audio/backend.hpp"
#include "audio/route_runtime.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"

namespace tiberlin::core {

ArmedStart Engine::armed_start(const cue::Cue& cue) {
    if (cue.cue_type == cue::CueType::image || cue.cue_type == cue::CueType::video) {
        const std::optional<std::string>& path = cue.cue_type == cue::CueType::image ? cue.image_path : cue.video_path;
        if (!path || path->empty()) return {};
        return ArmedStart{std::nullopt, {}, *path, video_sound_key(cue)};
    }
    // Without a route the cue starts nothing, its tracks neither.
    if (!outputs().audio().backend() || cue.audio_output_route == cue::AudioOutputRoute::none) return {};
    return ArmedStart{file_stream_key(cue, resolve_cue_audio_route(cue)),
                      voice_track_starts(cue, true, cue.start_offset_ms), std::nullopt, std::nullopt};
}

void Engine::preload_armed_cue() {
    ArmedStream& held = outputs().audio().armed_stream();
    held.note_asked(playback().armed_cue_id());
    const cue::Cue* cue = playback().armed_cue_id() ? get_cue(*playback().armed_cue_id()) : nullptr;
    if (!cue) {
        held.drop_held();
        return;
    }
    const bool visual = cue->cue_type == cue::CueType::image || cue->cue_type == cue::CueType::video;
    const bool audio = cue->cue_type == cue::CueType::audio && cue->file_path && !cue->file_path->empty();
    // Its file looked at, and a video's sound started, on the thread.
    ArmedStart start = visual || audio ? armed_start(*cue) : ArmedStart{};
    std::vector<ArmedMember> members = armed_members(*cue);
    if (!audio && start.empty() && members.empty()) {
        held.drop_held();
        return;
    }
    if (held.made_for(cue->id, start, members) || media().start_in_flight(start, members)) {
        // The backend's copy of the armed audio file may still be wanted.
        if (!audio) return;
        start = {};
        members.clear();
    } else {
        held.drop_held();
    }
    std::string path = audio ? *cue->file_path : start.visual_path.value_or(std::string());
    if (audio && start.empty() && members.empty() && (media().preload_in_flight(path) || has_audio_preload(path)))
        return;
    media().start_preload(AudioPreloadJob{std::move(path), std::move(start), std::move(members)});
}

void Engine::ask_armed_preload() {
    ArmedStream& held = outputs().audio().armed_stream();
    if (held.asked_for(playback().armed_cue_id())) return;
    held.keep_only_for(playback().armed_cue_id());
    preload_armed_cue();
}

void Engine::drop_audio_preloads() {
    if (audio::AudioBackend* backend = outputs().audio().backend()) backend->clear_all_preloads();
    outputs().audio().armed_stream().drop();
    outputs().audio().armed_stream().forget_asked();
    media().drop_preloads();
}

bool MediaWork::preload_in_flight(const std::string& path) const {
    return std::ranges::any_of(pending_preloads_, [&](const PendingAudioPreload& p) { return p.path == path; });
}

bool MediaWork::start_in_flight(const ArmedStart& start, const std::vector<ArmedMember>& members) const {
    return std::ranges::any_of(pending_preloads_, [&](const PendingAudioPreload& p) {
        return !p.for_timecode && p.start == start && p.members == members;
    });
}

bool MediaWork::timecode_start_in_flight(const ArmedMember& start) const {
    return std::ranges::any_of(pending_preloads_, [&](const PendingAudioPreload& p) {
        return p.for_timecode && std::ranges::find(p.members, start) != p.members.end();
    });
}

void MediaWork::start_preload(AudioPreloadJob job) {
    auto [sender, receiver] = util::Channel<AudioPreloadResult>::make();
    std::string path = job.path;
    ArmedStart start = job.start;
    std::vector<ArmedMember> members = job.members;
    // Through the registry's starter, which makes the thread once the
    // engine lock is let go: a thread made under it can hand the holder's
    // processor to another thread that was ready to run, for a whole time
    // slice, every GO waiting meanwhile.
    spawn_audio_preload(std::move(job), std::move(sender),
                        [this](std::function<void()> work, PreloadNotStarted not_started) {
                            jobs_.queue(std::move(work), nullptr, JobPriority::normal,
                                        [not_started = std::move(not_started)](const std::exception* failure) {
                                            // No cancel flag: a job is dropped unstarted only as
                                            // the registry stops, and its channel closes unsent.
                                            if (failure) not_started(*failure);
                                        });
                        });
    pending_preloads_.push_back(
        PendingAudioPreload{std::move(receiver), std::move(path), std::move(start), std::move(members), false});
}

void MediaWork::start_timecode_preload(std::vector<ArmedMember> starts) {
    // Made as a scene's children are: a job without a file of its own.
    start_preload(AudioPreloadJob{std::string(), ArmedStart{}, std::move(starts)});
    pending_preloads_.back().for_timecode = true;
}

void MediaWork::drop_preloads() {
    if (pending_preloads_.empty()) return;
    joins_.push_back(std::make_shared<const std::vector<PendingAudioPreload>>(std::exchange(pending_preloads_, {})));
}

void MediaWork::drop_preloads_of(const std::string& path) {
    std::vector<PendingAudioPreload> dropped;
    // Moved out as they are found, which a remove_if predicate may not do.
    for (auto it = pending_preloads_.begin(); it != pending_preloads_.end();) {
        if (it->path == path) {
            dropped.push_back(std::move(*it));
            it = pending_preloads_.erase(it);
        } else {
            ++it;
        }
    }
    if (!dropped.empty())
        joins_.push_back(std::make_shared<const std::vector<PendingAudioPreload>>(std::move(dropped)));
}

MediaWork::PreloadResults MediaWork::take_preload_results() {
    PreloadResults results;
    // A loop of its own: each channel is read as it goes, work a filter's
    // predicate should not hide.
    for (auto it = pending_preloads_.begin(); it != pending_preloads_.end();) {
        PendingAudioPreload& pending = *it;
        auto received = pending.result.try_recv();
        if (!received.has_value()) {
            // A thread gone without a result leaves nothing to report.
            if (received.is_disconnected())
                it = pending_preloads_.erase(it);
            else
                ++it;
            continue;
        }
        if (!*received) {
            engine_log()->warn("Audio preload failed for {}: {}", pending.path, received->error());
            ++results.failed;
            if (pending.for_timecode)
                results.timecode_failed.insert(results.timecode_failed.end(), pending.members.begin(),
                                               pending.members.end());
        } else if (**received) {
            results.opened.push_back(OpenedPreload{pending.path, std::move(***received), pending.for_timecode});
        }
        it = pending_preloads_.erase(it);
    }
    return results;
}

}  // namespace tiberlin::core
