// Actor voice tracks in the engine: started with their cue (show_enabled)
// or its preview (rehearsal_only), or by hand; joined to where the cue has
// got to; paused, resumed, seeked and stopped with it. Each started track
// has one runtime row; a track that cannot play says why in its row and
// never stops its cue.

#include "core/actor_voice_tracks/actor_voice_tracks.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "audio/backend.hpp"
#include "audio/bindings.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/backend_open.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/opened_ahead.hpp"
#include "core/engine/outputs/voice_track_rows.hpp"
#include "core/state/cue_timer.hpp"
#include "core/state/views.hpp"
#include "cue/id.hpp"
#include "cue/types/actor_voice_track.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "media/probe.hpp"
#include "util/file_read.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

// The pointer goes into the cue's own track list, so it holds only while that list is unchanged.
// Null means the cue has no track of this id; with a repeated id the first one wins.
const cue::ActorVoiceTrack* find_track(const cue::Cue& cue, std::string_view track_id) {
    for (const auto& track : cue.actor_voice_tracks)
        if (track.id == track_id) return &track;
    return nullptr;
}

// The file's duration, probed once per started track; when the preload
// measured it already (`measured`), taken from there.
std::optional<std::uint64_t> track_duration(VoiceTrackRows& rows, const std::string& key,
                                            const cue::ActorVoiceTrack& track,
                                            const std::optional<std::uint64_t>* measured = nullptr) {
    return rows.duration(key, [&]() -> std::optional<std::uint64_t> {
        // Two kinds of absence meet here: a null `measured` means nobody has looked yet, while a
        // pointer to an empty optional means the file was measured and gave no duration, so it is
        // not probed again.
        if (measured) return *measured;
        if (util::probe_regular_file(track.file_path) != util::FileProbe::readable) return std::nullopt;
        return media::probe_media_duration_ms(track.file_path);
    });
}

// The rate the track's file would be streamed at by its start, when it is
// known without opening a device; the start's position does not change it.
std::optional<std::uint32_t> track_stream_rate(const audio::AudioBackend* backend, const cue::ActorVoiceTrack& track,
                                               const audio::ResolvedAudioRoute& route) {
    // Without a backend there is no rate, and so no start that could be matched with a preloaded
    // one.
    if (!backend) return std::nullopt;
    const auto stream = backend->routed_file_stream(track.file_path, 0, false, route);
    return stream ? std::optional(stream->rate) : std::nullopt;
}

// The track's bus, else its cue's, else the default one.
audio::RouteTarget track_route_target(const cue::Cue& cue, const cue::ActorVoiceTrack& track) {
    if (track.audio_bus_id) return audio::RouteTarget::bus(*track.audio_bus_id);
    if (cue.audio_bus_id) return audio::RouteTarget::bus(*cue.audio_bus_id);
    return audio::RouteTarget::default_bus();
}

// The stop fade's factor of a cue fading out with its fade data.
std::optional<float> cue_stop_factor(const CueTimer& timer, util::MonoTime now) {
    // No value means that no stop fade applies, which differs from a factor of 0.0, a fade that
    // has reached silence.
    if (timer.phase != CuePhase::fading_out || !timer.fade_started_at || !timer.fade_ms) return std::nullopt;
    // A fade of no length is silent at once; dividing by it at its first instant would be 0/0.
    if (*timer.fade_ms == 0) return 0.0f;
    const auto since = static_cast<float>(util::ms_between(*timer.fade_started_at, now));
    // Falls in a straight line from 1 to 0: 500 ms into a 2000 ms fade gives 0.75, and from 2000
    // ms on the cap keeps it at 0 instead of going negative.
    return 1.0f - std::min(since / static_cast<float>(*timer.fade_ms), 1.0f);
}

}  // namespace

void Engine::start_actor_voice_tracks(const cue::CueId& cue_id, bool show_mode, std::uint64_t parent_position_ms,
                                      const std::string& instance_id) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue || cue->actor_voice_tracks.empty()) return;
    const cue::ActorVoiceTrackMode wanted =
        show_mode ? cue::ActorVoiceTrackMode::show_enabled : cue::ActorVoiceTrackMode::rehearsal_only;
    // A start may change the cue list's records: work on a copy of the tracks.
    const std::vector<cue::ActorVoiceTrack> tracks = cue->actor_voice_tracks;
    for (const auto& track : tracks) {
        // A track that cannot start leaves its reason in a row and returns normally, so the tracks
        // after it still get their turn.
        if (track.mode == wanted) start_one_actor_voice_track(cue_id, track, parent_position_ms, instance_id);
    }
}

