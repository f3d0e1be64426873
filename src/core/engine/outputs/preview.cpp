// The cue preview: one audio cue auditioned outside the show, on the
// monitor bus when one is bound (else on the default route), with its
// channel routing and its rehearsal tracks. It pauses, resumes, seeks and
// stops with a fade that the fade update runs; the tick notices its natural
// end. Beside it the preview cursor remembers a position in one audio cue.

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "audio/backend.hpp"
#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "audio/diag_tap.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/backend_open.hpp"
#include "core/engine/outputs/channel_mix.hpp"
#include "core/engine/outputs/cue_preview.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/opened_ahead.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/state/cue_timer.hpp"
#include "core/state/engine_status.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "json/value.hpp"
#include "runtime_events/runtime_event.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"
#include "util/saturating_time.hpp"
#include "util/unicode.hpp"

namespace tiberlin::core {

namespace {

constexpr const char* kNoPreview = "No preview active";
constexpr const char* kFadingOut = "Preview is fading out";
// The natural end is taken this close to the cue's duration: the backend
// reports its position a little behind the end.
constexpr std::uint64_t kEndTolerance = 50;

// The voice id follows from the cue alone, so pause, seek and fade work it out again instead of
// storing it. Two previews of one cue share it; the instance id tells them apart.
std::string preview_voice(const cue::CueId& cue_id) { return "_preview_" + cue_id.text; }

// What a preview of the cue plays and where, after the refusals that need
// no sound, in their order. The start and the stream it opens ahead both
// read it, so the two cannot part.
struct PreviewSound {
    // A copy, not a pointer into the show: the start goes on reading it after it has stopped the
    // running preview and the show's own cue.
    cue::Cue cue;
    std::uint64_t offset_ms = 0;
    std::vector<float> gains;
    std::vector<std::optional<audio::MonoPanEntry>> sends;
    audio::ResolvedAudioRoute route;
};

// Success means that the cue has a file path and the engine has a backend, which both callers then
// use without checking again. Nothing is stopped or started here.
Result<PreviewSound> preview_sound(const Engine& engine, const cue::CueId& cue_id,
                                   std::optional<std::uint64_t> start_offset_ms) {
    const cue::Cue* found = engine.get_cue(cue_id);
    if (!found) return fail("Cue not found");
    if (found->cue_type != cue::CueType::audio) return fail("Preview only supports audio cues");
    if (!found->file_path) return fail("No audio file path");
    PreviewSound sound;
    sound.cue = *found;
    // An offset that is given wins even when it is 0: it plays from the top of the file although
    // the cue itself may start at 5000 ms.
    sound.offset_ms = start_offset_ms.value_or(found->start_offset_ms);

    auto gains = build_channel_gains(sound.cue.audio_channel_map);
    if (!gains) return fail(gains.error());
    sound.gains = std::move(*gains);
    sound.sends = build_channel_right(sound.cue.audio_channel_map);

    const audio::RouteTarget target = monitor_bus_bound(engine)
                                          ? audio::RouteTarget::of_role(audio::AudioBusRole::monitor)
                                          : audio::RouteTarget::default_bus();
    sound.route = resolve_route(engine, target);
    if (sound.route.status != audio::AudioBindingStatus::resolved)
        return fail(fmt::format("Preview route unresolved: {}",
                                sound.route.reason.value_or("Preview audio route is unresolved")));
    if (!engine.outputs().audio().backend()) return fail("Audio player not available");
    return sound;
}

}  // namespace

// A refusal gives an empty list and is not reported here, since preview_start runs the same checks
// and says why.
FilesAhead Engine::preview_start_ahead(const cue::CueId& cue_id, std::optional<std::uint64_t> start_offset_ms) const {
    auto sound = preview_sound(*this, cue_id, start_offset_ms);
    if (!sound) return {};
    FilesAhead files;
    // The backend may name no stream for the file; the voice tracks are still looked at ahead.
    if (auto stream = outputs().audio().backend()->routed_file_stream(*sound->cue.file_path, sound->offset_ms, false,
                                                                        sound->route))
        files.streams.push_back(std::move(*stream));
    // The cue, flag and position must stay those preview_start hands to start_actor_voice_tracks:
    // a look made ahead is used only for a start equal to it in every field.
    files.tracks = voice_track_starts(sound->cue, false, sound->offset_ms);
    return files;
}

Result<void> Engine::preview_start(const cue::CueId& cue_id, std::optional<std::uint64_t> start_offset_ms) {
    // Refusals that need no sound come before anything stops: a refused
    // preview leaves the show and the running preview as they were.
    auto sound = preview_sound(*this, cue_id, start_offset_ms);
    if (!sound) return fail(std::move(sound.error()));
    const cue::Cue& cue = sound->cue;
    const std::uint64_t offset = sound->offset_ms;
    const audio::ResolvedAudioRoute& route = sound->route;
    audio::AudioBackend* backend = outputs().audio().backend();

    // The old preview goes before the new voice is set up, because a second preview of the same
    // cue plays under the same voice id.
    preview_stop_internal(false);

    // A cue that is active or paused in the show is stopped there before it is auditioned, and its
    // entries leave the GO queue with it. Without such a timer the queue is left alone.
    if (const CueTimer* timer = playback().timers().find(cue_id); timer && active_or_paused(timer->phase)) {
        hard_stop_cue(cue_id, runtime_events::RuntimeEventSource::operator_);
        playback().unqueue_go_if([&](const GoQueueEntry& entry) { return entry.cue_id == cue_id; });
    }
    // From here on only the backend can refuse, which leaves the show cue
    // stopped and no preview.
    const auto refused = [&](std::string text) -> Result<void> {
        // The stops above have already happened, so the state is refreshed although the start
        // fails.
        sync_state();
        return fail(std::move(text));
    };

    const std::string instance_id = outputs().audio().preview().next_instance_id(cue_id);
    const std::string voice = preview_voice(cue_id);
    audio::diag_tap::event(json::Value::object({{"kind", json::Value("engine_preview_start")},
                                                {"cue_id", json::Value(cue_id.text)},
                                                {"instance", json::Value(instance_id)},
                                                {"offset_ms", json::Value(offset)},
                                                {"path", json::Value(*cue.file_path)}}));

    // The mix is set before the voice plays, so the sound has its routing from the first sample.
    // Only the gains and sends are moved out; the cue and route references into the same struct
    // stay good.
    if (auto mixed = backend->set_channel_mix(voice, std::move(sound->gains), std::move(sound->sends)); !mixed)
        return refused(std::move(mixed.error()));
    // Path, offset and route come from preview_sound, as they did for the stream opened ahead,
    // which lets this start match it.
    if (auto played = backend->play_routed(voice, *cue.file_path, offset, false, route); !played)
        return refused(fmt::format("Preview play failed: {}", played.error()));
    // The preview sounds at full level, whatever the cue's volume or bus.
    backend->set_volume(voice, 1.0f);

    // The preview is recorded only once its voice plays, so a refusal by the backend leaves none
    // behind. The tracks follow under the same instance id.
    outputs().audio().preview().start(cue_id, instance_id, offset);
    start_actor_voice_tracks(cue_id, false, offset, instance_id);
    emit_event(ipc::events::CuePreviewStarted{cue_id});
    sync_state();
    return {};
}

Result<void> Engine::preview_stop() {
    AudioOutputs& out = outputs().audio();
    // Only a playing preview fades. A paused one stops at once, a second stop cuts a running fade
    // short, and with no preview the call still succeeds.
    if (!out.preview().cue_id() || out.preview().status() != PreviewStatus::playing) {
        preview_stop_internal(out.preview().cue_id().has_value());
        sync_state();
        return {};
    }
    const cue::Cue* cue = get_cue(*out.preview().cue_id());
    // The cue's own fade wins when it is not 0; a cue without one, or one no longer in the show,
    // takes the engine's stop fade.
    const std::uint64_t fade_ms = cue && cue->fade_stop_ms != 0 ? cue->fade_stop_ms : stop_fade_ms();
    if (fade_ms == 0) {
        preview_stop_internal(true);
    } else {
        // This only notes when the fade began and how long it lasts. The voice plays on and the
        // preview keeps its cue until update_preview_fade has lowered the level and stops it.
        out.preview().fade_out(environment().clock->now_mono(), fade_ms);
        emit_event(ipc::events::CuePreviewFadeOutStarted{*out.preview().cue_id(), fade_ms});
    }
    sync_state();
    return {};
}

Result<void> Engine::preview_pause() {
    AudioOutputs& out = outputs().audio();
    if (!out.preview().cue_id()) return fail(kNoPreview);
    // A fade is known by its status alone: were the status changed to paused, fade() would report
    // none and the stop asked for would not come.
    if (out.preview().status() == PreviewStatus::fading_out) return fail(kFadingOut);
    const cue::CueId cue_id = *out.preview().cue_id();
    out.pause_voice(preview_voice(cue_id));
    pause_actor_voice_tracks(cue_id);
    out.preview().pause();
    emit_event(ipc::events::CuePreviewPaused{cue_id});
    sync_state();
    return {};
}

Result<void> Engine::preview_resume() {
    AudioOutputs& out = outputs().audio();
    if (!out.preview().cue_id()) return fail(kNoPreview);
    // Resuming a preview that already plays is not refused; only a missing or fading one is.
    if (out.preview().status() == PreviewStatus::fading_out) return fail(kFadingOut);
    const cue::CueId cue_id = *out.preview().cue_id();
    out.resume_voice(preview_voice(cue_id));
    resume_actor_voice_tracks(cue_id);
    out.preview().resume();
    emit_event(ipc::events::CuePreviewResumed{cue_id});
    sync_state();
    return {};
}

// Names the streams a seek would open, for the preview's own voice and for its rehearsal tracks.
// Without a preview or a backend there are none, and preview_seek deals with either case itself.
FilesAhead Engine::preview_seek_ahead(std::uint64_t position_ms) const {
    const AudioOutputs& out = outputs().audio();
    if (!out.preview().cue_id() || !out.backend()) return {};
    const cue::CueId& cue_id = *out.preview().cue_id();
    FilesAhead files;
    if (auto stream = out.backend()->seek_file_stream(preview_voice(cue_id), position_ms))
        files.streams.push_back(std::move(*stream));
    std::ranges::move(voice_track_seek_streams(cue_id, position_ms), std::back_inserter(files.streams));
    return files;
}

// Unlike pause and resume, a seek is also taken while the preview fades out.
Result<void> Engine::preview_seek(std::uint64_t position_ms) {
    AudioOutputs& out = outputs().audio();
    if (!out.preview().cue_id()) return fail(kNoPreview);
    const cue::CueId cue_id = *out.preview().cue_id();
    const std::string voice = preview_voice(cue_id);
    // Without a backend the tracks and the playhead still move. With one, a failed seek returns
    // before either does, so they stay in step with the voice.
    if (audio::AudioBackend* backend = out.backend()) {
        if (auto moved = backend->seek(voice, position_ms); !moved)
            return fail(fmt::format("Preview seek failed: {}", moved.error()));
        // A seek may set a paused voice going again.
        if (out.preview().status() == PreviewStatus::paused) backend->pause(voice);
    }
    seek_actor_voice_tracks(cue_id, position_ms);
    out.preview().move_playhead(position_ms);
    audio::diag_tap::event(json::Value::object({{"kind", json::Value("engine_preview_seek")},
                                                {"cue_id", json::Value(cue_id.text)},
                                                {"target_ms", json::Value(position_ms)},
                                                {"instance", json::Value(out.preview().instance_id().value_or(""))}}));
    emit_event(ipc::events::CuePreviewSeeked{cue_id, position_ms});
    sync_state();
    return {};
}

Result<void> Engine::preview_set_cursor(const cue::CueId& cue_id, std::uint64_t position_ms) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return fail(fmt::format("Unknown cue: {}", cue_id.text));
    if (cue->cue_type != cue::CueType::audio)
        return fail(fmt::format("Preview cursor requires an audio cue: {}", cue_id.text));
    // A path of nothing but white space counts as no media.
    if (!cue->file_path || util::trim_white_space(*cue->file_path).empty())
        return fail(fmt::format("Preview cursor requires audio media: {}", cue_id.text));
    // A duration of 0 sets no limit. Otherwise the end itself is out of range: for 60000 ms the
    // last position taken is 59999.
    if (cue->duration_ms > 0 && position_ms >= cue->duration_ms)
        return fail(
            fmt::format("Preview cursor position {} exceeds audio duration {} ms", position_ms, cue->duration_ms));
    outputs().audio().preview().set_cursor(cue_id, position_ms);
    // The same event as for a seek of the running preview, so a listener follows the position in
    // one way for both.
    emit_event(ipc::events::CuePreviewSeeked{cue_id, position_ms});
    sync_state();
    return {};
}

