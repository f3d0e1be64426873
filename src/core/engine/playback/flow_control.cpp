// A cue's flow-control action, applied when GO processes the cue: jumps,
// skips, group aborts and restarts, stopping the show. Every decision is
// written to the flow-decision log; refusals are log results and events,
// never errors.

#include "core/engine/engine.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/flow_control.hpp"
#include "ipc/types/event.hpp"
#include "variables/logs.hpp"

namespace tiberlin::core {

namespace {

using cue::FlowControlKind;

// At most this many jumps succeed within one GO chain.
constexpr std::uint8_t kMaxJumpChainDepth = 64;

RuntimeEventType event_type_of(FlowControlKind kind) {
    switch (kind) {
        case FlowControlKind::continue_normally:
            return RuntimeEventType::flow_continue;
        case FlowControlKind::skip_next:
            return RuntimeEventType::flow_skip;
        case FlowControlKind::jump_to_cue:
        case FlowControlKind::jump_to_marker:
            return RuntimeEventType::flow_jump;
        case FlowControlKind::abort_group:
            return RuntimeEventType::flow_abort_group;
        case FlowControlKind::restart_group:
            return RuntimeEventType::flow_restart_group;
        case FlowControlKind::restart_show:
            return RuntimeEventType::flow_restart_show;
        default:
            return RuntimeEventType::flow_stop_show;
    }
}

std::string label_of(const cue::FlowControl& action) {
    // The kind's numeric value is the index, so the label table must follow the order of the enum
    // and hold an entry for each kind; the access is unchecked.
    return std::string(cue::flow_control_labels[static_cast<std::size_t>(action.kind())]);
}

}  // namespace

void Engine::record_flow_decision(const cue::CueId& cue_id, std::string_view decision,
                                  const std::optional<cue::CueId>& target, std::string_view result) {
    variables::FlowDecisionEntry entry;
    entry.timestamp_ms = engine_now_ms();
    entry.cue_id = cue_id.text;
    entry.decision = std::string(decision);
    // Stays unset when the action names no target, such as a skip or a group action on a cue
    // without a parent.
    if (target) entry.target = target->text;
    entry.result = std::string(result);
    runtime().log_flow_decision(std::move(entry));
}

std::vector<variables::FlowDecisionEntry> Engine::get_flow_decision_log() const {
    return runtime().flow_decisions().to_vector();
}

// Called by go() once the cue's conditions and runtime actions are through. The event goes out
// before the action is tried, so it reports the attempt; whether it was carried out stands in the
// decision log. Afterwards go() starts the cue itself only for continue_normally and skip_next.
void Engine::handle_flow_control(const cue::CueId& cue_id, const cue::FlowControl& action) {
    emit_runtime_event(cue_event(event_type_of(action.kind()), RuntimeEventSource::cue, cue_id));

    const std::string label = label_of(action);
    switch (action.kind()) {
        case FlowControlKind::continue_normally:
            record_flow_decision(cue_id, label, std::nullopt, variables::flow_result::ok);
            return;
        case FlowControlKind::skip_next:
            record_flow_decision(cue_id, label, std::nullopt, variables::flow_result::ok);
            // Nothing is skipped yet: the action is only handed to playback under this cue's id,
            // and go() carries on to start the cue.
            playback().hold_flow_action(cue_id, action);
            return;
        case FlowControlKind::jump_to_cue:
            // The kind must match the alternative held in the variant, or std::get throws.
            perform_jump(cue_id, std::get<cue::FlowControl::JumpToCue>(action.action).cue_id, std::nullopt, label);
            return;
        case FlowControlKind::jump_to_marker: {
            const auto& jump = std::get<cue::FlowControl::JumpToMarker>(action.action);
            perform_jump(cue_id, jump.cue_id, jump.marker_id, label);
            return;
        }
        case FlowControlKind::abort_group:
        case FlowControlKind::restart_group:
            abort_or_restart_group(cue_id, action.kind() == FlowControlKind::restart_group, label);
            return;
        case FlowControlKind::restart_show:
            // Restarting the show records its own decision.
            restart_show(cue_id.text, label);
            return;
        case FlowControlKind::stop_show:
            // Stopping the running cues is not enough, since this runs inside GO's loop: entries
            // left in the queue would still be started, and a waiting cue could start when its
            // condition comes true. With the queue empty the loop ends, and with nothing armed the
            // next GO falls back to the first visible row.
            stop_all_running_internal(RuntimeEventSource::cue);
            playback().clear_go_queue();
            playback().clear_condition_waits();
            playback().disarm();
            record_flow_decision(cue_id, label, std::nullopt, variables::flow_result::ok);
            emit_event(ipc::events::StopRequested{cue_id});
            return;
        default:
            record_flow_decision(cue_id, label, std::nullopt, variables::flow_result::ignored_external_only);
            return;
    }
}

void Engine::abort_or_restart_group(const cue::CueId& cue_id, bool restart, const std::string& label) {
    const cue::Cue* cue = get_cue(cue_id);
    // The action works on the immediate parent, so a cue at the top level, or one no longer in the
    // list, has nothing to act on.
    if (!cue || !cue->parent_id) {
        record_flow_decision(cue_id, label, std::nullopt, variables::flow_result::no_parent_group);
        return;
    }
    const cue::CueId group = *cue->parent_id;
    const std::vector<cue::CueId> members = show().cue_list().subtree_ids_in_flat_order(group);
    for (const auto& id : members) {
        if (playback().timers().has(id)) stop_cue_by_id_internal(id);
    }
    const std::unordered_set<cue::CueId> reached(members.begin(), members.end());
    if (!restart) {
        // The running GO would otherwise still take these entries and start cues of the group just
        // aborted.
        playback().unqueue_go_if([&](const GoQueueEntry& entry) { return reached.contains(entry.cue_id); });
    }
    // A wait left behind could start its cue later, when the condition comes true.
    for (const auto& id : members) playback().end_condition_wait(id);
    playback().end_condition_wait(group);
    if (restart) {
        for (const auto& id : members) {
            const cue::Cue* member = get_cue(id);
            // Only the first direct child is armed; cues nested deeper are passed over. Nothing
            // starts here: the child waits for a GO.
            if (member && member->parent_id == group) {
                playback().arm(id);
                emit_event(ipc::events::CueArmed{id});
                break;
            }
        }
    }
    record_flow_decision(cue_id, label, group, variables::flow_result::ok);
    emit_event(ipc::events::GroupRestarted{cue_id, group});
}

void Engine::perform_jump(const cue::CueId& source, const cue::CueId& target, const std::optional<std::string>& marker,
                          const std::string& label) {
    // Each refusal is logged and announced with its reason, and leaves the queue, the jump chain
    // and the arming as they were. The jumping cue still does not start, because go() treats the
    // jump as its whole effect.
    const auto blocked = [&](std::string_view result, std::string reason) {
        record_flow_decision(source, label, target, result);
        emit_event(ipc::events::CueAutoFlowBlocked{source, std::move(reason)});
    };
    if (target == source) return blocked(variables::flow_result::self_jump, "Cue cannot jump to itself");
    const cue::Cue* target_cue = get_cue(target);
    if (!target_cue) return blocked(variables::flow_result::target_not_found, "Jump target cue not found");
    // The chain is restarted when a GO begins with an empty queue, so jumping to the same target
    // again is fine in a later GO. The depth check below lets a jump through at 63 and refuses it
    // at 64.
    if (playback().jump_chain_holds(target))
        return blocked(variables::flow_result::circular_jump, "Circular jump chain detected");
    if (playback().jump_chain_depth() >= kMaxJumpChainDepth)
        return blocked(variables::flow_result::depth_limit, "Jump chain depth limit exceeded");

    playback().enter_jump(target);
    // The marker's time is only noted here; go() seeks to it after the queue is worked off,
    // provided the target has a timer by then. An unknown marker does not refuse the jump: the
    // target is queued without a position and the result is still ok.
    if (marker) {
        for (const auto& m : target_cue->markers) {
            if (m.id == *marker) {
                playback().aim_jump(target, m.time_ms);
                break;
            }
        }
    }
    record_flow_decision(source, label, target, variables::flow_result::ok);
    emit_event(ipc::events::JumpPerformed{source, target, marker});
    // Queued at the current depth, not one deeper, so a jump does not use up the continue chain's
    // limit. The jump source makes go() arm the target before starting it, which moves the arming
    // along with the jump.
    playback().queue_go(target, playback().continue_chain_depth(), GoSource::jump);
}

}  // namespace tiberlin::core
