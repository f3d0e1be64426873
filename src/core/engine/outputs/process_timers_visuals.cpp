// The tick's visual stage: every visual with a transition in progress moves
// on; an entry that has run its length is cleared, an exit that has run its
// length removes its visual and then completes its cue, stops it, or does
// nothing more, by the reason the exit began.

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/types/visual_transition.hpp"

namespace tiberlin::core {

void Engine::process_visual_transitions() {
    for (const VisualProgram::FinishedTransition& done : outputs().visual().advance_transitions(engine_now_ms())) {
        if (!outputs().visual().finish_transition(done) || !done.exit) continue;
        outputs().visual().show_top_visual(done.output_id, cue_lookup());

        switch (done.reason) {
            case cue::VisualTransitionExitReason::natural_completion:
                complete_cue_after_visual_exit(done.cue_id);
                break;
            case cue::VisualTransitionExitReason::manual_stop: {
                CueTimer* timer = playback().timers().find(done.cue_id);
                if (!timer) break;
                // No longer playing from here on, whatever follows.
                timer->phase = CuePhase::completed;
                timer->phase_started_at = environment().clock->now_mono();
                timer->current_gain = 0.0f;
                hard_stop_cue(done.cue_id, std::nullopt);
                playback().record_stopped(done.cue_id);
                media().visual_loads().stop_awaiting(done.cue_id);
                break;
            }
            case cue::VisualTransitionExitReason::replacement:
            case cue::VisualTransitionExitReason::unknown:
                break;
        }
    }
}

}  // namespace tiberlin::core