// Where preview_seek_or_set_cursor sends a position: the running preview
// of the cue, else the cue running in the show, else the cursor.
Engine::PositionTarget Engine::preview_position_target(const cue::CueId& cue_id) const {
    // Paused and fading previews count as well as a playing one, and they come before a show cue
    // of the same id.
    if (outputs().audio().preview().status() != PreviewStatus::stopped && outputs().audio().preview().previews(cue_id))
        return PositionTarget::preview;
    if (const CueTimer* timer = cue_timer(cue_id);
        timer && (timer->phase == CuePhase::running || timer->phase == CuePhase::paused))
        return PositionTarget::show_cue;
    return PositionTarget::cursor;
}

// Sorts the position the way the operation will. The operation decides again for itself, as the
// show may have changed by then. Setting the cursor plays nothing, so it needs no files.
FilesAhead Engine::preview_seek_or_set_cursor_ahead(const cue::CueId& cue_id, std::uint64_t position_ms) const {
    switch (preview_position_target(cue_id)) {
        case PositionTarget::preview:
            return preview_seek_ahead(position_ms);
        case PositionTarget::show_cue:
            return seek_cue_ahead(cue_id, position_ms);
        case PositionTarget::cursor:
            break;
    }
    return {};
}

Result<void> Engine::preview_seek_or_set_cursor(const cue::CueId& cue_id, std::uint64_t position_ms) {
    switch (preview_position_target(cue_id)) {
        case PositionTarget::preview:
            return preview_seek(position_ms);
        case PositionTarget::show_cue:
            return seek_cue(cue_id, position_ms);
        case PositionTarget::cursor:
            break;
    }
    // Reached for the cursor alone; the other two targets have returned above.
    return preview_set_cursor(cue_id, position_ms);
}

