// A cue's sound: started when the cue's running phase begins (on its bus's
// route, with its channel gains, from the file or the video's soundtrack,
// streamed), paused, resumed and stopped with the cue, and
// a failed start reported as the cue's playback error. An audio cue whose
// start fails stops and leaves no voice behind; a video cue whose sound
// fails plays its picture on.

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "audio/backend.hpp"
#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "audio/file_stream.hpp"
#include "audio/prepared_streams.hpp"
#include "audio/route_runtime.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/backend_open.hpp"
#include "core/engine/outputs/channel_mix.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/opened_ahead.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/audio_route.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "json/describe.hpp"
#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_builder.hpp"
#include "util/file_read.hpp"
#include "util/mono_time.hpp"
#include "util/path_text.hpp"

namespace tiberlin::core {

// Passes the environment's factory to the audio outputs. The call reports nothing back, so code
// that runs after it tests backend() for null, and start_audio_playback takes its final error text
// from backend_failure().
void open_audio_backend_if_missing(Engine& engine) {
    engine.outputs().audio().open_backend(engine.environment().audio_backend_factory);
}

// The buses and the bindings both come from the show's current bus list, so a target is looked up
// against bindings made for those same buses. Nothing is kept between calls: a change to the buses
// counts from the next call on.
audio::ResolvedAudioRoute resolve_route(const Engine& engine, const audio::RouteTarget& target) {
    return audio::AudioRouteRuntime::resolve(target, engine.show().audio_buses(),
                                             engine.outputs().audio().resolved_bindings(engine.show().audio_buses()));
}

// One bus must be both the monitor bus and resolved. A monitor bus whose device is not found does
// not count, nor does a resolved bus of another role, and with no bindings the answer is false.
bool monitor_bus_bound(const Engine& engine) {
    const std::vector<audio::ResolvedAudioBinding> bindings =
        engine.outputs().audio().resolved_bindings(engine.show().audio_buses());
    return std::any_of(bindings.begin(), bindings.end(), [](const audio::ResolvedAudioBinding& b) {
        return b.bus_role == audio::AudioBusRole::monitor && b.status == audio::AudioBindingStatus::resolved;
    });
}

namespace {

// The hybrid and device-stream backends play an audio cue's file as a
// stream on their device-stream half, on an output always open; the others
// start it as play_routed does.
bool streams_on_device_half(const audio::AudioBackend& backend) {
    // The choice hangs on these exact names. A backend that reports another name gets its stream
    // keys from routed_file_stream and has its audio cues started by play_routed, so a renamed
    // backend must be renamed here too.
    const std::string name = backend.backend_name();
    return name == "hybrid" || name == "devio";
}

// The file as a stream at the backend's streaming rate, decoded ahead by a
// thread of its own: starting it decodes one chunk, however long the file.
Result<void> stream_file_to_device(audio::AudioBackend& backend, const cue::Cue& cue, const std::string& path,
                                   bool looping, const audio::ResolvedAudioRoute& route) {
    // The rate has to be known before the decoder starts, because the file is decoded to it. Each
    // error returned from this function makes start_audio_playback log a warning and try
    // play_routed instead; the cue does not fail yet.
    const std::optional<std::uint32_t> rate = backend.streaming_sample_rate(route);
    if (!rate) return fail("the backend plays no streams");
    // Path, start offset, loop and rate are the same four values file_stream_key puts in its key.
    // Keep the two alike, or a stream prepared ahead no longer stands for the start made here.
    auto started = audio::file_stream::start(path, cue.start_offset_ms, looping, *rate);
    if (!started) return fail(std::move(started.error()));
    // The stream loops by itself.
    const audio::StreamingVoiceOptions options{.initial_gain = 1.0f, .looping = false};
    // The voice goes by the cue id's text, the name that the channel mix, the starting volume,
    // pause, resume and stop also use. The reader is moved into the call, so after a failure the
    // fallback has to start from the path again.
    return backend.play_streaming_pcm_routed(cue.id.text, std::move(started->reader), options,
                                             build_channel_map(cue.audio_channel_map), route);
}

}  // namespace

// Tells which prepared stream would serve this audio cue's start, or none when no such stream can.
// On a device-half backend, "a.wav" from 1500 ms, looping, at 48000 Hz gives the key {a.wav, 1500,
// true, 48000}; a change to one of the four values makes it a different start.
std::optional<audio::PreparedStreamKey> Engine::file_stream_key(const cue::Cue& cue,
                                                                const audio::ResolvedAudioRoute& route) {
    audio::AudioBackend* backend = outputs().audio().backend();
    if (!backend || cue.cue_type != cue::CueType::audio || !cue.file_path || cue.file_path->empty() ||
        route.status != audio::AudioBindingStatus::resolved)
        return std::nullopt;
    // Other backends make the key themselves, and may have none to give for this route.
    if (!streams_on_device_half(*backend))
        return backend->routed_file_stream(*cue.file_path, cue.start_offset_ms, cue.audio_loop, route);
    const std::optional<std::uint32_t> rate = backend->streaming_sample_rate(route);
    if (!rate) return std::nullopt;
    return audio::PreparedStreamKey{*cue.file_path, cue.start_offset_ms, cue.audio_loop, *rate};
}

// The video counterpart of file_stream_key. The conditions follow the exits of
// start_audio_playback: a muted video, an absent or empty path, an output route of none or an
// unresolved bus starts no sound, so there is no key for it.
std::optional<VideoSoundKey> Engine::video_sound_key(const cue::Cue& cue) {
    audio::AudioBackend* backend = outputs().audio().backend();
    if (!backend || cue.cue_type != cue::CueType::video || cue.video_muted || !cue.video_path ||
        cue.video_path->empty() || cue.audio_output_route == cue::AudioOutputRoute::none ||
        !backend->supports_streaming_pcm())
        return std::nullopt;
    const audio::ResolvedAudioRoute route = resolve_cue_audio_route(cue);
    if (route.status != audio::AudioBindingStatus::resolved) return std::nullopt;
    // The rate as the file stream's key knows it: the backends that play
    // streams on a device half always have their output open; the routed
    // one only answers for a device open already.
    std::optional<std::uint32_t> rate;
    if (streams_on_device_half(*backend)) {
        rate = backend->streaming_sample_rate(route);
    } else if (auto key = backend->routed_file_stream(*cue.video_path, cue.start_offset_ms, cue.video_loop, route)) {
        rate = key->rate;
    }
    // Without a rate there is nothing to decode to, whichever branch above was asked.
    if (!rate) return std::nullopt;
    // The start offset stands here twice: as the point where playing begins and as the point a
    // loop returns to. A looping video with an offset of 2000 ms begins at 2000 and goes back to
    // 2000, not to 0. start_audio_playback passes the offset twice as well, so the keys can match.
    return VideoSoundKey{*cue.video_path, cue.start_offset_ms, cue.video_loop, cue.start_offset_ms, *rate};
}

// The key under which a start looks for the sound its GO has claimed. Unlike video_sound_key it
// takes the start and loop points from the caller and asks each backend kind for its streaming
// rate directly. A cue without a claim gets no key, and its start then goes through the ordinary
// file checks.
std::optional<VideoSoundKey> Engine::claimed_video_sound_key(const cue::CueId& cue_id, const std::string& path,
                                                             std::uint64_t start_ms, bool looping,
                                                             std::uint64_t loop_start_ms,
                                                             const audio::ResolvedAudioRoute& route) {
    audio::AudioBackend* backend = outputs().audio().backend();
    if (!backend || !outputs().audio().armed_stream().claims_video_sound(cue_id) || !backend->supports_streaming_pcm())
        return std::nullopt;
    const std::optional<std::uint32_t> rate = backend->streaming_sample_rate(route);
    if (!rate) return std::nullopt;
    return VideoSoundKey{path, start_ms, looping, loop_start_ms, *rate};
}

// False without a backend. start_audio_playback asks this to spare a preloaded file the test
// opening.
bool Engine::has_audio_preload(const std::string& path) const {
    const audio::AudioBackend* backend = outputs().audio().backend();
    return backend && backend->has_preload(path);
}

// A new advisory generation begins only on the step from idle to active, so the flag has to be
// read before it is set. A second cue started while the first one plays stays in the same
// generation.
void Engine::mark_playback_active() {
    if (!playback().playback_active()) {
        media().start_new_advisory_generation();
    }
    playback().note_playback_active(true);
}

// Works the flag out afresh from the waiting calls and all timers, because the cue just stopped or
// paused may not be the only one. With one cue stopped and another fading out, playback stays
// active; a timer in a phase other than running or fading out does not keep it so.
void Engine::recompute_playback_active() {
    bool plays = !playback().waiting_calls().empty();
    for (const auto& [id, timer] : playback().timers()) {
        if (timer.phase == CuePhase::running || timer.phase == CuePhase::fading_out) plays = true;
    }
    if (plays) {
        mark_playback_active();
    } else {
        // Once the flag is down, the next mark_playback_active opens a new advisory generation.
        playback().note_playback_active(false);
    }
}

// A cue that names no bus goes to the default bus. An unresolved bus is no error here: the route
// comes back with its status and perhaps a reason, and the caller must check the status before
// playing on it.
audio::ResolvedAudioRoute Engine::resolve_cue_audio_route(const cue::Cue& cue) const {
    // A handful of buses: resolving them all keeps one rule for every target.
    return resolve_route(
        *this, cue.audio_bus_id ? audio::RouteTarget::bus(*cue.audio_bus_id) : audio::RouteTarget::default_bus());
}

// The detail leads with the bus name: bus "Stage" with the message "no device" reads "Stage: no
// device".
void Engine::emit_audio_route_event(const audio::ResolvedAudioRoute& route, const std::string& message) {
    using namespace runtime_events;
    RuntimeEventBuilder event(RuntimeEventType::audio_route_invalid, RuntimeEventSource::engine,
                              RuntimeEventResult::failed);
    event.detail(fmt::format("{}: {}", route.bus_name, message));
    emit_runtime_event(std::move(event));
}

// Goes from the route to the channel mix, the path, the file checks and then one of three starts:
// a stream on the device half, a video's streamed sound, or play_routed. Only a failed device-half
// stream moves on to another way of playing. The exits differ on purpose in whether they mark
// playback active, so a new early return has to choose.
void Engine::start_audio_playback(const cue::CueId& cue_id) {
    const util::MonoTime started = environment().clock->now_mono();
    engine_log()->info("start_audio_playback cue_id={}", cue_id.text);
    // Used by exits that count as a finished start, including those for a cue that is gone or has
    // no path set. The suppressed and skipped exits below return without it and leave the active
    // flag as it was.
    const auto complete = [&] {
        mark_playback_active();
        engine_log()->info("start_audio_playback complete cue_id={} total={}us", cue_id.text, micros_since(started));
    };

    // This comes before the route is resolved, since the route's bindings are read from the same
    // audio outputs.
    open_audio_backend_if_missing(*this);

    // Markers fire again from this start.
    playback().forget_markers(cue_id);

    const cue::Cue* found = get_cue(cue_id);
    if (!found) return complete();
    // A copy, so that the values stay the same through the whole start, whatever the calls below
    // do to the cue list the pointer leads into.
    const cue::Cue cue = *found;
    const bool is_video = cue.cue_type == cue::CueType::video;
    // Leaves before the route is looked up, so a cue meant to be silent reports no invalid route.
    if (cue.audio_output_route == cue::AudioOutputRoute::none) {
        engine_log()->info("start_audio_playback suppressed: route=None cue_id={}", cue_id.text);
        return;
    }

    const audio::ResolvedAudioRoute route = resolve_cue_audio_route(cue);
    if (route.status != audio::AudioBindingStatus::resolved) {
        // The route's own reason goes first; the general text naming the bus stands in only when
        // there is none.
        const std::string message =
            route.reason.value_or(fmt::format("Route for bus '{}' is unresolved", route.bus_name));
        engine_log()->warn("start_audio_playback rejected: route unresolved cue_id={} route={}", cue_id.text,
                           audio::debug_text(route));
        emit_audio_route_event(route, message);
        // The route event has gone out for either kind of cue by now, but only an audio cue is
        // stopped for it. A video has its picture left to play, so it is marked active and
        // returns.
        if (cue.cue_type == cue::CueType::audio) return handle_playback_error(cue_id, message);
        engine_log()->info("start_audio_playback: video continues picture-only cue_id={}", cue_id.text);
        mark_playback_active();
        return;
    }

    auto gains = build_channel_gains(cue.audio_channel_map);
    if (!gains) return handle_playback_error(cue_id, gains.error());
    // Set under the cue's id before a voice is started. The gains are moved out here, so nothing
    // further down may read them; the channel map sent later is built from the cue again.
    if (audio::AudioBackend* backend = outputs().audio().backend()) {
        auto mixed =
            backend->set_channel_mix(cue_id.text, std::move(*gains), build_channel_right(cue.audio_channel_map));
        if (!mixed) return handle_playback_error(cue_id, mixed.error());
    }

    std::string path;
    bool looping = false;
    if (cue.cue_type == cue::CueType::audio) {
        // An absent path and an empty one are treated differently: without a path the start
        // completes with no voice and no error, while an empty path is reported as a playback
        // error for an audio cue and skipped for a video.
        if (!cue.file_path) return complete();
        path = *cue.file_path;
        looping = cue.audio_loop;
    } else if (is_video) {
        if (cue.video_muted) {
            engine_log()->info("start_audio_playback suppressed: video_muted cue_id={}", cue_id.text);
            return;
        }
        if (!cue.video_path) return complete();
        path = *cue.video_path;
        looping = cue.video_loop;
    } else {
        engine_log()->info("start_audio_playback skipped: cue_type={} cue_id={}", json::debug_name(cue.cue_type),
                           cue_id.text);
        return;
    }

    if (path.empty()) {
        if (!is_video) return handle_playback_error(cue_id, "Audio file path is empty");
        engine_log()->info("start_audio_playback skipped: empty video path cue_id={}", cue_id.text);
        return;
    }
    // The stream prepared ahead for this very start answers the checks: it
    // opened the file as a regular readable one, and the start below takes
    // it without looking at the file again. So does a video's sound claimed
    // by its GO.
    ArmedStream& armed = outputs().audio().armed_stream();
    // Both keys are built from the cue as it stands now. If its offset went from 0 to 500 ms after
    // a stream was prepared, the key no longer matches and the file is checked like any other.
    const std::optional<audio::PreparedStreamKey> stream_key = file_stream_key(cue, route);
    const std::optional<VideoSoundKey> sound_key =
        is_video ? claimed_video_sound_key(cue_id, path, cue.start_offset_ms, looping, cue.start_offset_ms, route)
                 : std::nullopt;
    if (stream_key && armed.held_for(cue_id, *stream_key)) {
        engine_log()->info("start_audio_playback prepared stream path={}", path);
    } else if (sound_key && armed.video_sound_held_for(cue_id, *sound_key)) {
        engine_log()->info("start_audio_playback prepared video sound path={}", path);
    } else {
        const util::FileProbe probe = util::probe_regular_file(path);
        // A NUL would cut the path short and name another file.
        if (probe == util::FileProbe::invalid_path && !is_video)
            return handle_playback_error(cue_id, std::string(util::kPathContainsNul));
        // Tested before the preload, so a preloaded file that has since been deleted still counts
        // as missing.
        if (is_absent(probe)) {
            if (!is_video) return handle_playback_error(cue_id, fmt::format("Audio file does not exist: {}", path));
            engine_log()->warn("start_audio_playback skipped: video file missing cue_id={} path={}", cue_id.text, path);
            return;
        }
        // A preload hit skips the readability test altogether; otherwise the file must also open
        // for reading, not merely exist.
        if (has_audio_preload(path)) {
            engine_log()->info("start_audio_playback preload hit path={}", path);
        } else if (probe == util::FileProbe::unreadable || !opens_for_reading(path)) {
            if (!is_video) return handle_playback_error(cue_id, fmt::format("Audio file is not readable: {}", path));
            engine_log()->warn("start_audio_playback skipped: video file unreadable cue_id={} path={}", cue_id.text,
                               path);
            return;
        }
    }
    engine_log()->info("start_audio_playback file validation in {}us", micros_since(started));
    // Offered to every file start below: the backend's takes the prepared
    // stream when it asks for the start it was made for.
    const audio::PreparedStreamsScope prepared(armed.streams_for(cue_id));

    // Starting an audio cue whose file has no waveform yet also sets off making one. A video's
    // path is never sent there from here.
    if (!is_video && !media().has_waveform(path)) spawn_waveform_generation(path);
    engine_log()->info("start_audio_playback waveform decision in {}us", micros_since(started));

    if (!is_video) {
        // The cue may have no timer, in which case the voice tracks get an empty instance id.
        const CueTimer* timer = cue_timer(cue_id);
        start_actor_voice_tracks(cue_id, true, cue.start_offset_ms, timer ? timer->instance_id : std::string());
    }

    audio::AudioBackend* backend = outputs().audio().backend();
    const std::string backend_name = backend ? backend->backend_name() : std::string("none");
    engine_log()->info(
        "video_audio_decision cue_id={} cue_type={} media_ffmpeg_enabled=true decode_path=true "
        "audio_backend_name={} supports_streaming_pcm={} is_ffmpeg_streaming={}",
        cue_id.text, json::debug_name(cue.cue_type), backend_name, backend && backend->supports_streaming_pcm(),
        is_video);

    // The gain the voice is made with, so its first block is already at the
    // fade's level.
    if (backend) backend->set_starting_volume(cue.id.text, voice_start_target(cue).volume);
    // The hybrid and device-stream backends play the file as a stream on
    // their device-stream half (channel maps apply there); any failure there
    // falls back to the file path below.
    if (!is_video && backend && streams_on_device_half(*backend)) {
        auto streamed = stream_file_to_device(*backend, cue, path, looping, route);
        // No return on this branch: control runs on past the video block to play_routed, with the
        // same path, offset, loop and route.
        if (!streamed) {
            engine_log()->warn("FFmpeg decode for DEVIO path failed cue {}: {}. Falling back to Sinkio.", cue_id.text,
                               streamed.error());
        } else {
            // The level is started only once the voice has been, here as on the other two ways of
            // playing.
            start_voice_level(cue);
            mark_playback_active();
            engine_log()->info("start_audio_playback DEVIO PCM path succeeded cue_id={} elapsed_us={}", cue_id.text,
                               micros_since(started));
            return;
        }
    }

    if (is_video) {
        auto streaming =
            start_streaming_video_audio(cue_id, path, cue.start_offset_ms, looping, cue.start_offset_ms, route);
        if (streaming) {
            start_voice_level(cue);
        } else {
            engine_log()->warn("Video audio streaming failed for cue {}: {}. Video will play without sound.",
                               cue_id.text, streaming.error());
            // With the sound forgotten, resume_audio_playback finds no sound for this video and
            // does not try to stream it again.
            outputs().audio().forget_video_sound(cue_id);
            // The event is sent directly and not through handle_playback_error, which would hard
            // stop the cue and take the picture with it.
            emit_event(ipc::events::CuePlaybackError{
                cue_id, fmt::format("Video audio could not be decoded: {}. Video will play without sound.",
                                    streaming.error())});
        }
        // Reached with or without sound, since the picture plays either way.
        mark_playback_active();
        engine_log()->info("start_audio_playback streaming path in {}us", micros_since(started));
        return;
    }

    engine_log()->info(
        "audio_cue_decision cue_id={} cue_type={} audio_backend_name={} method=file-play start_offset_ms={} "
        "loop_audio={}",
        cue_id.text, json::debug_name(cue.cue_type), backend_name, cue.start_offset_ms, looping);
    if (backend) {
        // Reached by audio cues only: those on a backend without a device half, and those whose
        // device stream failed above.
        auto played = backend->play_routed(cue_id.text, path, cue.start_offset_ms, looping, route);
        engine_log()->info("start_audio_playback file play returned cue_id={} elapsed_us={}", cue_id.text,
                           micros_since(started));
        if (!played) {
            engine_log()->warn("Failed to start audio playback for cue {}: {}", cue_id.text, played.error());
            return handle_playback_error(cue_id, played.error());
        }
        // The device stream takes its channel map within the play call; this way of playing needs
        // it sent separately, after the start has succeeded.
        backend->set_channel_map(cue_id.text, build_channel_map(cue.audio_channel_map));
        start_voice_level(cue);
    } else {
        // No backend could be had. The reason the opening failed is added when one was recorded.
        return handle_playback_error(
            cue_id, outputs().audio().backend_failure()
                        ? fmt::format("Audio player not initialized: {}", *outputs().audio().backend_failure())
                        : std::string("Audio player not initialized"));
    }
    engine_log()->info("start_audio_playback play call in {}us", micros_since(started));
    complete();
}

// Never looks the cue up, so it also works for a cue that has left the list. Besides the voice it
// lets go of the video sound and the claim made by a GO, so that neither carries over into a later
// start of the cue.
void Engine::stop_audio_playback(const cue::CueId& cue_id) {
    stop_active_cue_ltc_internal(cue_id);
    outputs().audio().stop_voice(cue_id.text);
    stop_actor_voice_tracks(cue_id);
    outputs().audio().forget_video_sound(cue_id);
    outputs().audio().armed_stream().drop_claim(cue_id);
    // Comes last, and recomputes instead of clearing the flag, because other cues may still be
    // playing.
    recompute_playback_active();
}

// A video's sound is not held in place: its stream ends here, and resume_audio_playback opens a
// new one at the position reached. Other voices are paused and later carry on. A muted video has
// no stream to end.
void Engine::pause_audio_playback(const cue::CueId& cue_id) {
    const cue::Cue* cue = get_cue(cue_id);
    if (cue && cue->cue_type == cue::CueType::video && !cue->video_muted) {
        // The cue stays among the streamed ones: the resume starts it again.
        outputs().audio().end_video_sound_stream(cue_id);
    }
    outputs().audio().pause_voice(cue_id.text);
    pause_actor_voice_tracks(cue_id);
    recompute_playback_active();
}

// Voices that were paused carry on; a video's sound is streamed anew, and only if the video still
// counts as having sound, which it does not after a failed start or a stop.
void Engine::resume_audio_playback(const cue::CueId& cue_id) {
    outputs().audio().resume_voice(cue_id.text);
    resume_actor_voice_tracks(cue_id);
    const cue::Cue* cue = get_cue(cue_id);
    const CueTimer* timer = cue_timer(cue_id);
    if (cue && timer && cue->cue_type == cue::CueType::video && !cue->video_muted &&
        outputs().audio().sounds_video(cue_id)) {
        // Time is counted up to the pause, so the time spent paused does not move the sound ahead
        // of the picture. This relies on paused_at still being set when the resume gets here;
        // without it the current time is used.
        const util::MonoTime until = timer->paused_at.value_or(environment().clock->now_mono());
        const std::uint64_t elapsed = ms_in_phase(*timer, until);
        // The position in the file is the time played plus the start offset: paused after 3500 ms
        // with an offset of 2000 ms, the sound starts again at 5500 ms.
        restart_streaming_video_audio(cue_id, elapsed + cue->start_offset_ms, false);
    }
    mark_playback_active();
}

// Ends the cue, so callers return straight after it and start nothing more for that cue. The error
// is recorded and sent out before the hard stop, and sync_state comes last, once both the error
// and the stop have taken place.
void Engine::handle_playback_error(const cue::CueId& cue_id, const std::string& message) {
    engine_log()->warn("Playback error for cue {}: {}", cue_id.text, message);
    playback().record_error(cue_id, message);
    emit_event(ipc::events::CuePlaybackError{cue_id, message});
    hard_stop_cue(cue_id, std::nullopt);
    sync_state();
}

}  // namespace tiberlin::core
