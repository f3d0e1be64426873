// The visual part of a synchronisation: the video program follows the main
// output's playing video cue, and the visual transitions of paused cues
// stand still until their cue resumes.

#include "core/engine/components.hpp"

namespace tiberlin::core {

namespace {

bool plays_or_holds(CuePhase phase) {
    return phase == CuePhase::running || phase == CuePhase::paused || phase == CuePhase::fading_out;
}

}  // namespace

void Engine::sync_video_program(util::MonoTime now) {
    const output::ProgramOutputState& main = main_program_output_mut();
    if (main.display_mode == output::OutputDisplayMode::video && main.source_cue_id) {
        const cue::Cue* cue = get_cue(*main.source_cue_id);
        const CueTimer* timer = playback().timers().find(*main.source_cue_id);
        if (cue && cue->cue_type == cue::CueType::video && cue->video_path && timer &&
            plays_or_holds(timer->phase)) {
            // The picture stands still while paused: the position leaves the pauses out.
            const std::uint64_t position = timer_elapsed_ms(*timer, now);
            outputs().video_program = video_transition::video_program_state_from_cue(
                *cue, position, outputs().audio().sounds_video(cue->id), timer->phase == CuePhase::paused);
        }
    }
    if (outputs().video_program) {
        bool holds = false;
        if (outputs().video_program->cue_id) {
            const CueTimer* timer = playback().timers().find(*outputs().video_program->cue_id);
            holds = timer && plays_or_holds(timer->phase);
        }
        if (!holds) outputs().video_program.reset();
    }
}

void Engine::freeze_paused_transitions() {
    struct Note {
        std::string output_id;
        cue::CueId cue_id;
        bool pause;
    };
    std::vector<Note> notes;
    for (const auto& [output_id, program] : outputs().program_output) {
        for (const auto& visual : program.visuals) {
            if (!visual.transition) continue;
            const bool cue_paused = playback().timers().in_phase(visual.cue_id, CuePhase::paused);
            const bool transition_paused = visual.transition->pause_started_at_ms.has_value();
            if (cue_paused && !transition_paused) notes.push_back({output_id, visual.cue_id, true});
            if (!cue_paused && transition_paused) notes.push_back({output_id, visual.cue_id, false});
        }
    }
    if (notes.empty()) return;

    const std::uint64_t now_ms = engine_now_ms();
    for (const Note& note : notes) {
        auto& program = program_output_for_id_mut(note.output_id);
        for (auto& visual : program.visuals) {
            if (visual.cue_id != note.cue_id) continue;
            if (visual.transition) {
                if (note.pause) {
                    visual.transition->pause(now_ms);
                } else {
                    visual.transition->resume(now_ms);
                }
            }
            break;
        }
    }
}

}  // namespace tiberlin::core