void Engine::check_preview_completion() {
    AudioOutputs& out = outputs().audio();
    // A paused voice is also not playing at a position above 0 and would be taken for ended below,
    // so only a playing preview is looked at. A fading one is ended by its fade.
    if (out.preview().status() != PreviewStatus::playing || !out.preview().cue_id() || !out.backend()) return;
    const cue::Cue* cue = get_cue(*out.preview().cue_id());
    if (!cue) return;
    const cue::CueId cue_id = *out.preview().cue_id();
    const std::string voice = preview_voice(cue_id);
    audio::AudioBackend& backend = *out.backend();

    const std::uint64_t position = backend.get_position(voice).value_or(out.preview().playhead_ms());
    const bool playing = backend.is_playing(voice);
    // A silent voice still at position 0 may not have begun yet, so silence counts as the end only
    // after some progress.
    bool ended = position > 0 && !playing;
    if (cue->cue_type == cue::CueType::audio && cue->duration_ms > 0) {
        // A cue of 10000 ms ends from 9950 ms on. Under 50 ms the subtraction would wrap to a huge
        // number, so the end is 0 and any position has reached it.
        const std::uint64_t end = cue->duration_ms >= kEndTolerance ? cue->duration_ms - kEndTolerance : 0;
        ended = ended || position >= end;
    }
    if (!ended) return;

    engine_log()->info("preview completed naturally cue_id={} position={} duration={}", cue_id.text, position,
                       cue->duration_ms);
    backend.stop(voice);
    // Read before the preview is stopped, because the playhead it falls back on goes to 0 with the
    // preview.
    const std::uint64_t final_position = backend.get_position(voice).value_or(out.preview().playhead_ms());
    preview_stop_internal(false);
    // Set again after the stop, so that the playhead stays where the sound ended instead of at 0.
    out.preview().move_playhead(final_position);
    emit_event(ipc::events::CuePreviewStopped{cue_id});
}