// Settles the route first, then the file, its duration and the joining position, and only then
// plays. Each failure after the cue lookup ends in an error row; a cue that is gone leaves no row
// at all.
void Engine::start_one_actor_voice_track(const cue::CueId& cue_id, const cue::ActorVoiceTrack& track,
                                         std::uint64_t parent_position_ms, const std::string& instance_id) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return;
    const std::string key = track_voice_key(cue_id.text, track.id);
    // Forgetting first keeps the track to a single row, and also drops any duration kept for the
    // failed start, so the next attempt measures the file again.
    const auto error_row = [&](std::string message) {
        outputs().audio().voice_tracks().forget(cue_id, track.id);
        outputs().audio().voice_tracks().add(error_runtime(cue_id, track.id, instance_id, std::move(message)));
    };

    const audio::ResolvedAudioRoute route = resolve_route(*this, track_route_target(*cue, track));
    if (route.status != audio::AudioBindingStatus::resolved) {
        const std::string reason =
            route.reason.value_or(fmt::format("Actor support route for bus '{}' is unresolved", route.bus_name));
        engine_log()->warn("start_one_actor_voice_track: route unresolved cue_id={} track_id={} reason={}", cue_id.text,
                           track.id, reason);
        emit_audio_route_event(route, reason);
        return error_row(fmt::format("Actor support route unresolved: {}", reason));
    }
    // The stream the preload made for this very start answers the look at
    // the file, and its measured duration the probe: the start below takes
    // the stream. So do the looks a request made ahead with the lock let go.
    audio::AudioBackend* backend = outputs().audio().backend();
    // A missing backend gives no rate here, which leaves `start` and `measured` empty. The file is
    // then looked at directly, so an absent file is reported before the missing backend is.
    const std::optional<std::uint32_t> rate = track_stream_rate(backend, track, route);
    // The same three values that voice_track_starts puts together, with the rate found through the
    // same route and helper, so a start prepared ahead can be recognised as this one.
    const std::optional<TrackStart> start =
        rate ? std::optional(TrackStart{track, parent_position_ms, *rate}) : std::nullopt;
    const std::optional<std::uint64_t>* measured =
        start ? outputs().audio().armed_stream().track_duration(cue_id, *start) : nullptr;
    if (!measured) {
        const TrackLook* ahead = start ? track_looked_ahead(*start) : nullptr;
        if (ahead) measured = &ahead->duration_ms;
        // A look made ahead is preferred to touching the disk now, and an empty path counts as
        // missing without a probe.
        const util::FileProbe probe = ahead                     ? ahead->probe
                                      : track.file_path.empty() ? util::FileProbe::missing
                                                                : util::probe_regular_file(track.file_path);
        // Only an absent file ends the start here. Any other probe result goes on to the backend,
        // whose own error then reaches the row.
        if (is_absent(probe)) return error_row(fmt::format("Support file not found: {}", track.file_path));
    }

    // The row goes before the duration is kept, so that the new one stays.
    outputs().audio().voice_tracks().forget(cue_id, track.id);
    const std::uint64_t playable =
        track.playable_length_ms(track_duration(outputs().audio().voice_tracks(), key, track, measured));
    // The join is counted from the trimmed start of the track, not from the start of the file.
    // With a start trim of 2000 ms and a join of 5000 ms, the backend is asked to play from 7000
    // ms.
    const std::uint64_t join = track.start_position_ms(parent_position_ms, playable);

    if (!backend) return error_row("Audio backend not initialized");
    if (auto played = backend->play_routed(key, track.file_path, track.start_trim_ms + join, false, route); !played)
        return error_row(fmt::format("Support playback failed: {}", played.error()));
    backend->set_volume(key, track_starting_level(track));
    // Added only once the backend has accepted the voice, and with the same join the voice was
    // started at, so the row's playhead begins where the sound does.
    outputs().audio().voice_tracks().add(build_runtime(cue_id, track, instance_id, join, playable));
}

// Works out the starts that start_actor_voice_tracks would make at this position, without playing
// anything or adding rows. Its mode filter, route choice and rate must stay in step with the real
// start, or what is prepared from them will not match it.
std::vector<TrackStart> Engine::voice_track_starts(const cue::Cue& cue, bool show_mode,
                                                   std::uint64_t position_ms) const {
    std::vector<TrackStart> starts;
    const audio::AudioBackend* backend = outputs().audio().backend();
    if (!backend) return starts;
    const cue::ActorVoiceTrackMode wanted =
        show_mode ? cue::ActorVoiceTrackMode::show_enabled : cue::ActorVoiceTrackMode::rehearsal_only;
    for (const auto& track : cue.actor_voice_tracks) {
        if (track.mode != wanted || track.file_path.empty()) continue;
        const audio::ResolvedAudioRoute route = resolve_route(*this, track_route_target(cue, track));
        if (route.status != audio::AudioBindingStatus::resolved) continue;
        // A track whose rate is not known without opening a device is left out; its start then has
        // to do its own looking.
        if (auto rate = track_stream_rate(backend, track, route)) starts.push_back({track, position_ms, *rate});
    }
    return starts;
}

