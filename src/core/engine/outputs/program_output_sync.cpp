// The program outputs kept in step with what drives them: the video program
// and Next records, the timers of the cues whose videos are shown (paused
// flag, where the media should be now) and the running timer cues, whose
// countdowns the main output overlays. The front end draws from these alone.

#include <algorithm>
#include <string>

#include "core/engine/components.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

void Engine::update_video_output_state() { outputs().visual().show_video_records(); }

void Engine::sync_program_output_video_paused() {
    for (const std::string& id : outputs().visual().output_ids()) {
        output::ProgramOutputState& program = outputs().visual().output(id);
        if (program.display_mode == output::OutputDisplayMode::test_pattern) continue;
        bool changed = false;
        for (auto& visual : program.visuals) {
            if (visual.cue_type != cue::CueType::video || !visual.video_state) continue;
            const CueTimer* timer = cue_timer(visual.cue_id);
            const bool paused = timer && timer->phase == CuePhase::paused;
            if (visual.video_state->paused == paused) continue;
            visual.video_state->paused = paused;
            changed = true;
        }
        if (changed) derive_program_output_from_top_visual(id);
    }
}

void Engine::sync_program_output_video_expected_time() {
    const std::uint64_t now_ms = engine_now_ms();
    const util::MonoTime now = environment().clock->now_mono();
    for (const std::string& id : outputs().visual().output_ids()) {
        output::ProgramOutputState& program = outputs().visual().output(id);
        if (program.display_mode == output::OutputDisplayMode::test_pattern) continue;
        for (auto& visual : program.visuals) {
            if (!visual.video_state) continue;
            std::optional<std::uint64_t> expected;
            if (visual.cue_type == cue::CueType::video) {
                if (const cue::Cue* cue = get_cue(visual.cue_id)) {
                    const CueTimer* timer = cue_timer(visual.cue_id);
                    expected = timer ? util::saturating_add(cue->start_offset_ms, timer_elapsed_ms(*timer, now))
                                     : cue->start_offset_ms;
                }
                visual.video_state->expected_media_time_ms = expected;
                visual.video_state->expected_media_time_sampled_at_ms = now_ms;
            } else {
                visual.video_state->expected_media_time_ms.reset();
                visual.video_state->expected_media_time_sampled_at_ms.reset();
            }
        }
        derive_program_output_from_top_visual(id);
    }
}

void Engine::refresh_transport_timing() {
    sync_program_output_video_paused();
    sync_program_output_video_expected_time();
    publication().projection().engine_monotonic_ms = engine_now_ms();
    publication().projection().program_output = outputs().visual().program_outputs();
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
