// The visual part of a synchronisation: the video program follows the main
// output's playing video cue, and the visual transitions of paused cues
// stand still until their cue resumes.

#include "core/engine/engine.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "output/program_output_state.hpp"
#include "util/mono_time.hpp"
#include "video_transition/video_records.hpp"

namespace tiberlin::core {

namespace {

bool plays_or_holds(CuePhase phase) {
    return phase == CuePhase::running || phase == CuePhase::paused || phase == CuePhase::fading_out;
}

}  // namespace

void Engine::sync_video_program(util::MonoTime now) {
    VisualProgram& visual = outputs().visual();
    const output::ProgramOutputState& main = visual.main_output();
    if (main.display_mode == output::OutputDisplayMode::video && main.source_cue_id) {
        const cue::Cue* cue = get_cue(*main.source_cue_id);
        const CueTimer* timer = playback().timers().find(*main.source_cue_id);
        if (cue && cue->cue_type == cue::CueType::video && cue->video_path && timer && plays_or_holds(timer->phase)) {
            // The picture stands still while paused: the position leaves the pauses out.
            const std::uint64_t position = timer_elapsed_ms(*timer, now);
            visual.show_program(video_transition::video_program_state_from_cue(
                *cue, position, outputs().audio().sounds_video(cue->id), timer->phase == CuePhase::paused));
        }
    }
    visual.drop_program_unless([&](const cue::CueId& cue_id) {
        const CueTimer* timer = playback().timers().find(cue_id);
        return timer && plays_or_holds(timer->phase);
    });
}

}  // namespace tiberlin::core
