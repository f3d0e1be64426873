// The program outputs kept in step with what drives them: the video program
// and Next records, the timers of the cues whose videos are shown (paused
// flag, where the media should be now) and the running timer cues, whose
// countdowns the main output overlays. The front end draws from these alone.

#include <algorithm>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/timeline_marker.hpp"
#include "output/program_output_state.hpp"
#include "util/mono_time.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

void Engine::sync_program_output_video_paused() {
    outputs().visual().follow_video_pauses(
        [&](const cue::CueId& cue_id) {
            const CueTimer* timer = cue_timer(cue_id);
            return timer && timer->phase == CuePhase::paused;
        },
        cue_lookup());
}

void Engine::sync_program_output_video_expected_time() {
    const std::uint64_t now_ms = engine_now_ms();
    const util::MonoTime now = environment().clock->now_mono();
    outputs().visual().follow_media_times(
        now_ms,
        [&](const cue::CueId& cue_id) -> std::optional<std::uint64_t> {
            const cue::Cue* cue = get_cue(cue_id);
            if (!cue) return std::nullopt;
            const CueTimer* timer = cue_timer(cue_id);
            return timer ? util::saturating_add(cue->start_offset_ms, timer_elapsed_ms(*timer, now))
                         : cue->start_offset_ms;
        },
        cue_lookup());
}

void Engine::sync_program_output_overlays() {
    output::ProgramOutputState& main = outputs().visual().main_output();
    main.overlays.clear();
    if (main.display_mode == output::OutputDisplayMode::test_pattern) return;

    const util::MonoTime now = environment().clock->now_mono();
    // The running cues in the order the state lists them; only timers
    // (never memos or waiting calls) can be timer cues.
    for (const auto& [id, timer] : playback().timers()) {
        if (timer.phase != CuePhase::running) continue;
        const cue::Cue* cue = get_cue(id);
        if (!cue || cue->cue_type != cue::CueType::timer) continue;
        const std::uint64_t elapsed = timer_elapsed_ms(timer, now);
        output::OutputOverlay overlay;
        overlay.cue_id = id;
        overlay.remaining_ms = timer.duration_ms > elapsed ? timer.duration_ms - elapsed : 0;
        overlay.position = cue->timer_overlay_position;
        overlay.label = cue->timer_overlay_label;
        overlay.size = cue->timer_overlay_size;
        overlay.contrast = cue->timer_overlay_contrast;
        overlay.warning = std::any_of(cue->markers.begin(), cue->markers.end(), [&](const cue::TimelineMarker& m) {
            return m.trigger_enabled && m.time_mode == cue::MarkerTimeMode::remaining &&
                   m.time_ms >= overlay.remaining_ms;
        });
        main.overlays.push_back(std::move(overlay));
    }
}

}  // namespace tiberlin::core
