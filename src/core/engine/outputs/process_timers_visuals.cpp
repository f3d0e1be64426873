// The tick's visual stage: every visual with a transition in progress moves
// on; an entry that has run its length is cleared, an exit that has run its
// length removes its visual and then completes its cue, stops it, or does
// nothing more, by the reason the exit began.

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine/components.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {

namespace {

struct FinishedTransition {
    std::string output_id;
    cue::CueId cue_id;
    bool exit = false;
    cue::VisualTransitionExitReason reason = cue::VisualTransitionExitReason::unknown;
};

}  // namespace

void Engine::process_visual_transitions() {
    const std::uint64_t now_ms = engine_now_ms();
    std::vector<FinishedTransition> finished;
    for (auto& [output_id, program] : outputs().program_output) {
        for (auto& visual : program.visuals) {
            if (!visual.transition) continue;
            cue::VisualTransitionRuntime& transition = *visual.transition;
            transition.refresh(now_ms);
            if (!transition.is_finished(now_ms)) continue;
            const bool exit = transition.kind == cue::VisualTransitionKind::exit;
            finished.push_back({output_id, visual.cue_id, exit, transition.completion_reason()});
        }
    }

    for (const FinishedTransition& done : finished) {
        auto& visuals = program_output_for_id_mut(done.output_id).visuals;
        auto it = std::find_if(visuals.begin(), visuals.end(), [&](const auto& v) { return v.cue_id == done.cue_id; });
        if (it == visuals.end()) continue;
        if (!done.exit) {
            it->transition.reset();
            continue;
        }
        visuals.erase(it);
        derive_program_output_from_top_visual(done.output_id);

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
                stop_audio_playback(done.cue_id);
                playback().record_stopped(done.cue_id);
                emit_event(ipc::events::CueStopped{done.cue_id});
                playback().timers().end_run(done.cue_id);
                playback().forget_markers(done.cue_id);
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
