// The program outputs kept in step with what drives them: the video program
// and Next records, the timers of the cues whose videos are shown (paused
// flag, where the media should be now) and the running timer cues, whose
// countdowns the main output overlays. The front end draws from these alone.

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine/components.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

// The output a video record is aimed at: its own output, else the main one.
std::string output_id_of(const std::optional<cue::VisualOutputTarget>& target) {
    if (target) {
        if (auto id = target->resolve_output_id()) return *id;
    }
    return std::string(output::kMainOutputId);
}

std::vector<std::string> output_ids(const std::map<std::string, output::ProgramOutputState>& outputs) {
    std::vector<std::string> ids;
    ids.reserve(outputs.size());
    for (const auto& [id, program] : outputs) ids.push_back(id);
    return ids;
}

}  // namespace

void Engine::update_video_output_state() {
    if (const auto& program = outputs().video_program) {
        output::ProgramOutputState& state = program_output_for_id_mut(output_id_of(program->output_target));
        state.video_path = program->video_path;
        state.source_cue_id = program->cue_id;
        state.video_fit_mode = program->fit_mode;
        state.visual_geometry = program->visual_geometry;
        state.video_loop = program->is_looping;
        state.video_muted = program->is_muted;
        state.video_playback_mode = program->playback_mode;
        state.video_paused = program->is_paused;
        state.display_mode = output::OutputDisplayMode::video;
    }

    const auto& next = outputs().video_next;
    // A cleared, taken or replaced Next leaves no output showing it, a
    // second projector included; the main output always gets the fields reset.
    const std::optional<std::string> next_output =
        next ? std::optional(output_id_of(next->output_target)) : std::nullopt;
    const auto forget_next = [](output::ProgramOutputState& state) {
        state.video_next_path.reset();
        state.video_next_source_cue_id.reset();
        state.video_next_transition_type.reset();
        state.video_next_transition_progress.reset();
        state.video_next_transition_state.reset();
    };
    if (!next) forget_next(main_program_output_mut());
    for (auto& [id, state] : outputs().program_output) {
        if (id != next_output) forget_next(state);
    }
    if (!next) return;
    output::ProgramOutputState& state = program_output_for_id_mut(*next_output);
    state.video_next_path = next->video_path;
    state.video_next_source_cue_id = next->cue_id;
    state.video_next_transition_type = next->transition_type;
    if (const auto& transition = outputs().video_transition) {
        state.video_next_transition_state = transition->state;
        state.video_next_transition_type = transition->transition_type;
        state.video_next_transition_progress = transition->last_progress_permillage;
    }
}

void Engine::sync_program_output_video_paused() {
    for (const std::string& id : output_ids(outputs().program_output)) {
        output::ProgramOutputState& program = program_output_for_id_mut(id);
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
    for (const std::string& id : output_ids(outputs().program_output)) {
        output::ProgramOutputState& program = program_output_for_id_mut(id);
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

void Engine::sync_program_output_overlays() {
    output::ProgramOutputState& main = main_program_output_mut();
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
