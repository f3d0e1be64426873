// Seek and scrub move a running or paused cue to another position of its
// media: the timer is re-anchored so that its elapsed time matches the new
// position, and the sound follows. Seek also moves the video the front end
// renders and synchronises; scrub, for continuous dragging, only reports
// that the timing changed.

#include <algorithm>
#include <iterator>

#include "audio/backend.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/opened_ahead.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "json/describe.hpp"
#include "util/result.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

// Seek's and scrub's refusals, in their order; the stream a seek opens
// ahead is none where they refuse.
Result<void> playhead_refusal(const cue::Cue* cue, const CueTimer* timer, std::uint64_t position_ms) {
    if (!cue) return fail("Cue not found");
    if (cue->duration_ms != 0 && position_ms >= cue->duration_ms) return fail("Seek position exceeds cue duration");
    if (!timer) return fail("Cue is not running");
    if (timer->phase == CuePhase::fading_out) return fail("Cannot seek during fade-out");
    if (timer->phase != CuePhase::running && timer->phase != CuePhase::paused) return fail("Cue is not running");
    return {};
}

}  // namespace

FilesAhead Engine::seek_cue_ahead(const cue::CueId& cue_id, std::uint64_t position_ms) const {
    const audio::AudioBackend* backend = outputs().audio().backend();
    if (!backend || !playhead_refusal(get_cue(cue_id), cue_timer(cue_id), position_ms)) return {};
    FilesAhead files;
    if (auto stream = backend->seek_file_stream(cue_id.text, position_ms)) files.streams.push_back(std::move(*stream));
    std::ranges::move(voice_track_seek_streams(cue_id, position_ms), std::back_inserter(files.streams));
    return files;
}

Result<void> Engine::move_playhead(const cue::CueId& cue_id, std::uint64_t position_ms, std::string_view operation) {
    const cue::Cue* cue = get_cue(cue_id);
    CueTimer* found = playback().timers().find(cue_id);
    if (auto refused = playhead_refusal(cue, found, position_ms); !refused) return refused;
    CueTimer& timer = *found;

    // The timer counts from the start offset; the media position does not.
    const std::uint64_t target_ms = position_ms > cue->start_offset_ms ? position_ms - cue->start_offset_ms : 0;
    engine_log()->debug("{} cue_id={} position_ms={} phase={}", operation, cue_id.text, position_ms,
                        json::debug_name(timer.phase));
    // Beyond the clock's range (about 292 years) the timer stops at its end.
    const std::chrono::nanoseconds target = util::duration_from_ms(target_ms);
    // A paused timer stays paused and resumes from the new position.
    timer.seek_to(target, environment().clock->now_mono());

    if (audio::AudioBackend* backend = outputs().audio().backend()) {
        // A voice that cannot seek (a stream) keeps playing where it is.
        if (auto moved = backend->seek(cue_id.text, position_ms); !moved) {
            engine_log()->debug("{} audio seek ignored cue_id={}: {}", operation, cue_id.text, moved.error());
        }
    }
    seek_actor_voice_tracks(cue_id, position_ms);
    return {};
}

Result<void> Engine::seek_cue(const cue::CueId& cue_id, std::uint64_t position_ms) {
    if (auto moved = move_playhead(cue_id, position_ms, "seek_cue"); !moved) return moved;

    const cue::Cue cue = *get_cue(cue_id);
    if (cue.cue_type == cue::CueType::video && outputs().audio().has_video_sound(cue_id)) {
        const CueTimer* timer = cue_timer(cue_id);
        restart_streaming_video_audio(cue_id, position_ms, timer && timer->phase == CuePhase::paused);
    }
    if (cue.cue_type == cue::CueType::video) {
        if (cue.video_playback_mode == cue::VideoPlaybackMode::stepped) {
            outputs().visual().step_video_to(VisualProgram::output_of(cue.visual_output_target), cue_id,
                                             compute_video_step_target_ms(cue_id, position_ms));
        }
        if (!(cue.visual_output_target && cue.visual_output_target->is_none()))
            outputs().visual().seek_video(VisualProgram::output_of(cue.visual_output_target), cue_id, position_ms);
    }
    sync_state();
    return {};
}

Result<void> Engine::scrub_cue(const cue::CueId& cue_id, std::uint64_t position_ms) {
    if (auto moved = move_playhead(cue_id, position_ms, "scrub_cue"); !moved) return moved;
    emit_event(ipc::events::CueTimingUpdated{});
    return {};
}

}  // namespace tiberlin::core
