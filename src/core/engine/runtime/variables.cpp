// The show's runtime variables in the engine: definitions edited as
// journaled changes of the project, runtime values set, reset and changed by
// actions, the resets that STOP and PANIC order, and the change log. Every
// runtime change re-checks the cues that wait on conditions.

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/show/variable_edits.hpp"
#include "project/schema/project_file.hpp"
#include "util/result.hpp"
#include "variables/actions.hpp"
#include "variables/state.hpp"
#include "variables/validation.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core {

namespace {

using variables::RuntimeVariable;
using variables::RuntimeVariableId;
using variables::RuntimeVariableType;
using variables::RuntimeVariableValue;
using variables::VariableAction;
using variables::VariableChangeSource;
using variables::VariableKind;

// Translates who changed a variable into the source a runtime event reports. A reset has no case
// of its own on the event side, so it leaves the switch and counts as the engine's doing.
RuntimeEventSource event_source(VariableChangeSource source) {
    switch (source) {
        case VariableChangeSource::operator_:
            return RuntimeEventSource::operator_;
        case VariableChangeSource::cue:
            return RuntimeEventSource::cue;
        case VariableChangeSource::trigger:
            return RuntimeEventSource::trigger;
        case VariableChangeSource::recovery:
            return RuntimeEventSource::recovery;
        case VariableChangeSource::reset:
            break;
    }
    return RuntimeEventSource::engine;
}

// The value a variable of `type` starts from when nothing else is known.
RuntimeVariableValue empty_default(const RuntimeVariableType& type) {
    switch (type.kind()) {
        case VariableKind::boolean:
            return RuntimeVariableValue::boolean(false);
        case VariableKind::number:
            return RuntimeVariableValue::number(0);
        case VariableKind::string:
            return RuntimeVariableValue::string("");
        case VariableKind::enumeration:
            break;
    }
    // With the texts low, mid and high the result is low. The test for an empty list has to come
    // before front(), which is undefined on an empty container.
    const auto* values = type.enum_values();
    return RuntimeVariableValue::enumeration(values && !values->empty() ? values->front() : std::string());
}

// Shared by the lookups below, so an unknown id is refused in the same words whichever call met
// it.
std::string not_found(const RuntimeVariableId& id) { return fmt::format("Variable '{}' not found", id); }

std::string read_only_refusal(const RuntimeVariable& variable) {
    return fmt::format("Variable '{}' is read-only and cannot be modified at runtime", variable.name);
}

std::string action_refusal(const RuntimeVariable& variable) {
    return fmt::format("Action is not valid for {} variable '{}'", variable.type.type_name(), variable.name);
}

}  // namespace

// ---- Definitions --------------------------------------------------------

Result<RuntimeVariable> Engine::create_runtime_variable_with_options(const RuntimeVariableDefinition& definition) {
    // Tested before anything else, so a locked show does not even use up a new id.
    if (show().show_locked()) return fail("Show is locked");

    RuntimeVariable variable;
    variable.id = environment().ids->new_id();
    variable.name = definition.name;
    variable.type = definition.type;
    variable.description = definition.description;
    variable.default_value = definition.default_value;
    // A new variable starts at its default, so both values pass through the same validation below.
    variable.runtime_value = definition.default_value;
    variable.persistence_policy = definition.persistence_policy;
    variable.reset_policy = definition.reset_policy;
    variable.read_only = definition.read_only;
    variable.min_value = definition.min_value;
    variable.max_value = definition.max_value;

    // Both checks run on the local variable before the store is touched, so a refusal leaves the
    // table, the journal and the change log as they were.
    if (auto named = variables::validate_variable_name(runtime().variable_list(), variable.name); !named)
        return fail(std::move(named.error()));
    if (auto valid = variable.validate_values(); !valid) return fail(std::move(valid.error()));

    // Taken before the variable goes in, because record_mutation is handed this as the state
    // before the change.
    project::ProjectFile before = project_snapshot();
    runtime().put_variable(variable);
    // No old value is passed, which sets a creation apart from a later change in the log.
    record_variable_audit_entry(variable.id, std::nullopt, variable.runtime_value, VariableChangeSource::operator_);
    record_mutation("variable.create", fmt::format("Create variable '{}'", variable.name), {}, std::move(before));
    // A cue may already wait on a variable of this id.
    reevaluate_condition_waiting_cues();
    sync_state();
    return variable;
}

