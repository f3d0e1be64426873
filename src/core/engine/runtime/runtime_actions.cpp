// A cue's runtime actions: each is first checked against the current
// variables (nothing changes), and only when every action of the cue passed
// are they written, in list order, each with its runtime event and its
// record in the runtime-action log. Each write, as every runtime change of a
// variable, then lets go the cues whose condition now holds.

#include <fmt/format.h>

#include "core/engine/engine.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "cue/types/cue.hpp"
#include "util/result.hpp"
#include "variables/actions.hpp"
#include "variables/state.hpp"
#include "variables/validation.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core {

namespace {

using variables::RuntimeAction;
using variables::RuntimeVariable;
using variables::RuntimeVariableValue;
using variables::VariableKind;

// Succeeds when the variable's declared type is of the wanted kind; otherwise the error names the
// action, the wanted kind, the variable and its actual type.
Result<void> requires_kind(const RuntimeAction& action, const RuntimeVariable& variable, VariableKind kind) {
    if (variable.type.kind() == kind) return {};
    const std::string_view article = kind == VariableKind::enumeration ? "an" : "a";
    return fail(fmt::format("Action {} requires {} {} variable, but '{}' is {}", action.label(), article,
                            variables::kind_name(kind), variable.name, variable.type.type_name()));
}

}  // namespace

// Works out the value an action would write, without writing it. An empty optional is a success
// that carries no value, while a failure means the action cannot be applied. The result goes to
// commit_runtime_action, which does the storing.
Result<std::optional<RuntimeVariableValue>> Engine::validate_runtime_action(const RuntimeAction& action) const {
    const RuntimeVariable* variable = nullptr;
    // An action without a variable id leaves the pointer null. The branches below that dereference
    // it rely on their kinds always giving an id.
    if (const auto* id = action.variable_id()) {
        variable = runtime().find_variable(*id);
        if (!variable) return fail(fmt::format("Variable '{}' not found", *id));
    }
    using Result = Result<std::optional<RuntimeVariableValue>>;
    return std::visit(
        [&](const auto& a) -> Result {
            using A = std::remove_cvref_t<decltype(a)>;
            // The branch is picked at compile time for each action kind. A kind not named in any
            // branch compiles too and lands in the last one, which yields no value.
            if constexpr (std::is_same_v<A, RuntimeAction::BooleanSetTrue> ||
                          std::is_same_v<A, RuntimeAction::BooleanSetFalse> ||
                          std::is_same_v<A, RuntimeAction::BooleanToggle>) {
                if (auto ok = requires_kind(action, *variable, VariableKind::boolean); !ok) return fail(ok.error());
                if constexpr (std::is_same_v<A, RuntimeAction::BooleanSetTrue>) {
                    return RuntimeVariableValue::boolean(true);
                } else if constexpr (std::is_same_v<A, RuntimeAction::BooleanSetFalse>) {
                    return RuntimeVariableValue::boolean(false);
                } else {
                    const auto current = variable->runtime_value.as_boolean();
                    // Toggling flips the current value; if none can be read as a boolean, the
                    // result is true.
                    return RuntimeVariableValue::boolean(current ? !*current : true);
                }
            } else if constexpr (std::is_same_v<A, RuntimeAction::NumberSet> ||
                                 std::is_same_v<A, RuntimeAction::NumberIncrement> ||
                                 std::is_same_v<A, RuntimeAction::NumberDecrement>) {
                if (auto ok = requires_kind(action, *variable, VariableKind::number); !ok) return fail(ok.error());
                // A value that cannot be read as a number counts as 0, so a decrement by 2 would
                // then give -2. Limits are not applied here: 8 with an increment of 5 gives 13,
                // and store_runtime_value decides what is storable.
                const double current = variable->runtime_value.as_number().value_or(0.0);
                if constexpr (std::is_same_v<A, RuntimeAction::NumberSet>) {
                    return RuntimeVariableValue::number(a.value);
                } else if constexpr (std::is_same_v<A, RuntimeAction::NumberIncrement>) {
                    return RuntimeVariableValue::number(current + a.delta);
                } else {
                    return RuntimeVariableValue::number(current - a.delta);
                }
            } else if constexpr (std::is_same_v<A, RuntimeAction::StringSet>) {
                if (auto ok = requires_kind(action, *variable, VariableKind::string); !ok) return fail(ok.error());
                return RuntimeVariableValue::string(a.value);
            } else if constexpr (std::is_same_v<A, RuntimeAction::EnumSet>) {
                if (auto ok = requires_kind(action, *variable, VariableKind::enumeration); !ok)
                    return fail(ok.error());
                const auto* declared = variable->type.enum_values();
                // An enum type without a list of declared values refuses every value.
                if (!declared || std::find(declared->begin(), declared->end(), a.value) == declared->end()) {
                    return fail(fmt::format("Value '{}' is not a declared value for enum variable '{}'", a.value,
                                            variable->name));
                }
                return RuntimeVariableValue::enumeration(a.value);
            } else if constexpr (std::is_same_v<A, RuntimeAction::ResetVariable>) {
                // The default is passed on unchecked; store_runtime_value tests its kind and value
                // before it is written.
                return variable->default_value;
            } else {
                return std::optional<RuntimeVariableValue>{};
            }
        },
        action.action);
}

