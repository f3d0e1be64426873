// The sound of video cues, decoded as a stream by one worker thread per cue
// (kept by the audio outputs) and played by the backend from the worker's
// queue.

#include <fmt/format.h>

#include <utility>

#include "audio/backend.hpp"
#include "audio/route_runtime.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/opened_ahead.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "media/ffmpeg_audio_stream_worker.hpp"
#include "util/file_read.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

// Gets a worker and the reader of its queue, either claimed or newly started, hands the reader to
// the backend as a voice named by the cue id, and keeps the worker only once that voice plays. A
// failure comes back as the result; no event is sent from here.
Result<void> Engine::start_streaming_video_audio(const cue::CueId& cue_id, const std::string& path,
                                                 std::uint64_t start_ms, bool looping, std::uint64_t loop_start_ms,
                                                 const audio::ResolvedAudioRoute& route) {
    if (path.empty()) return fail("Video path is empty");
    // The sound its GO claimed, started ahead for exactly this start, looked
    // at the file already and is taken in place of a new worker.
    std::optional<VideoSoundOutcome> held;
    // With no key, or no stream held for it, `held` stays empty and a new worker is started
    // further down.
    if (const std::optional<VideoSoundKey> key =
            claimed_video_sound_key(cue_id, path, start_ms, looping, loop_start_ms, route)) {
        held = outputs().audio().armed_stream().take_video_sound(cue_id, *key);
    }
    // Only a file known to be absent is refused here; other trouble with it is left to the
    // worker's start to report.
    if (!held && is_absent(util::probe_regular_file(path))) return fail(fmt::format("Video file not found: {}", path));
    audio::AudioBackend* backend = outputs().audio().backend();
    if (!backend) return fail("Audio player not initialized");
    if (!backend->supports_streaming_pcm()) {
        return fail(fmt::format(
            "Video audio streaming is not supported by the active audio backend ({}). Enable the DEVIO backend or "
            "disable FFmpeg video audio.",
            backend->backend_name()));
    }
    // The checks above return with the cue's former stream untouched. From here on it is gone, so
    // a later failure leaves the cue with no stream.
    outputs().audio().end_video_sound_stream(cue_id);

    if (held) {
        engine_log()->info("Video audio prepared stream taken cue_id={} path={}", cue_id.text, path);
    } else {
        held = start_video_sound(path, start_ms, looping, loop_start_ms, backend->streaming_sample_rate(route));
    }
    // A sound started ahead may hold an error too. It is reported like that of a new start, with
    // no second try.
    VideoSoundOutcome started = std::move(*held);
    if (!started) return fail(started.error());
    auto [worker, reader] = std::move(*started);

    // The worker seeks and loops itself: the voice plays the queue straight.
    auto played = backend->play_streaming_pcm_routed(
        cue_id.text, std::move(reader), audio::StreamingVoiceOptions{.initial_gain = 1.0f, .looping = false},
        std::nullopt, route);
    if (!played) {
        // The reader has already been moved into the call, but the worker is still owned here and
        // must be handed over for release.
        outputs().audio().release_video_worker(std::move(worker));
        return fail(std::move(played.error()));
    }

    outputs().audio().keep_video_sound_stream(cue_id, std::move(worker));
    return {};
}

// Replaces a cue's sound by ending the old stream and voice, then starting anew at `position_ms`,
// or only marking the cue when deferred.
void Engine::restart_streaming_video_audio(const cue::CueId& cue_id, std::uint64_t position_ms, bool deferred) {
    const cue::Cue* found = get_cue(cue_id);
    // These cases return before anything is ended, so a call for a muted video or another type of
    // cue changes nothing.
    if (!found || found->cue_type != cue::CueType::video || found->video_muted || !found->video_path ||
        found->video_path->empty() || is_absent(util::probe_regular_file(*found->video_path)))
        return;
    // A copy, so that the stops and the start below do not depend on the pointer staying valid.
    const cue::Cue cue = *found;
    // An unusable route fails in the backend.
    const audio::ResolvedAudioRoute route = resolve_cue_audio_route(cue);
    outputs().audio().end_video_sound_stream(cue_id);
    stop_audio_playback(cue_id);
    if (deferred) {
        // Only the cue id is passed on, not `position_ms`, so the later resume has to bring its
        // own position.
        outputs().audio().keep_video_sound_for_resume(cue_id);
        return;
    }
    // The start and the loop point differ: a looping cue with a start offset of 5000, restarted at
    // 12000, begins at 12000 and has 5000 as its loop start.
    auto started =
        start_streaming_video_audio(cue_id, *cue.video_path, position_ms, cue.video_loop, cue.start_offset_ms, route);
    if (started) return;
    engine_log()->warn("Video audio streaming restart failed for cue {}: {}. Video will play without sound.",
                       cue_id.text, started.error());
    // The caller gets no result, so the log and the event are the only word of the failure.
    outputs().audio().forget_video_sound(cue_id);
    emit_event(ipc::events::CuePlaybackError{
        cue_id, fmt::format("Video audio could not be restarted after seek/resume: {}. Video will play without sound.",
                            started.error())});
}

void Engine::clear_video_audio_streaming_state() {
    outputs().audio().end_all_video_sound();
    // Reaches beyond sound: the visual loads of all cues are cleared as well.
    media().visual_loads().clear();
}

// Decoding can fail long after the start returned success, so such errors are collected here
// instead. Each failed cue loses its stream and its voice, and the event tells of it; the cue
// itself is not stopped here.
void Engine::report_failed_video_audio_streams() {
    for (auto& [cue_id, error] : outputs().audio().failed_video_sound_streams()) {
        engine_log()->warn("Video audio streaming decode error for cue {}: {}. Video will play without sound.",
                           cue_id.text, error);
        outputs().audio().end_video_sound_stream(cue_id);
        stop_audio_playback(cue_id);
        emit_event(ipc::events::CuePlaybackError{
            cue_id, fmt::format("Video audio decode error: {}. Video will play without sound.", error)});
    }
}

}  // namespace tiberlin::core