// Builds the edited variable as a copy, validates it whole and stores it in one step, so a refused
// edit changes nothing. Fields missing from the edit keep their current value. Being read-only
// does not stop it: that flag guards runtime changes, not the definition.
Result<RuntimeVariable> Engine::update_runtime_variable_with_options(const RuntimeVariableId& id,
                                                                     const RuntimeVariableEdit& edit) {
    if (show().show_locked()) return fail("Show is locked");
    const RuntimeVariable* found = runtime().find_variable(id);
    if (!found) return fail(not_found(id));
    // The pointer leads into the live table, so the old state is copied to give the rest of the
    // edit something fixed to compare with.
    const RuntimeVariable current = *found;

    RuntimeVariable next = current;
    // Only the check trims: the stored name keeps its surrounding spaces.
    next.name = edit.name.value_or(current.name);
    // The id goes along because the list still holds this variable under its present name.
    if (auto named = variables::validate_variable_name(runtime().variable_list(), next.name, id); !named)
        return fail(std::move(named.error()));
    if (edit.description) next.description = edit.description;
    next.type = edit.type.value_or(current.type);

    // A type change without a new default cannot keep the old default, which belongs to the old
    // type. A number turned into a boolean, for example, starts at false.
    const bool same_type = next.type == current.type;
    if (edit.default_value) {
        next.default_value = *edit.default_value;
    } else if (!same_type) {
        next.default_value = empty_default(next.type);
    }
    // The old runtime value goes with the old type. When the type stays, the runtime value stays
    // too, even if the default was edited.
    if (!same_type) next.runtime_value = next.default_value;

    next.persistence_policy = edit.persistence_policy.value_or(current.persistence_policy);
    next.reset_policy = edit.reset_policy.value_or(current.reset_policy);
    next.read_only = edit.read_only.value_or(current.read_only);
    if (edit.min_value) next.min_value = *edit.min_value;
    if (edit.max_value) next.max_value = *edit.max_value;

    // New bounds pull the runtime value in rather than refusing the edit.
    if (next.type.kind() == VariableKind::number) {
        // The lower bound is applied first, then the upper: a value of 80 under a new maximum of
        // 50 becomes 50. The default is not clamped, so validation judges it as given.
        if (auto number = next.runtime_value.as_number()) {
            if (next.min_value && *number < *next.min_value) *number = *next.min_value;
            if (next.max_value && *number > *next.max_value) *number = *next.max_value;
            next.runtime_value = RuntimeVariableValue::number(*number);
        }
    }
    // Runs after the clamp, so what is judged is exactly what would be stored.
    if (auto valid = next.validate_values(); !valid) return fail(std::move(valid.error()));
    // An edit that changes nothing succeeds here, before a snapshot, a journal entry or a sync is
    // made.
    if (next == current) return next;

    project::ProjectFile before = project_snapshot();
    // A rename or a new description leaves the runtime value alone and so adds nothing to the
    // change log.
    if (next.runtime_value != current.runtime_value) {
        record_variable_audit_entry(id, current.runtime_value, next.runtime_value, VariableChangeSource::operator_);
    }
    runtime().put_variable(next);
    record_mutation("variable.update", fmt::format("Update variable '{}'", next.name), {}, std::move(before));
    // Has to follow the put, since the waiting cues are judged against the stored variables.
    reevaluate_condition_waiting_cues();
    sync_state();
    return next;
}

// Removes the definition as a journaled change. The change log gets no entry for it, and entries
// already there are left alone.
Result<void> Engine::delete_runtime_variable(const RuntimeVariableId& id) {
    if (show().show_locked()) return fail("Show is locked");
    const RuntimeVariable* found = runtime().find_variable(id);
    if (!found) return fail(not_found(id));

    project::ProjectFile before = project_snapshot();
    // Copied out before the removal, which leaves the found pointer dangling while the journal
    // text still needs the name.
    const std::string name = found->name;
    runtime().remove_variable(id);
    record_mutation("variable.delete", fmt::format("Delete variable '{}'", name), {}, std::move(before));
    reevaluate_condition_waiting_cues();
    sync_state();
    return {};
}

// One clock reading serves the whole list, so the states are all drawn up against the same moment.
std::vector<variables::RuntimeVariableState> Engine::list_runtime_variables() const {
    const std::uint64_t now_ms = engine_now_ms();
    std::vector<variables::RuntimeVariableState> out;
    out.reserve(runtime().variables().size());
    for (const auto& [id, variable] : runtime().variables()) {
        out.push_back(variables::make_variable_state(variable, runtime().variable_changes(), now_ms));
    }
    return out;
}

