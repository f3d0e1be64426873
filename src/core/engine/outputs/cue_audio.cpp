// A cue's sound as the timers need it: started when the running phase
// begins, stopped where the cue ends, and a failed start reported as the
// cue's playback error (the cue then stops and no voice is left behind).
// Routing, channel maps, actor voice tracks and streamed video sound belong
// to the audio engine; this is the file-voice path the backend offers.

#include <fmt/format.h>

#include <cmath>

#include "core/engine/components.hpp"
#include "core/engine/engine_log.hpp"
#include "ipc/types/event.hpp"
#include "util/file_read.hpp"
#include "util/path_text.hpp"

namespace tiberlin::core {

namespace {

float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Nothing there to play: no file, not a regular file, or a path with a NUL
// that would name another file.
bool is_absent(util::FileProbe probe) {
    return probe == util::FileProbe::missing || probe == util::FileProbe::invalid_path;
}

}  // namespace

bool Engine::has_audio_preload(const std::string& path) const {
    return outputs().audio_backend && outputs().audio_backend->has_preload(path);
}

float Engine::effective_volume(const cue::Cue& cue) const {
    const std::string bus_id = cue.audio_bus_id.value_or(std::string(audio::kMasterBusId));
    float bus_gain = 1.0f;
    for (const auto& bus : show().audio_buses) {
        if (bus.id == bus_id) {
            bus_gain = bus.muted ? 0.0f : finite_or_zero(bus.volume);
            break;
        }
    }
    float runtime_gain = 1.0f;
    if (auto it = outputs().bus_runtime_gains.find(bus_id); it != outputs().bus_runtime_gains.end())
        runtime_gain = finite_or_zero(it->second);
    const float factor = std::clamp(bus_gain * runtime_gain, 0.0f, 1.0f);
    return finite_or_zero(cue.volume) * factor;
}

void Engine::mark_playback_active() {
    if (!playback().playback_active) {
        ++media().advisory_generation;
        clear_deferred_advisory_jobs();
    }
    playback().playback_active = true;
}

void Engine::recompute_playback_active() {
    bool plays = !playback().waiting_calls.empty();
    for (const auto& [id, timer] : playback().cue_timers) {
        if (timer.phase == CuePhase::running || timer.phase == CuePhase::fading_out) plays = true;
    }
    if (plays) {
        mark_playback_active();
    } else {
        playback().playback_active = false;
    }
}

void Engine::start_audio_playback(const cue::CueId& cue_id) {
    const util::MonoTime started = environment().clock->now_mono();
    engine_log()->info("start_audio_playback cue_id={}", cue_id.text);
    const auto complete = [&] {
        mark_playback_active();
        engine_log()->info("start_audio_playback complete cue_id={} total={}us", cue_id.text, micros_since(started));
    };

    // Markers fire again from this start.
    playback().fired_markers.erase(cue_id);
    playback().marker_positions.erase(cue_id);

    const cue::Cue* found = get_cue(cue_id);
    if (!found) return complete();
    const cue::Cue cue = *found;
    if (cue.audio_output_route == cue::AudioOutputRoute::none) {
        engine_log()->info("start_audio_playback suppressed: route=None cue_id={}", cue_id.text);
        return;
    }

    std::string path;
    if (cue.cue_type == cue::CueType::audio) {
        if (!cue.file_path) return complete();
        path = *cue.file_path;
    } else if (cue.cue_type == cue::CueType::video) {
        if (cue.video_muted) {
            engine_log()->info("start_audio_playback suppressed: video_muted cue_id={}", cue_id.text);
            return;
        }
        if (!cue.video_path) return complete();
        return start_video_sound(cue, started);
    } else {
        engine_log()->info("start_audio_playback skipped: cue_type={} cue_id={}", json::debug_name(cue.cue_type),
                           cue_id.text);
        return;
    }

    if (path.empty()) return handle_playback_error(cue_id, "Audio file path is empty");
    const util::FileProbe probe = util::probe_regular_file(path);
    if (probe == util::FileProbe::invalid_path) return handle_playback_error(cue_id, std::string(util::kPathContainsNul));
    if (is_absent(probe)) return handle_playback_error(cue_id, fmt::format("Audio file does not exist: {}", path));
    if (has_audio_preload(path)) {
        engine_log()->info("start_audio_playback preload hit path={}", path);
    } else if (probe == util::FileProbe::unreadable) {
        return handle_playback_error(cue_id, fmt::format("Audio file is not readable: {}", path));
    }
    engine_log()->info("start_audio_playback file validation in {}us", micros_since(started));

    const float volume = cue.fade_in_ms > 0 ? 0.0f : effective_volume(cue);
    if (audio::AudioBackend* backend = outputs().audio_backend.get()) {
        auto played = backend->play(cue_id.text, path, cue.start_offset_ms, cue.audio_loop);
        if (played) {
            backend->set_volume(cue_id.text, volume);
        } else {
            engine_log()->warn("Failed to start audio playback for cue {}: {}", cue_id.text, played.error());
            // Nothing more is started for a cue whose start failed.
            return handle_playback_error(cue_id, played.error());
        }
    } else {
        std::string message = outputs().audio_backend_error
                                  ? fmt::format("Audio player not initialized: {}", *outputs().audio_backend_error)
                                  : std::string("Audio player not initialized");
        return handle_playback_error(cue_id, std::move(message));
    }
    engine_log()->info("start_audio_playback play call in {}us", micros_since(started));
    complete();
}

void Engine::start_video_sound(const cue::Cue& cue, util::MonoTime started) {
    const std::string& path = *cue.video_path;
    std::string reason;
    if (path.empty()) {
        reason = "Video path is empty";
    } else if (is_absent(util::probe_regular_file(path))) {
        reason = fmt::format("Video file not found: {}", path);
    } else if (!outputs().audio_backend) {
        reason = "Audio player not initialized";
    } else {
        // No backend here decodes a video's soundtrack as a stream.
        reason = fmt::format(
            "Video audio streaming is not supported by the active audio backend ({}). Enable the DEVIO backend or "
            "disable FFmpeg video audio.",
            outputs().audio_backend->backend_name());
    }
    engine_log()->warn("Video audio streaming failed for cue {}: {}. Video will play without sound.", cue.id.text,
                       reason);
    outputs().streamed_video_audio.erase(cue.id);
    emit_event(ipc::events::CuePlaybackError{
        cue.id, fmt::format("Video audio could not be decoded: {}. Video will play without sound.", reason)});
    mark_playback_active();
    engine_log()->info("start_audio_playback streaming path in {}us", micros_since(started));
}

void Engine::stop_audio_playback(const cue::CueId& cue_id) {
    stop_active_cue_ltc_internal(cue_id);
    if (outputs().audio_backend) outputs().audio_backend->stop(cue_id.text);
    outputs().streamed_video_audio.erase(cue_id);
    recompute_playback_active();
}

void Engine::handle_playback_error(const cue::CueId& cue_id, const std::string& message) {
    engine_log()->warn("Playback error for cue {}: {}", cue_id.text, message);
    playback().last_error_cue_id = cue_id;
    playback().last_error_message = message;
    emit_event(ipc::events::CuePlaybackError{cue_id, message});
    stop_audio_playback(cue_id);
    playback().cue_timers.erase(cue_id);
    playback().fired_markers.erase(cue_id);
    playback().marker_positions.erase(cue_id);
    emit_event(ipc::events::CueStopped{cue_id});
    sync_state();
}

}  // namespace tiberlin::core
