// What a cue's continue mode does once the cue has started (auto-follow) or
// completed (auto-continue): the next cue goes into the GO work queue one
// chain step deeper, unless the cue's continue condition holds it back or the
// chain has run too deep.

#include "core/engine/engine.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/flow_control.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::core {

void Engine::handle_continue_mode(const cue::CueId& cue_id, cue::ContinueMode mode, std::uint8_t depth) {
    if (mode == cue::ContinueMode::manual) return;

    bool skip = false;
    if (playback().pending_flow_action() && playback().pending_flow_action()->first == cue_id &&
        playback().pending_flow_action()->second.kind() == cue::FlowControlKind::skip_next) {
        playback().drop_flow_action();
        skip = true;
    }

    if (!evaluate_cue_condition(cue_id, ConditionWaitKind::continue_)) {
        // The held step is kept with the wait: its release performs it.
        playback().wait_on_condition(cue_id, mode == cue::ContinueMode::auto_follow ? ConditionWaitKind::continue_follow
                                                                                    : ConditionWaitKind::continue_);
        emit_runtime_event(cue_event(RuntimeEventType::cue_wait_entered, RuntimeEventSource::cue, cue_id, "continue"));
        return;
    }

    if (depth >= kMaxContinueChainDepth) {
        emit_event(ipc::events::CueAutoFlowBlocked{cue_id, "Chain depth limit exceeded"});
        return;
    }
    const auto next_depth = static_cast<std::uint8_t>(depth + 1);
    // A group's children are its own to start: it hands over past its subtree.
    const cue::Cue* cue = get_cue(cue_id);
    const bool group = cue && cue->cue_type == cue::CueType::group;

    if (mode == cue::ContinueMode::auto_follow) {
        std::optional<cue::CueId> follow = playback().armed_cue_id();
        if (group) {
            follow = arming_after_group(cue_id);
        } else if (cue && cue->parent_id && playback().arming_held()) {
            // A scene's child left the arming after the scene: it follows on
            // to the cue the arming would have moved to.
            follow = arming_past_child(*cue->parent_id, cue_id);
        }
        if (!follow) return;
        emit_event(ipc::events::CueAutoFollowed{cue_id, *follow});
        playback().queue_go(*follow, next_depth);
        return;
    }

    std::optional<cue::CueId> next = group ? arming_after_group(cue_id) : next_visible_row_id(cue_id);
    if (skip && next) {
        emit_runtime_event(cue_event(RuntimeEventType::cue_skipped, RuntimeEventSource::cue, *next,
                                     "skipped by flow control from " + cue_id.text));
        next = next_visible_row_id(*next);
    }
    if (!next) return;
    const cue::CueId next_id = *next;
    emit_event(ipc::events::CueAutoContinued{cue_id, next_id});
    playback().arm(next_id);
    emit_event(ipc::events::CueArmed{next_id});
    playback().queue_go(next_id, next_depth);
}

}  // namespace tiberlin::core