// ---- Runtime values -------------------------------------------------------

Result<void> Engine::set_runtime_variable_value_internal(const RuntimeVariableId& id, const RuntimeVariableValue& value,
                                                         VariableChangeSource source, bool emit,
                                                         bool bypass_read_only) {
    // Sets, resets and actions all end here. With emit off no change event is raised, for callers
    // that announce the change in another way or not at all; bypass_read_only lets the resets
    // ordered by STOP and PANIC through. An unknown id or a read-only variable is refused before
    // anything is touched.
    RuntimeVariable* found = runtime().find_variable(id);
    if (!found) return fail(not_found(id));
    RuntimeVariable& variable = *found;
    if (variable.read_only && !bypass_read_only) return fail(read_only_refusal(variable));

    // Copied because the store below overwrites the value, and both the comparison and the event
    // text need the old one.
    const RuntimeVariableValue old_value = variable.runtime_value;
    // Checks the kind and the declared enum texts, clamps numbers, refuses
    // non-finite ones, logs the change and stores the value.
    auto stored = store_runtime_value(variable, value, source);
    if (!stored) return fail(std::move(stored.error()));

    // Compares what was stored, not what was asked for. Setting 120 on a variable already at its
    // maximum of 100 stores 100 again, so no event is raised.
    if (emit && *stored != old_value) {
        RuntimeEventBuilder changed(RuntimeEventType::variable_changed, event_source(source),
                                    RuntimeEventResult::success);
        changed.variable_id(id).detail(fmt::format("{} -> {}", old_value.display_string(), stored->display_string()));
        emit_runtime_event(std::move(changed));
    }
    // Runs even when the value came out the same or no event was wanted. Waiting cues may start
    // here and change the table, so the reference to the variable must not be used after this
    // point.
    reevaluate_condition_waiting_cues();
    sync_state();
    return {};
}

// Raises a reset event and then sets the default through the common path. A read-only variable is
// refused first, with wording of its own, so no event goes out for a reset that will not happen.
Result<void> Engine::reset_runtime_variable_to_default(const RuntimeVariableId& id, VariableChangeSource source) {
    const RuntimeVariable* found = runtime().find_variable(id);
    if (!found) return fail(not_found(id));
    if (found->read_only) {
        return fail(fmt::format("Variable '{}' is read-only and cannot be reset at runtime", found->name));
    }
    // Raised ahead of the set, and also when the variable already holds its default.
    RuntimeEventBuilder reset(RuntimeEventType::variable_reset, event_source(source), RuntimeEventResult::success);
    reset.variable_id(id);
    emit_runtime_event(std::move(reset));
    // Copied: the set below may re-enter GO, which may change the store.
    const RuntimeVariableValue default_value = found->default_value;
    // Emit is off because the reset event above already announces the change.
    return set_runtime_variable_value_internal(id, default_value, source, false, false);
}

// Announces the whole batch with a single event, raised even if there turns out to be nothing to
// reset, then sets the variables one by one without events of their own.
void Engine::reset_all_runtime_variables_to_default(VariableChangeSource source) {
    emit_runtime_event(
        RuntimeEventBuilder(RuntimeEventType::variables_reset, event_source(source), RuntimeEventResult::success));
    // Ids first: each set re-checks condition waits and may GO cues.
    std::vector<RuntimeVariableId> ids;
    ids.reserve(runtime().variables().size());
    for (const auto& [id, variable] : runtime().variables()) {
        // Left out here because the set below does not bypass the read-only check and would refuse
        // them.
        if (!variable.read_only) ids.push_back(id);
    }
    // The result of each set is dropped, so one refusal does not keep the remaining variables from
    // being reset.
    for (const auto& id : ids) {
        const RuntimeVariable* found = runtime().find_variable(id);
        // A cue started by an earlier set may have removed this variable since the ids were
        // gathered.
        if (!found) continue;
        const RuntimeVariableValue default_value = found->default_value;
        (void)set_runtime_variable_value_internal(id, default_value, source, false, false);
    }
}

