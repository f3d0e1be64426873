// A cue's start, continue and wait-until conditions against the current
// runtime variables, and the wait a cue enters when GO finds one false.

#include "variables/conditions.hpp"

#include "core/engine/engine.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "ipc/types/event.hpp"
#include "json/describe.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core {

// An unknown cue counts as true, so a wait whose cue is gone is released, not kept.
bool Engine::evaluate_cue_condition(const cue::CueId& cue_id, ConditionWaitKind kind) const {
    const cue::Cue* cue = get_cue(cue_id);
    return !cue || evaluate_cue_condition(*cue, kind);
}

bool Engine::evaluate_cue_condition(const cue::Cue& cue, ConditionWaitKind kind) const {
    // Start is the default; `continue_` and `continue_follow` both read the continue condition,
    // and differ only in the step taken on release.
    const std::optional<variables::CueCondition>* condition = &cue.start_condition;
    if (kind == ConditionWaitKind::wait_until) condition = &cue.wait_until_condition;
    if (is_continue_wait(kind)) condition = &cue.continue_condition;
    // A cue without this condition is never held by it.
    if (!condition->has_value()) return true;

    // Each atomic condition looks its variable up where it lives.
    const RuntimeRecords& records = runtime();
    return variables::evaluate_condition(**condition, [&](const variables::AtomicCondition& atomic) {
        const variables::RuntimeVariable* variable = records.find_variable(atomic.variable_id);
        // A missing variable makes the atomic condition false, as does a comparison that yields no
        // result.
        if (!variable) return false;
        return variables::compare(atomic.operator_, variable->runtime_value, atomic.value).value_or(false);
    });
}

// The kind is stored with the wait so that reevaluate_condition_waiting_cues tests the same
// condition again and knows whether to GO the cue or continue from it. handle_continue_mode
// records its waits itself, without the CueWaitEntered event.
void Engine::enter_condition_wait(const cue::CueId& cue_id, ConditionWaitKind kind) {
    playback().wait_on_condition(cue_id, kind);
    const std::string kind_text(json::spelling(kind));
    emit_event(ipc::events::CueWaitEntered{cue_id, kind_text});
    emit_runtime_event(cue_event(RuntimeEventType::cue_wait_entered, RuntimeEventSource::cue, cue_id, kind_text));
}

}  // namespace tiberlin::core