// A start by hand does not look at the track's mode. It fails only for an unknown cue or track:
// when the track is found but cannot play, the call still succeeds and the row carries the reason.
Result<void> Engine::activate_actor_voice_track(const cue::CueId& cue_id, const std::string& track_id) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return fail(fmt::format("Cue not found: {}", cue_id.text));
    const cue::ActorVoiceTrack* found = find_track(*cue, track_id);
    if (!found) return fail(fmt::format("Track not found: {}", track_id));
    // Copied because the start below may change the cue list's records, which would leave `found`
    // dangling.
    const cue::ActorVoiceTrack track = *found;

    // The position comes from the cue's timer if it has one, else from its preview, else it is 0.
    // With a timer, a start offset of 10000 ms and 3000 ms elapsed give 13000 ms.
    std::uint64_t parent_position = 0;
    std::string instance_id = "_preview_" + cue_id.text;
    if (const CueTimer* timer = cue_timer(cue_id)) {
        parent_position = cue->start_offset_ms + timer_elapsed_ms(*timer, environment().clock->now_mono());
        if (!timer->instance_id.empty()) instance_id = timer->instance_id;
    } else if (outputs().audio().preview().previews(cue_id)) {
        parent_position = outputs().audio().preview().playhead_ms();
    }

    // A playing voice of the track is replaced by the new start.
    outputs().audio().stop_voice(track_voice_key(cue_id.text, track_id));
    // Done here as well as in the start, because the start returns before its own forgetting when
    // the cue is gone, and the row would outlive the stopped voice.
    outputs().audio().voice_tracks().forget(cue_id, track_id);
    start_one_actor_voice_track(cue_id, track, parent_position, instance_id);
    sync_state();
    return {};
}

// Needs neither the cue nor the track to exist any more: the voice key and the row are found by
// the two ids alone, so a track already removed from its cue can still be silenced.
void Engine::deactivate_actor_voice_track(const cue::CueId& cue_id, const std::string& track_id) {
    outputs().audio().stop_voice(track_voice_key(cue_id.text, track_id));
    outputs().audio().voice_tracks().forget(cue_id, track_id);
    sync_state();
}

// Moves the cue's started tracks to where they belong at the cue's new position. A row whose track
// is no longer in the cue gets no new position and no seek.
void Engine::seek_actor_voice_tracks(const cue::CueId& cue_id, std::uint64_t parent_position_ms) {
    audio::AudioBackend* backend = outputs().audio().backend();
    if (!backend) return;
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return;
    outputs().audio().voice_tracks().move_playheads(
        cue_id, [&](const ActorVoiceTrackRuntime& row) -> std::optional<std::uint64_t> {
            const cue::ActorVoiceTrack* track = find_track(*cue, row.track_id);
            if (!track) return std::nullopt;
            const std::string key = track_voice_key(cue_id.text, track->id);
            const std::uint64_t playable =
                track->playable_length_ms(track_duration(outputs().audio().voice_tracks(), key, *track));
            const std::uint64_t position = followed_track_position_ms(*track, parent_position_ms, playable);
            // A voice that cannot seek plays on where it is.
            (void)backend->seek(key, track->start_trim_ms + position);
            // The row takes the followed position even when the backend refused the seek.
            return position;
        });
}

// The read-only counterpart of seek_actor_voice_tracks: it computes the same file positions, trim
// included, but only collects the streams such a seek would need. A change to the position in one
// belongs in the other too.
std::vector<audio::PreparedStreamKey> Engine::voice_track_seek_streams(const cue::CueId& cue_id,
                                                                       std::uint64_t parent_position_ms) const {
    std::vector<audio::PreparedStreamKey> streams;
    const audio::AudioBackend* backend = outputs().audio().backend();
    const cue::Cue* cue = get_cue(cue_id);
    if (!backend || !cue) return streams;
    const VoiceTrackRows& rows = outputs().audio().voice_tracks();
    for (const ActorVoiceTrackRuntime& row : rows.rows()) {
        const cue::ActorVoiceTrack* track = row.cue_id == cue_id ? find_track(*cue, row.track_id) : nullptr;
        if (!track) continue;
        // Each playing track's duration was measured at its start.
        const std::string key = track_voice_key(cue_id.text, track->id);
        const std::optional<std::uint64_t>* duration = rows.known_duration(key);
        // A null pointer means no duration is kept, and the track is skipped instead of probed. A
        // kept but empty duration passes on to playable_length_ms.
        if (!duration) continue;
        const std::uint64_t position =
            followed_track_position_ms(*track, parent_position_ms, track->playable_length_ms(*duration));
        if (auto stream = backend->seek_file_stream(key, track->start_trim_ms + position))
            streams.push_back(std::move(*stream));
    }
    return streams;
}

