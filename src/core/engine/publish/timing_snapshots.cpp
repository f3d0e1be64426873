// The timing report of one cue timer: absolute times on the engine's
// millisecond clock, the position, the lengths and the looping facts, all
// sampled at one instant.

#include "audio/backend.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/state/cue_rows.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::core {

// Builds the row from the timer and then adds what the cue and the audio backend know, so a cue
// that cannot be found still gets a row. Optional times are set only once the timer has them.
CueTimingSnapshot Engine::build_cue_timing_snapshot(const cue::CueId& cue_id, const CueTimer& timer,
                                                    util::MonoTime now) const {
    CueTimingSnapshot row;
    row.cue_id = cue_id;
    row.instance_id = timer.instance_id;
    row.status = status_of_phase(timer.phase);
    row.phase = timer.phase;
    row.scheduled_start_ms = engine_ms(timer.scheduled_start);
    if (timer.actual_start) row.actual_start_ms = engine_ms(*timer.actual_start);
    if (timer.completed_at) row.completed_at_ms = engine_ms(*timer.completed_at);
    if (timer.paused_at) row.paused_at_ms = engine_ms(*timer.paused_at);
    row.total_paused_ms = whole_ms(timer.total_paused);

    const std::uint64_t elapsed = timer_elapsed_ms(timer, now);
    std::optional<std::uint64_t> position;
    // The backend's own position wins over the timer's count. With no backend, or none reported
    // for this cue, the playhead falls back to elapsed; a reported 0 still counts as a position.
    if (const audio::AudioBackend* backend = outputs().audio().backend()) position = backend->get_position(cue_id.text);
    row.playhead_ms = position.value_or(elapsed);

    const cue::Cue* cue = get_cue(cue_id);
    // A zero duration is left unset rather than reported as a length of 0 ms.
    if (cue && cue->duration_ms != 0) row.media_duration_ms = cue->duration_ms;
    row.authored_duration_ms = timer.duration_ms;
    // A timer that holds until stopped has no end to report, so the lifetime stays empty.
    if (!timer.holds_until_stopped) row.effective_lifetime_ms = timer.current_phase_length_ms();
    row.looped = cue && (cue->audio_loop || cue->video_loop);
    row.loop_iteration = 0;
    row.playback_rate = 1.0f;
    row.timebase = std::string(kEngineTimebase);
    // The same now that measured elapsed, so both belong to one instant.
    row.sampled_at_ms = engine_ms(now);
    return row;
}

}  // namespace tiberlin::core
