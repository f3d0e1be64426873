// Releasing condition waits after a variable changed: every waiting cue whose
// condition now holds leaves the table; a start or wait-until wait GOes the
// cue, a continue wait performs the auto-continue or auto-follow it held.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "json/describe.hpp"

namespace tiberlin::core {

void Engine::reevaluate_condition_waiting_cues() {
    // A copy: releasing GOes cues, and GO may add or remove waits. Waits
    // entered during this run are left for the next change.
    const std::vector<std::pair<cue::CueId, ConditionWaitKind>> waits(playback().condition_waits().begin(),
                                                                      playback().condition_waits().end());

    for (const auto& [cue_id, kind] : waits) {
        // A release before this one may have started the cue, which ended its
        // wait: a wait is released once.
        const auto held = playback().condition_waits().find(cue_id);
        if (held == playback().condition_waits().end() || held->second != kind) continue;
        if (!evaluate_cue_condition(cue_id, kind)) continue;
        playback().end_condition_wait(cue_id);

        const std::string reason = std::string(json::spelling(kind)) + " condition satisfied";
        emit_event(ipc::events::CueWaitReleased{cue_id, reason});
        for (const RuntimeEventType type : {RuntimeEventType::cue_wait_released, RuntimeEventType::cue_condition_true})
            emit_runtime_event(cue_event(type, RuntimeEventSource::cue, cue_id, reason));

        if (!is_continue_wait(kind)) {
            // The cue's own failures are reported by GO as events.
            (void)go_cue_id(cue_id);
            continue;
        }

        if (playback().continue_chain_depth() >= kMaxContinueChainDepth) {
            emit_event(ipc::events::CueAutoFlowBlocked{cue_id, "Chain depth limit exceeded"});
            continue;
        }
        const auto next_depth = static_cast<std::uint8_t>(playback().continue_chain_depth() + 1);
        // The step held with the wait, whatever the cue says now.
        if (kind == ConditionWaitKind::continue_follow) {
            if (!playback().armed_cue_id()) continue;
            emit_event(ipc::events::CueAutoFollowed{cue_id, *playback().armed_cue_id()});
            playback().queue_go(*playback().armed_cue_id(), next_depth);
        } else {
            // A group hands over past its subtree, as its continue does.
            const cue::Cue* cue = get_cue(cue_id);
            std::optional<cue::CueId> found = cue && cue->cue_type == cue::CueType::group
                                                  ? arming_after_group(cue_id)
                                                  : next_visible_row_id(cue_id);
            if (!found) continue;
            const cue::CueId next = std::move(*found);
            emit_event(ipc::events::CueAutoContinued{cue_id, next});
            playback().arm(next);
            emit_event(ipc::events::CueArmed{next});
            playback().queue_go(next, next_depth);
        }
    }
}

}  // namespace tiberlin::core
