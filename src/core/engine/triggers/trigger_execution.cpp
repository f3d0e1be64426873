// Carrying out a trigger mapping's target: family by family, behind the
// mapping's retrigger policy for external inputs, with the busy test that
// policy and the controller lights share, the activations held back until
// their target is free, and the report of a dispatched mapping.

#include <fmt/format.h>

#include <algorithm>
#include <ranges>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/output_targets.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/actor_voice_track.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/timeline_marker.hpp"
#include "ipc/types/event.hpp"
#include "json/describe.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "triggers/trigger_runtime_event.hpp"
#include "util/result.hpp"
#include "variables/state.hpp"

namespace tiberlin::core {

using triggers::TriggerEventResult;

// Carries out trigger mappings and decides what happens when their target is already busy.
// execute_trigger_target picks the engine operation for the target's type and returns a label or
// an error text. The retrigger policy wraps it: it asks is_trigger_target_active about the cue
// found here, then runs, ignores, restarts or holds the activation. Held activations stay in the
// trigger intake until run_queued_trigger_activations finds their target free or a drop removes
// them. Only cue, actor-support and cue-jump targets name a cue, so the others never count as
// busy. HTTP answers come in later and are reported by collect_trigger_http_results.
std::optional<cue::CueId> Engine::trigger_policy_target_cue_id(const triggers::TriggerTarget& target) {
    if (const auto* cue_target = std::get_if<triggers::InternalCueTarget>(&target.family)) return cue_target->cue_id;
    if (const auto* actor = std::get_if<triggers::ActorSupportTarget>(&target.family)) return actor->cue_id;
    if (const auto* flow = std::get_if<triggers::TriggerTarget::FlowAction>(&target.family)) {
        if (const cue::CueId* jump = flow->action.target_cue_id()) return *jump;
    }
    return std::nullopt;
}

bool Engine::is_trigger_target_active(const triggers::TriggerTarget& target) const {
    const std::optional<cue::CueId> cue_id = trigger_policy_target_cue_id(target);
    // Without a cue there is nothing to be busy, so a timecode or OSC target, for instance, runs
    // at once under every policy.
    if (!cue_id) return false;
    const Playback& playback = this->playback();
    // With no work anywhere no cue can be busy, which spares the walk through the groups. Each
    // kind of work tested below must also be listed here, or it would be missed whenever it is the
    // only one.
    if (playback.timers().empty() && playback.condition_waits().empty() && playback.waiting_calls().empty() &&
        playback.memo_acknowledgements().empty() && playback.go_queue().empty())
        return false;
    // The cue is busy while it or anything below it has work, and inside a
    // group while anything in any group around it has: so while anything in
    // the subtree of its outermost group (its own, outside any) does. The
    // cues with work are walked, not the members of the group.
    const std::vector<cue::CueId> ancestors = show().cue_list().ancestor_ids(*cue_id);
    // The ancestors run from the nearest group outwards. For cue C in group B in group A the list
    // is B, A and the root is A, so a cue D running elsewhere in A makes C busy too. A cue outside
    // any group is its own root.
    const cue::CueId& root = ancestors.empty() ? *cue_id : ancestors.back();
    const auto within = [&](const cue::CueId& id) {
        return id == root || show().cue_list().is_descendant_of(id, root);
    };
    // A timer's presence is not enough, as its phase may be neither active nor paused. For the
    // waits and the GO queue below, an entry alone counts as work.
    for (const auto& [id, timer] : playback.timers()) {
        if (active_or_paused(timer.phase) && within(id)) return true;
    }
    // The waits are keyed by cue id, so one helper tests their keys. The GO queue holds entries
    // instead and is searched through their cue_id.
    const auto any_within = [&](const auto& waits) { return std::ranges::any_of(std::views::keys(waits), within); };
    return any_within(playback.condition_waits()) || any_within(playback.waiting_calls()) ||
           any_within(playback.memo_acknowledgements()) ||
           std::ranges::any_of(playback.go_queue(), within, &GoQueueEntry::cue_id);
}

Result<void> Engine::execute_continuous_parameter_target(const triggers::ContinuousParameterTarget& target,
                                                         double value) {
    switch (target.parameter) {
        case triggers::ContinuousParameterKind::bus_gain:
            // The bus takes a float, so the double value is narrowed here.
            return set_bus_volume_runtime(target.target_id, static_cast<float>(value));
        case triggers::ContinuousParameterKind::cue_gain:
            return fail("Cue gain continuous control is not yet implemented");
        case triggers::ContinuousParameterKind::opacity:
            return fail("Opacity continuous control is not yet implemented");
        case triggers::ContinuousParameterKind::pan:
            return fail("Pan continuous control is not yet implemented");
    }
    return fail("Unsupported continuous parameter");
}

namespace {

// The running cue ids (running or fading timers, waiting Calls, memos) and
// the paused ones, as the published state lists them.
std::pair<std::vector<cue::CueId>, std::vector<cue::CueId>> running_and_paused(const Playback& playback) {
    std::vector<cue::CueId> running;
    std::vector<cue::CueId> paused;
    // The phase puts a timer in one list or in neither: running and fading out count as running,
    // paused as paused, and other phases are left out.
    for (const auto& [id, timer] : playback.timers()) {
        if (timer.phase == CuePhase::running || timer.phase == CuePhase::fading_out) running.push_back(id);
        if (timer.phase == CuePhase::paused) paused.push_back(id);
    }
    // A cue can have a timer as well as a waiting Call or a memo, and the search keeps it from
    // being listed twice as running. Cues with timers stay at the front, which matters to
    // stop_current, as it may take the first entry.
    const auto add = [&](const cue::CueId& id) {
        if (std::find(running.begin(), running.end(), id) == running.end()) running.push_back(id);
    };
    for (const auto& [id, call] : playback.waiting_calls()) add(id);
    for (const auto& [id, since] : playback.memo_acknowledgements()) add(id);
    return {std::move(running), std::move(paused)};
}

// Turns the outcome of an operation into what a trigger reports: the label on success, the
// operation's own error text otherwise.
Result<std::string> labelled(Result<void> done, std::string_view label) {
    if (!done) return fail(std::move(done.error()));
    return std::string(label);
}

Result<std::string> execute_actor_support(Engine& engine, const triggers::ActorSupportTarget& target) {
    const cue::Cue* found = engine.get_cue(target.cue_id);
    if (!found) return fail("Target cue not found");
    const auto track = std::ranges::find(found->actor_voice_tracks, target.track_id, &cue::ActorVoiceTrack::id);
    if (track == found->actor_voice_tracks.end()) return fail("Actor-support track not found");
    // A rehearsal-only track is refused before the action is looked at, so toggle and deactivate
    // are refused as well as activate.
    if (track->mode == cue::ActorVoiceTrackMode::rehearsal_only)
        return fail("Actor-support track cannot be manually activated in Show");
    // Whether the track is on is read from the audio output's voice tracks and not from the cue,
    // which only describes the track.
    const bool active = engine.outputs().audio().voice_tracks().has_row(target.cue_id, target.track_id);
    switch (target.action) {
        case triggers::ActorSupportAction::toggle:
            // Toggle picks the opposite of the present state, so unlike the two explicit actions
            // it never fails for being there already. Only switching on can return an error, since
            // deactivation gives no result to pass on.
            if (active) {
                engine.deactivate_actor_voice_track(target.cue_id, target.track_id);
                return std::string("Actor Support: Toggle Off");
            }
            return labelled(engine.activate_actor_voice_track(target.cue_id, target.track_id),
                            "Actor Support: Toggle On");
        case triggers::ActorSupportAction::activate:
            // Asking for the state the track is already in is an error here and in deactivate
            // below, so the caller sees a rejected trigger and not a silent success.
            if (active) return fail("Actor-support track already active");
            return labelled(engine.activate_actor_voice_track(target.cue_id, target.track_id),
                            "Actor Support: Activate");
        case triggers::ActorSupportAction::deactivate:
            if (!active) return fail("Actor-support track already inactive");
            engine.deactivate_actor_voice_track(target.cue_id, target.track_id);
            return std::string("Actor Support: Deactivate");
    }
    return fail("Actor-support track not found");
}

}  // namespace

// Does what a flow action asks without a source cue, since the trigger comes from outside any
// running cue. On success it returns the action's label. Kinds that cannot do without such a cue
// are refused.
Result<std::string> Engine::execute_flow_action_trigger(const triggers::TriggerMapping& mapping,
                                                        const cue::FlowControl& flow) {
    using Kind = cue::FlowControlKind;
    const std::string_view label = flow.label();
    switch (flow.kind()) {
        case Kind::continue_normally:
        case Kind::skip_next:
            return fail("Flow action not supported for external triggers");
        case Kind::abort_group:
        case Kind::restart_group:
            return fail("Group flow actions require a source cue context");
        case Kind::jump_to_cue:
        case Kind::jump_to_marker: {
            // Both jump kinds carry a target cue, which this dereference relies on. A new kind
            // added to this case must carry one too.
            const cue::CueId& target = *flow.target_cue_id();
            const cue::Cue* found = get_cue(target);
            if (!found) return fail("Jump target cue not found");
            // The start position is aimed before the target is armed and started, so that it is in
            // place when the cue begins. A marker the cue does not have sets no position, and the
            // jump goes on as a jump to the cue.
            if (const auto* marker_jump = std::get_if<cue::FlowControl::JumpToMarker>(&flow.action)) {
                const auto marker = std::ranges::find(found->markers, marker_jump->marker_id, &cue::TimelineMarker::id);
                if (marker != found->markers.end()) playback().aim_jump(target, marker->time_ms);
            }
            playback().arm(target);
            emit_event(ipc::events::CueArmed{target});
            // The target starts as the armed cue does, and the arming goes
            // on past it: a GO by id would put it back on the target, and
            // the next GO would play the cue the jump just started.
            if (playback().timers().has(target) || playback().waiting_calls().contains(target) ||
                playback().memo_acknowledgements().contains(target))
                return std::string(label);
            // With GOs still waiting in the queue, the target is put ahead of them so that the
            // go() below is for the target. With an empty queue the armed cue, set above, is
            // enough.
            if (!playback().go_queue().empty()) playback().queue_go_first(target, playback().continue_chain_depth());
            return labelled(go(), label);
        }
        case Kind::restart_show:
            restart_show(fmt::format("trigger:{}", mapping.id), "Restart Show");
            return std::string(label);
        case Kind::stop_show:
            // No cue id means the whole show. stop_current below passes an id to the same function
            // to stop a single cue.
            return labelled(stop(std::nullopt), label);
        case Kind::stop_current: {
            const auto [running, paused] = running_and_paused(playback());
            const auto listed = [](const std::vector<cue::CueId>& ids, const cue::CueId& id) {
                return std::find(ids.begin(), ids.end(), id) != ids.end();
            };
            std::optional<cue::CueId> current;
            // The last started cue is kept even after it has ended, so it counts only while it is
            // still running or paused. Otherwise the first running cue is taken, then the first
            // paused one. If Q3 was started last but is over, Q1 runs and Q2 is paused, Q1 is
            // stopped.
            const std::optional<cue::CueId>& last = playback().last_started_cue_id();
            if (last && (listed(running, *last) || listed(paused, *last))) {
                current = last;
            } else if (!running.empty()) {
                current = running.front();
            } else if (!paused.empty()) {
                current = paused.front();
            }
            // Nothing to stop counts as success. The early return is needed, because an empty id
            // passed to stop() would mean the whole show.
            if (!current) return std::string(label);
            return labelled(stop(current), label);
        }
        case Kind::pause_show:
            return labelled(pause(std::nullopt), label);
        case Kind::resume_show:
            return labelled(resume(std::nullopt), label);
        case Kind::next_cue:
        case Kind::previous_cue: {
            const bool forward = flow.kind() == Kind::next_cue;
            // The neighbour is only armed, not started. At either end of the list there is none,
            // and the trigger fails with the text for its direction.
            const std::optional<cue::CueId> adjacent = resolve_adjacent_cue_id(forward);
            if (!adjacent) return fail(forward ? "No next cue" : "No previous cue");
            arm_cue(adjacent);
            return std::string(label);
        }
        case Kind::arm_current: {
            // The selected cue comes first. Only without a selection is the next cue armed, and
            // with neither the action fails.
            std::optional<cue::CueId> cue_id = playback().selected_cue_id();
            if (!cue_id) cue_id = resolve_adjacent_cue_id(true);
            if (!cue_id) return fail("No cue available to arm");
            arm_cue(cue_id);
            return std::string(label);
        }
        case Kind::disarm:
            arm_cue(std::nullopt);
            return std::string(label);
        case Kind::take_next:
            return labelled(take_next(std::nullopt, 1000, "overlap", "primary_running"), label);
        case Kind::panic_show:
            panic();
            return std::string(label);
        case Kind::go_show:
            return labelled(go(), label);
    }
    return fail("Flow action not supported for external triggers");
}

// Runs the target without regard to the retrigger policy. The text returned is the label for the
// report on success, or the reason on failure.
Result<std::string> Engine::execute_trigger_target(const triggers::TriggerMapping& mapping) {
    if (!mapping.target) return fail("No target configured");
    return std::visit(
        [&](const auto& target) -> Result<std::string> {
            using T = std::remove_cvref_t<decltype(target)>;
            if constexpr (std::is_same_v<T, triggers::InternalCueTarget>) {
                // Checked once for all the actions below. Arming needs it most, since it yields no
                // outcome here that could report a missing cue.
                if (!get_cue(target.cue_id)) return fail("Target cue not found");
                Result<void> done;
                switch (target.action) {
                    case triggers::InternalCueAction::go:
                        done = go_cue_id(target.cue_id);
                        break;
                    case triggers::InternalCueAction::stop:
                        done = stop(target.cue_id);
                        break;
                    case triggers::InternalCueAction::pause:
                        done = pause(target.cue_id);
                        break;
                    case triggers::InternalCueAction::resume:
                        done = resume(target.cue_id);
                        break;
                    case triggers::InternalCueAction::restart:
                        done = restart_cue(target.cue_id);
                        break;
                    case triggers::InternalCueAction::arm:
                        // Arming sets no outcome, so `done` keeps its initial success and the
                        // label is returned.
                        arm_cue(target.cue_id);
                        break;
                }
                return labelled(std::move(done), "Internal Cue: " + json::debug_name(target.action));
            } else if constexpr (std::is_same_v<T, triggers::TimecodeTarget>) {
                return labelled(timecode_seek(target.position), "Timecode");
            } else if constexpr (std::is_same_v<T, triggers::ActorSupportTarget>) {
                return execute_actor_support(*this, target);
            } else if constexpr (std::is_same_v<T, triggers::TriggerTarget::RuntimeVariable>) {
                return labelled(apply_runtime_variable_action_internal(target.variable_id, target.action,
                                                                       variables::VariableChangeSource::trigger),
                                "Runtime Variable");
            } else if constexpr (std::is_same_v<T, triggers::TriggerTarget::RuntimeAction>) {
                // Validation comes first and its outcome is handed to the commit, so a refused
                // action changes nothing. The commit is marked with the mapping's id as its
                // origin, as in "trigger:m1" for a mapping m1.
                auto validated = validate_runtime_action(target.action);
                if (!validated) return fail(std::move(validated.error()));
                return labelled(commit_runtime_action(target.action, *validated, fmt::format("trigger:{}", mapping.id)),
                                "Runtime Action");
            } else if constexpr (std::is_same_v<T, triggers::TriggerTarget::FlowAction>) {
                return execute_flow_action_trigger(mapping, target.action);
            } else if constexpr (std::is_same_v<T, triggers::ContinuousParameterTarget>) {
                // A trigger has no level of its own, so the parameter is set to 1.0. For a bus
                // gain that is the volume the bus receives.
                return labelled(execute_continuous_parameter_target(target, 1.0),
                                fmt::format("{} {}", json::debug_name(target.parameter), target.target_id));
            } else {
                // The remaining families are those that send to an outside system, such as OSC,
                // MIDI and HTTP. They need the whole mapping and not just the target.
                return execute_output_target(mapping);
            }
        },
        mapping.target->family);
}

// Returns what became of the activation and a text for it. A plain run that succeeds has no text,
// while a refusal, an ignored or queued activation and a restart each say so.
std::pair<TriggerEventResult, std::optional<std::string>> Engine::execute_trigger_target_with_retrigger_policy(
    const triggers::TriggerMapping& mapping) {
    if (!mapping.target) return {TriggerEventResult::rejected, "No target configured"};
    const auto run = [&]() -> std::pair<TriggerEventResult, std::optional<std::string>> {
        auto done = execute_trigger_target(mapping);
        if (!done) return {TriggerEventResult::rejected, std::move(done.error())};
        return {TriggerEventResult::accepted, std::nullopt};
    };
    // "Allow" is tested first, so the busy test is skipped for it. Under the other policies a free
    // target simply runs, and the switch below deals only with busy ones.
    if (mapping.retrigger_policy == triggers::RetriggerPolicy::allow || !is_trigger_target_active(*mapping.target))
        return run();

    switch (mapping.retrigger_policy) {
        case triggers::RetriggerPolicy::allow:
            return run();
        case triggers::RetriggerPolicy::ignore_while_active:
            return {TriggerEventResult::ignored,
                    fmt::format("Target already active ({}) · ignored",
                                triggers::retrigger_policy_label(triggers::RetriggerPolicy::ignore_while_active))};
        case triggers::RetriggerPolicy::restart: {
            const std::optional<cue::CueId> cue_id = trigger_policy_target_cue_id(*mapping.target);
            if (!cue_id) return {TriggerEventResult::ignored, "Restart not supported for this target"};
            // The target's own action is not carried out here: the cue it names is restarted and
            // then given a GO, whatever the action is. Both steps must succeed, and the error of
            // the first that fails is returned.
            if (auto restarted = restart_cue(*cue_id); !restarted)
                return {TriggerEventResult::rejected, std::move(restarted.error())};
            if (auto started = go_cue_id(*cue_id); !started)
                return {TriggerEventResult::rejected, std::move(started.error())};
            return {TriggerEventResult::accepted, "Restarted"};
        }
        case triggers::RetriggerPolicy::queue_once: {
            // The intake holds one activation per mapping. A second one while the first still
            // waits is refused by hold_activation and reported as ignored, so presses do not pile
            // up.
            if (!trigger_intake().hold_activation(mapping))
                return {TriggerEventResult::ignored, "Already queued one activation"};
            return {TriggerEventResult::queued, "Queued one activation"};
        }
    }
    return run();
}

void Engine::run_queued_trigger_activations() {
    if (trigger_intake().held_activation_count() == 0) return;
    // The ready ones are collected before any is run, because running one can change both the held
    // activations and which targets are busy.
    std::vector<triggers::TriggerMapping> ready;
    for (triggers::TriggerMapping& mapping : trigger_intake().held_activations()) {
        // A mapping without a target could never become free, so it counts as ready. It then
        // leaves the queue and is rejected when run.
        if (!mapping.target || !is_trigger_target_active(*mapping.target)) ready.push_back(std::move(mapping));
    }
    // Each activation is released before it runs, so that it can be held again. If two mappings
    // wait for the same cue, the first may start it. The second then finds it busy, and its policy
    // queues it once more, which would be refused if its old entry were still there.
    for (const triggers::TriggerMapping& mapping : ready) {
        // An earlier activation of this pass may have cleared or replaced it.
        if (!trigger_intake().release_held_activation(mapping.id)) continue;
        (void)execute_trigger_target_with_retrigger_policy(mapping);
    }
}

// Matches the cue a target names against the ids given, exactly: neither a group around it nor a
// cue below it counts. Mappings whose target names no cue are kept.
void Engine::drop_queued_trigger_activations_for(const std::vector<cue::CueId>& cue_ids) {
    trigger_intake().drop_held_activations_if([&](const triggers::TriggerMapping& mapping) {
        if (!mapping.target) return false;
        const std::optional<cue::CueId> target = trigger_policy_target_cue_id(*mapping.target);
        return target && std::find(cue_ids.begin(), cue_ids.end(), *target) != cue_ids.end();
    });
}

// Reports one dispatched mapping twice, as an event and as a runtime event. The text goes into the
// first only on failure, as its error, but always into the second as its detail. The cue named in
// both is the source cue, not the target.
void Engine::emit_trigger_mapping_dispatched(const std::string& source_cue_id, const std::string& marker_id,
                                             const std::string& marker_name, const std::string& mapping_id,
                                             const std::string& family, bool success, const std::string& text) {
    emit_event(ipc::events::TriggerMappingDispatched{cue::CueId(source_cue_id), marker_id, marker_name, mapping_id,
                                                     family, success,
                                                     success ? std::nullopt : std::optional<std::string>(text)});
    RuntimeEventBuilder report(success ? RuntimeEventType::trigger_accepted : RuntimeEventType::trigger_rejected,
                               RuntimeEventSource::trigger,
                               success ? RuntimeEventResult::success : RuntimeEventResult::failed);
    report.cue_id(source_cue_id).detail(text);
    emit_runtime_event(std::move(report));
}

// An HTTP target has its outcome only once the request is answered, so its mapping is reported
// here, away from the dispatch. Each answered request is taken from the intake together with the
// ids and the marker name needed for its report.
void Engine::collect_trigger_http_results() {
    auto arrived = trigger_intake().take_answered_http_requests();
    for (auto& [request, result] : arrived) {
        // Stays empty on success. It is set when the request got no response and also when the
        // response itself counts as a failure, so the event's success flag follows directly from
        // it.
        std::optional<std::string> error;
        if (!result) {
            error = result.error();
        } else if (!result->success) {
            error = result->message;
        }
        emit_event(ipc::events::TriggerMappingDispatched{cue::CueId(request.source_cue_id), request.marker_id,
                                                         request.marker_name, request.mapping_id, "HTTP / Webhook",
                                                         !error.has_value(), error});
        // The runtime event is added only when there was no response at all. A response that
        // counts as a failure shows in the event above alone.
        if (!result) {
            RuntimeEventBuilder rejected(RuntimeEventType::trigger_rejected, RuntimeEventSource::trigger,
                                         RuntimeEventResult::failed);
            rejected.cue_id(request.source_cue_id).detail(result.error());
            emit_runtime_event(std::move(rejected));
        }
    }
}

}  // namespace tiberlin::core