// The rows and durations are gone before the first voice is stopped; the loop runs over returned
// keys, not over the rows. Unlike deactivate_actor_voice_track, it leaves syncing the state to its
// caller.
void Engine::stop_actor_voice_tracks(const cue::CueId& cue_id) {
    for (const std::string& key : outputs().audio().voice_tracks().take_cue(cue_id)) {
        outputs().audio().stop_voice(key);
    }
}

void Engine::pause_actor_voice_tracks(const cue::CueId& cue_id) {
    outputs().audio().voice_tracks().change_status(
        cue_id, cue::CueStatus::running, cue::CueStatus::paused,
        [&](const std::string& track_id) { outputs().audio().pause_voice(track_voice_key(cue_id.text, track_id)); });
}

void Engine::resume_actor_voice_tracks(const cue::CueId& cue_id) {
    outputs().audio().voice_tracks().change_status(
        cue_id, cue::CueStatus::paused, cue::CueStatus::running,
        [&](const std::string& track_id) { outputs().audio().resume_voice(track_voice_key(cue_id.text, track_id)); });
}

// One `now` serves the position and the fade of each row, so the two cannot drift apart within a
// pass.
void Engine::update_actor_voice_track_levels(util::MonoTime now) {
    audio::AudioBackend* backend = outputs().audio().backend();
    if (!backend) return;
    using Progress = VoiceTrackRows::Progress;
    outputs().audio().voice_tracks().advance_running([&](const ActorVoiceTrackRuntime& row) -> std::optional<Progress> {
        const CueTimer* timer = cue_timer(row.cue_id);
        // In other phases, or without a timer, the row gets no progress and the voice's volume is
        // left as it was.
        if (!timer || (timer->phase != CuePhase::running && timer->phase != CuePhase::fading_out)) return std::nullopt;
        const cue::Cue* cue = get_cue(row.cue_id);
        if (!cue) return std::nullopt;
        const cue::ActorVoiceTrack* track = find_track(*cue, row.track_id);
        if (!track) return std::nullopt;
        const std::string key = track_voice_key(row.cue_id.text, track->id);
        const std::uint64_t parent = cue->start_offset_ms + timer_elapsed_ms(*timer, now);
        const std::uint64_t playable =
            track->playable_length_ms(track_duration(outputs().audio().voice_tracks(), key, *track));
        const std::uint64_t position = followed_track_position_ms(*track, parent, playable);
        const float level = track_level(*track, position, playable, cue_stop_factor(*timer, now));
        backend->set_volume(key, level);
        // The remaining time is an unsigned difference, so the position must never exceed the
        // playable length, or it would wrap to a huge number. At 12000 ms of 30000 ms playable,
        // 18000 ms remain.
        return Progress{position, playable - position, level};
    });
}

// Tells of a row, not of a sounding voice: failed starts add rows as well.
bool VoiceTrackRows::has_row(const cue::CueId& cue_id, std::string_view track_id) const {
    return std::any_of(rows_.begin(), rows_.end(), [&](const ActorVoiceTrackRuntime& row) {
        return row.cue_id == cue_id && row.track_id == track_id;
    });
}

// Row and duration go together, so a later start measures the file anew. The voice itself is not
// stopped, and an unknown track changes nothing.
void VoiceTrackRows::forget(const cue::CueId& cue_id, std::string_view track_id) {
    std::erase_if(rows_,
                  [&](const ActorVoiceTrackRuntime& row) { return row.cue_id == cue_id && row.track_id == track_id; });
    durations_.erase(track_voice_key(cue_id.text, track_id));
}

// Hands over the voice keys of the cue's rows, which the caller needs to stop the voices once the
// rows are gone. A cue without rows gives an empty list.
std::vector<std::string> VoiceTrackRows::take_cue(const cue::CueId& cue_id) {
    std::vector<std::string> keys;
    for (const auto& row : rows_) {
        if (row.cue_id != cue_id) continue;
        keys.push_back(track_voice_key(cue_id.text, row.track_id));
        durations_.erase(keys.back());
    }
    // Erased in a second pass, since removing rows inside the loop above would invalidate its
    // iterators.
    std::erase_if(rows_, [&](const ActorVoiceTrackRuntime& row) { return row.cue_id == cue_id; });
    return keys;
}

}  // namespace tiberlin::core