void Engine::update_preview_fade(util::MonoTime now) {
    AudioOutputs& out = outputs().audio();
    const auto fade = out.preview().fade();
    if (!fade) return;
    const std::uint64_t since = util::ms_between(fade->started_at, now);
    // The time passed decides the end, not the level reached, so the fade also ends without a
    // backend. It catches a length of 0 too, which keeps the division below from dividing by zero.
    if (since >= fade->fade_ms) {
        preview_stop_internal(true);
        return;
    }
    if (out.backend() && out.preview().cue_id()) {
        // Falls in a straight line from the full level preview_start set: 500 ms into a 2000 ms
        // fade leaves 0.75.
        const float left = 1.0f - std::min(static_cast<float>(since) / static_cast<float>(fade->fade_ms), 1.0f);
        out.backend()->set_volume(preview_voice(*out.preview().cue_id()), left);
    }
}

// Gives each preview a number of its own: with the sequence at 4, cue "12" gets "_preview_12_5". A
// start the backend refuses uses up its number as well.
std::string CuePreview::next_instance_id(const cue::CueId& cue_id) {
    ++sequence_;
    return fmt::format("_preview_{}_{}", cue_id.text, sequence_);
}

// The fade fields are not touched here; stop() clears them, and fade() ignores them unless the
// status is fading_out.
void CuePreview::start(const cue::CueId& cue_id, std::string instance_id, std::uint64_t offset_ms) {
    cue_id_ = cue_id;
    status_ = PreviewStatus::playing;
    start_offset_ms_ = offset_ms;
    playhead_ms_ = offset_ms;
    instance_id_ = std::move(instance_id);
}

// Status, start and length belong together: fade() reports a fade only when all three are there.
void CuePreview::fade_out(util::MonoTime now, std::uint64_t fade_ms) {
    status_ = PreviewStatus::fading_out;
    fade_started_at_ = now;
    fade_ms_ = fade_ms;
}

std::optional<CuePreview::Fade> CuePreview::fade() const {
    if (status_ != PreviewStatus::fading_out || !fade_started_at_ || !fade_ms_) return std::nullopt;
    return Fade{*fade_started_at_, *fade_ms_};
}

// The sequence keeps its count, so an instance id from before a stop does not come back for a
// later preview.
void CuePreview::stop() {
    cue_id_.reset();
    instance_id_.reset();
    status_ = PreviewStatus::stopped;
    start_offset_ms_ = 0;
    playhead_ms_ = 0;
    fade_started_at_.reset();
    fade_ms_.reset();
}

}  // namespace tiberlin::core