// Works out the next value from the action and the current value, then hands it to the common set
// with events on. Nothing is stored until that last call, so an action that does not fit the type
// leaves the variable as it was.
Result<void> Engine::apply_runtime_variable_action_internal(const RuntimeVariableId& id, const VariableAction& action,
                                                            VariableChangeSource source) {
    const RuntimeVariable* found = runtime().find_variable(id);
    if (!found) return fail(not_found(id));
    const RuntimeVariable& variable = *found;
    // The set checks this as well; testing it here makes the read-only refusal win over a
    // complaint about the action's type.
    if (variable.read_only) return fail(read_only_refusal(variable));

    Result<RuntimeVariableValue> next = std::visit(
        [&](const auto& a) -> Result<RuntimeVariableValue> {
            using A = std::remove_cvref_t<decltype(a)>;
            const VariableKind kind = variable.type.kind();
            if constexpr (std::is_same_v<A, VariableAction::Set>) {
                // Just the kind is compared. Declared enumeration texts and number bounds are left
                // to the store.
                if (a.value.kind() == kind) return a.value;
                const std::string_view name = variables::kind_name(kind);
                const std::string_view article = kind == VariableKind::enumeration ? "an" : "a";
                return fail(fmt::format("Set value must be {} for {} {} variable", name, article, name));
            } else if constexpr (std::is_same_v<A, VariableAction::Toggle>) {
                if (kind != VariableKind::boolean) return fail(action_refusal(variable));
                const auto current = variable.runtime_value.as_boolean();
                // True becomes false and false becomes true; a runtime value that yields no
                // boolean becomes true.
                return RuntimeVariableValue::boolean(current ? !*current : true);
            } else {
                if (kind != VariableKind::number) return fail(action_refusal(variable));
                // A runtime value that yields no number counts as 0, so the delta still has a
                // starting point.
                const double current = variable.runtime_value.as_number().value_or(0.0);
                if constexpr (std::is_same_v<A, VariableAction::Increment>) {
                    // The sum is not limited here. With a maximum of 100, 95 plus 10 gives 105,
                    // which the store brings back to 100.
                    return RuntimeVariableValue::number(current + a.delta);
                } else {
                    // A negative delta works in both directions: taking away -5 adds 5.
                    return RuntimeVariableValue::number(current - a.delta);
                }
            }
        },
        action.action);
    if (!next) return fail(std::move(next.error()));
    return set_runtime_variable_value_internal(id, *next, source, true, false);
}

// Puts back the variables whose reset policy answers to the event. They are picked first and set
// afterwards, because a set can start cues that change the table being walked.
void Engine::reset_variables_for_event(bool on_stop, bool on_panic) {
    using variables::VariableResetPolicy;
    // A PANIC alone selects the panic and stop_or_panic policies and leaves the stop ones; a STOP
    // alone does the reverse. Other policies are not reset here.
    const auto ordered = [&](VariableResetPolicy policy) {
        if (policy == VariableResetPolicy::stop_or_panic) return on_stop || on_panic;
        if (policy == VariableResetPolicy::stop) return on_stop;
        if (policy == VariableResetPolicy::panic) return on_panic;
        return false;
    };
    std::vector<RuntimeVariableId> ids;
    for (const auto& [id, variable] : runtime().variables()) {
        // Variables already at their default are passed over, which spares a set and a fresh look
        // at the waiting cues for each.
        if (ordered(variable.reset_policy) && variable.runtime_value != variable.default_value) ids.push_back(id);
    }
    // These sets bypass the read-only check, unlike the resets above, so a read-only variable with
    // a matching policy goes back to its default too. They raise no change event.
    for (const auto& id : ids) {
        const RuntimeVariable* found = runtime().find_variable(id);
        if (!found) continue;
        const RuntimeVariableValue default_value = found->default_value;
        (void)set_runtime_variable_value_internal(id, default_value, VariableChangeSource::reset, false, true);
    }
}

// ---- The change log ---------------------------------------------------------

void Engine::record_variable_audit_entry(const RuntimeVariableId& id, std::optional<RuntimeVariableValue> old_value,
                                         RuntimeVariableValue new_value, VariableChangeSource source) {
    variables::VariableAuditEntry entry;
    // The same engine clock that list_runtime_variables reads, so the two times can be compared.
    entry.timestamp_ms = engine_now_ms();
    entry.variable_id = id;
    entry.old_value = std::move(old_value);
    entry.new_value = std::move(new_value);
    entry.source = source;
    runtime().log_variable_change(std::move(entry));
}

std::vector<variables::VariableAuditEntry> Engine::get_variable_audit_log() const {
    // A copy, which stays as it is while the log goes on growing.
    return runtime().variable_changes().to_vector();
}

}  // namespace tiberlin::core