// Writes one action that validate_runtime_action has passed. For a single variable the order is
// store, runtime event, log entry, waiting cues, synchronisation; a refusal returns before any of
// these has an effect.
Result<void> Engine::commit_runtime_action(const RuntimeAction& action,
                                           const std::optional<RuntimeVariableValue>& validated,
                                           const std::string& cue_id) {
    const auto* variable_id = action.variable_id();
    if (!variable_id) {
        // Both reset-all kinds: every variable an operator may change goes back to its default.
        std::vector<variables::RuntimeVariableId> ids;
        // The ids are collected first, so the writes start only after the walk over the variables
        // has ended. Read-only variables are left out here because store_runtime_value does not
        // test for them.
        for (const auto& [id, variable] : runtime().variables()) {
            if (!variable.read_only) ids.push_back(id);
        }
        for (const auto& id : ids) {
            // A refused default leaves that variable as it was, and the loop moves on to the next.
            RuntimeVariable& variable = *runtime().find_variable(id);
            (void)store_runtime_value(variable, variable.default_value, variables::VariableChangeSource::cue);
        }
        // The whole reset gets one entry in the action log, without variable or values; the single
        // changes are recorded by store_runtime_value.
        record_runtime_action_audit(cue_id, action, std::nullopt, std::nullopt, std::nullopt);
        // Runs after the loop, so waiting conditions are tested against the finished reset and not
        // a half-done one.
        reevaluate_condition_waiting_cues();
        sync_state();
        return {};
    }

    RuntimeVariable* found = runtime().find_variable(*variable_id);
    std::optional<RuntimeVariableValue> old_value;
    // Copied now because the store below overwrites the value in place.
    if (found) old_value = found->runtime_value;
    if (!validated) return {};
    if (!found) return fail(fmt::format("Variable '{}' not found", *variable_id));
    RuntimeVariable& variable = *found;
    if (variable.read_only) {
        return fail(fmt::format("Variable '{}' is read-only and cannot be modified at runtime", variable.name));
    }
    // What comes back is the value actually stored, which can differ from the validated one; the
    // event and the log entry both use it.
    auto stored = store_runtime_value(variable, *validated, variables::VariableChangeSource::cue);
    if (!stored) return fail(std::move(stored.error()));

    const bool reset = std::holds_alternative<RuntimeAction::ResetVariable>(action.action);
    RuntimeEventBuilder changed(reset ? RuntimeEventType::variable_reset : RuntimeEventType::variable_changed,
                                RuntimeEventSource::cue, RuntimeEventResult::success);
    // The text is built while old_value and stored are still intact, since both are moved into the
    // log entry further down.
    changed.cue_id(cue_id).variable_id(*variable_id).detail(
        fmt::format("{} -> {}", old_value ? old_value->display_string() : std::string(), stored->display_string()));
    emit_runtime_event(std::move(changed));
    // The log shows what the variable now holds, clamped, not what was asked.
    record_runtime_action_audit(cue_id, action, *variable_id, std::move(old_value), std::move(*stored));
    // Comes after the event and the log entry, so this change is on record before any waiting cue
    // is let go because of it.
    reevaluate_condition_waiting_cues();
    sync_state();
    return {};
}

// Checks a value against the variable's type, records the change and writes it, returning what was
// stored. Both the single-variable path and the reset-all path go through here. Every refusal
// returns before the audit entry and the write, so the variable keeps its old value. Strings and
// booleans need only the right kind.
Result<RuntimeVariableValue> Engine::store_runtime_value(RuntimeVariable& variable, const RuntimeVariableValue& value,
                                                         variables::VariableChangeSource source) {
    const auto refused = [&] {
        return fail(fmt::format("Value {} is not valid for {} variable '{}'", value.display_string(),
                                variable.type.type_name(), variable.name));
    };
    if (value.kind() != variable.type.kind()) return refused();
    RuntimeVariableValue stored = value;
    if (const auto number = value.as_number()) {
        // storable_number may adjust the number or refuse it, so its result is stored instead of
        // the requested value.
        auto storable = variables::storable_number(variable, *number);
        if (!storable) return fail(std::move(storable.error()));
        stored = RuntimeVariableValue::number(*storable);
    } else if (const auto* text = value.as_enum()) {
        // Tested again although validation checks EnumSet, because defaults from the reset actions
        // arrive without that check.
        const auto* declared = variable.type.enum_values();
        if (!declared || std::find(declared->begin(), declared->end(), *text) == declared->end()) return refused();
    }

    // Must come before the assignment: the audit entry takes its old value from runtime_value.
    record_variable_audit_entry(variable.id, variable.runtime_value, stored, source);
    variable.runtime_value = stored;
    return stored;
}

// Runs a cue's actions in two passes, validation and then commit. If the third of three actions
// fails validation, the first two are not written either.
Result<void> Engine::apply_runtime_actions(const cue::Cue& cue) {
    if (cue.runtime_actions.empty()) return {};
    // Kept in step with the action list: entry i belongs to action i, and an action without a
    // value still takes up a place.
    std::vector<std::optional<RuntimeVariableValue>> validated;
    validated.reserve(cue.runtime_actions.size());
    for (const auto& action : cue.runtime_actions) {
        auto result = validate_runtime_action(action);
        if (!result) return fail(std::move(result.error()));
        validated.push_back(std::move(*result));
    }
    // Each commit re-evaluates waiting cues and synchronises by itself, so later actions are
    // written after those effects. A commit that fails ends the loop and its error is returned;
    // values already written stay.
    for (std::size_t i = 0; i < cue.runtime_actions.size(); ++i) {
        if (auto committed = commit_runtime_action(cue.runtime_actions[i], validated[i], cue.id.text); !committed)
            return committed;
    }
    return {};
}

}  // namespace tiberlin::core
