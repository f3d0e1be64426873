/*
 * Finds faults in a project's runtime variables and in the cue conditions, runtime actions and
 * jumps that use them, appending each finding to the caller's result. The entry point at the end
 * indexes the variables by id, then walks the cues once, handing that index and a shared set of
 * referenced ids to the helpers above. The helpers for conditions and actions fill the set as they
 * go, so the pass for unused variables has to come last. Circular jumps need the edges of the
 * whole cue list and are looked for after the walk.
 */
#include "preflight/variable_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cue/records.hpp"
#include "json/error.hpp"
#include "preflight/cue_lookup.hpp"
#include "variables/actions.hpp"
#include "variables/conditions.hpp"
#include "variables/validation.hpp"
#include "variables/variable.hpp"

namespace tiberlin::preflight {

namespace {

using variables::RuntimeAction;
using variables::RuntimeVariable;
using variables::VariableKind;

using VariableIndex = std::unordered_map<std::string_view, const RuntimeVariable*>;

// Compares exactly, so case and spaces count. A type without a list of enum values declares
// nothing and answers false.
bool declares(const RuntimeVariable& variable, std::string_view value) {
    const std::vector<std::string>* values = variable.type.enum_values();
    return values && std::find(values->begin(), values->end(), value) != values->end();
}

// ["low", "high"]
std::string declared_values_text(const RuntimeVariable& variable) {
    // A variable without declared values gives "[]".
    std::string out = "[";
    if (const std::vector<std::string>* values = variable.type.enum_values()) {
        for (std::size_t i = 0; i < values->size(); ++i) {
            if (i) out += ", ";
            out += json::debug_quoted((*values)[i]);
        }
    }
    out += "]";
    return out;
}

// Equality operators are left out because they suit every kind of variable; the four here need a
// number.
bool ordering(variables::ComparisonOperator op) {
    using variables::ComparisonOperator;
    return op == ComparisonOperator::gt || op == ComparisonOperator::gte || op == ComparisonOperator::lt ||
           op == ComparisonOperator::lte;
}

// The value suits the variable's type (for an enum: a declared value).
bool value_suits(const RuntimeVariable& variable, const variables::RuntimeVariableValue& value) {
    // The kinds must match first; only then can an enum value be looked up among the variable's
    // own declared values.
    if (variable.type.kind() != value.kind()) return false;
    if (const std::string* text = value.as_enum()) return declares(variable, *text);
    return true;
}

// The operator and value checks are independent, so one comparison can yield several errors. For
// an enum declared as low and high, the comparison "> mid" gives three: the ordering operator, the
// value that does not suit, and the undeclared value.
void check_condition(const cue::Cue& cue, const variables::CueCondition& condition, const VariableIndex& index,
                     std::unordered_set<std::string_view>& referenced, PreflightResult& out) {
    for (const variables::AtomicCondition& atomic : condition.conditions) {
        // Recorded before the lookup. An id with no variable behind it does no harm in the set,
        // which is later asked only about variables that exist.
        referenced.insert(atomic.variable_id);
        auto found = index.find(atomic.variable_id);
        if (found == index.end()) {
            out.add_error(cue.id.text, "variable.condition_missing_reference", "Condition references missing variable",
                          fmt::format("Cue '{}' condition references variable '{}' which does not exist in this "
                                      "project.",
                                      cue.name, atomic.variable_id));
            // Without the variable there is no type to check the operator or value against, but
            // the remaining comparisons still get their turn.
            continue;
        }
        const RuntimeVariable& variable = *found->second;
        const std::string_view type_label = variable.type.type_name();
        if (variable.type.kind() != VariableKind::number && ordering(atomic.operator_)) {
            out.add_error(cue.id.text, "variable.condition_invalid_operator",
                          "Condition operator is invalid for variable type",
                          fmt::format("Cue '{}' uses operator {} on {} variable '{}' which is not supported.", cue.name,
                                      json::debug_name(atomic.operator_), type_label, variable.name));
        }
        if (!value_suits(variable, atomic.value)) {
            out.add_error(cue.id.text, "variable.condition_type_mismatch", "Condition value type does not match variable",
                          fmt::format("Cue '{}' compares {} variable '{}' to a {} value.", cue.name, type_label,
                                      variable.name, atomic.value.display_string()));
        }
        const std::string* enum_text = atomic.value.as_enum();
        // Adds the list of allowed values to the report when the kinds agree and only the text is
        // undeclared. An enum value set against a variable of another kind stops at the mismatch
        // above.
        if (variable.type.kind() == VariableKind::enumeration && enum_text && !declares(variable, *enum_text)) {
            out.add_error(cue.id.text, "variable.condition_invalid_enum_value", "Condition uses invalid enum value",
                          fmt::format("Cue '{}' compares variable '{}' to '{}' which is not one of the declared "
                                      "values {}.",
                                      cue.name, variable.name, *enum_text, declared_values_text(variable)));
        }
    }
}

// Whether the action may change a variable of its type.
bool action_suits(const RuntimeAction& action, const RuntimeVariable& variable) {
    using A = RuntimeAction;
    // A reset carries no value that could clash with the type, so it suits each kind and is
    // settled before the switch.
    if (std::holds_alternative<A::ResetVariable>(action.action)) return true;
    switch (variable.type.kind()) {
        case VariableKind::boolean:
            return std::holds_alternative<A::BooleanSetTrue>(action.action) ||
                   std::holds_alternative<A::BooleanSetFalse>(action.action) ||
                   std::holds_alternative<A::BooleanToggle>(action.action);
        case VariableKind::number:
            return std::holds_alternative<A::NumberSet>(action.action) ||
                   std::holds_alternative<A::NumberIncrement>(action.action) ||
                   std::holds_alternative<A::NumberDecrement>(action.action);
        case VariableKind::string:
            return std::holds_alternative<A::StringSet>(action.action);
        case VariableKind::enumeration: {
            const auto* set = std::get_if<A::EnumSet>(&action.action);
            // Being an enum set is not enough: with low and high declared, setting "mid" is as
            // unsuitable as a number action.
            return set && declares(variable, set->value);
        }
    }
    return false;
}

// Reports at most one error for each action: either the variable is missing or the action does not
// suit it. An action on a declared variable counts as a use even when it does not suit.
void check_actions(const cue::Cue& cue, const VariableIndex& index, std::unordered_set<std::string_view>& referenced,
                   PreflightResult& out) {
    for (const RuntimeAction& action : cue.runtime_actions) {
        const variables::RuntimeVariableId* variable_id = action.variable_id();
        // An action that names no variable has nothing to check here.
        if (!variable_id) continue;
        referenced.insert(*variable_id);
        auto found = index.find(*variable_id);
        if (found == index.end()) {
            out.add_error(cue.id.text, "variable.runtime_action_missing_reference",
                          "Runtime action references missing variable",
                          fmt::format("Cue '{}' runtime action '{}' references variable '{}' which does not exist in "
                                      "this project.",
                                      cue.name, action.label(), *variable_id));
        } else if (!action_suits(action, *found->second)) {
            out.add_error(cue.id.text, "variable.runtime_action_type_mismatch",
                          "Runtime action is incompatible with variable type",
                          fmt::format("Cue '{}' runtime action '{}' is not valid for {} variable '{}'.", cue.name,
                                      action.label(), found->second->type.type_name(), found->second->name));
        }
    }
}

// The cue a jump_to_cue or jump_to_marker points at; null for other flow.
const cue::CueId* jump_target(const cue::Cue& cue) {
    if (!cue.flow_control) return nullptr;
    return cue.flow_control->target_cue_id();
}

// Reports at most one error per cue, since each test relies on the one before: the target is
// another cue, it exists, and it has the marker.
void check_flow(const cue::Cue& cue, const CueLookup& cues, PreflightResult& out) {
    const cue::CueId* target = jump_target(cue);
    if (!target) return;
    // Tested before the lookup, because a cue's own id would be found and pass as a good target. A
    // jump to a marker on the same cue also ends here, whatever the marker.
    if (*target == cue.id) {
        out.add_error(cue.id.text, "flow.jump_target_self", "Cue jumps to itself",
                      fmt::format("Cue '{}' has a flow-control jump that targets itself. Self-jumps are blocked at "
                                  "runtime.",
                                  cue.name));
        return;
    }
    const cue::Cue* target_cue = cues.first(target->text);
    if (!target_cue) {
        out.add_error(cue.id.text, "flow.jump_target_missing", "Jump target cue not found",
                      fmt::format("Cue '{}' jumps to cue '{}', which does not exist in this project.", cue.name,
                                  target->text));
        return;
    }
    // A target was returned, so the cue has flow control and the dereference holds. A plain jump
    // to a cue has no marker to look for.
    const auto* to_marker = std::get_if<cue::FlowControl::JumpToMarker>(&cue.flow_control->action);
    if (!to_marker) return;
    const bool found = std::any_of(target_cue->markers.begin(), target_cue->markers.end(),
                                   [&](const cue::TimelineMarker& m) { return m.id == to_marker->marker_id; });
    if (!found) {
        out.add_error(cue.id.text, "flow.jump_marker_missing", "Jump target marker not found",
                      fmt::format("Cue '{}' jumps to marker '{}' on cue '{}', but that marker does not exist.",
                                  cue.name, to_marker->marker_id, target_cue->name));
    }
}

void check_circular_jumps(const CueLookup& cues, PreflightResult& out) {
    // Each cue's one edge, to an existing cue other than itself; of two cues
    // with one id, the later one's edge counts.
    std::unordered_map<std::string_view, std::string_view> graph;
    for (const cue::Cue& cue : cues.cues()) {
        const cue::CueId* target = jump_target(cue);
        // Self-jumps and missing targets already have their own errors from the flow check;
        // leaving them out keeps them from being reported again as a cycle. The map holds views
        // into the cues, which must outlive it.
        if (target && *target != cue.id && cues.contains(target->text)) graph[cue.id.text] = target->text;
    }
    if (graph.empty()) return;
    // Follows one edge; no value means the chain ends at this cue. With A to B and B to A, the
    // walk from A comes back to A, while A to B alone stops at B.
    auto next = [&graph](std::string_view id) -> std::optional<std::string_view> {
        auto it = graph.find(id);
        if (it == graph.end()) return std::nullopt;
        return it->second;
    };
    const std::optional<std::string_view> start = first_cycle_start(cues.ids(), next, cues.ids().size());
    if (!start) return;
    // The start is one of the lookup's own ids, so a cue is there to dereference.
    const cue::Cue& cue = *cues.first(*start);
    out.add_error(cue.id.text, "flow.circular_jump", "Circular jump chain detected",
                  fmt::format("Cue '{}' participates in a circular jump chain. Loop protection will block this at "
                              "runtime.",
                              cue.name));
}

}  // namespace

void check_runtime_variable_issues(const CueLookup& cues, std::span<const RuntimeVariable> variables,
                                   PreflightResult& out) {
    // Variables: duplicate names against the first of each name, then values.
    std::unordered_map<std::string, std::string_view> first_by_name;
    // Keys and pointers refer to the caller's variables without copying them, so the span must
    // stay unchanged during the call.
    VariableIndex index;
    for (const RuntimeVariable& variable : variables) {
        // The name is compared through its key, not as typed. A second emplace leaves the first
        // entry in place, so a third variable of the same name is also reported against the first.
        auto [named, fresh] = first_by_name.emplace(variables::variable_name_key(variable.name), variable.id);
        if (!fresh) {
            out.add_error(std::nullopt, "variable.duplicate_name", "Duplicate variable name",
                          fmt::format("Variables '{}' and '{}' share the same name '{}'", named->second, variable.id,
                                      variable.name));
        }
        if (auto valid = variable.validate_values(); !valid) {
            out.add_error(std::nullopt, "variable.invalid_value", "Variable value is invalid", std::move(valid.error()));
        }
        // Variables with faults are indexed too, so that conditions using them are not reported as
        // naming a missing variable. If two share an id, the later one is the one checked against.
        index[variable.id] = &variable;
    }

    // Filled from conditions and actions alike, with views into the cues' own ids.
    std::unordered_set<std::string_view> referenced;
    for (const cue::Cue& cue : cues.cues()) {
        // The three conditions are optional: one dereference asks whether it is set, the second
        // reaches it.
        for (const auto* condition : {&cue.start_condition, &cue.continue_condition, &cue.wait_until_condition}) {
            if (*condition) check_condition(cue, **condition, index, referenced, out);
        }
        // OR needs at least one comparison that holds, and an empty list has none. An empty list
        // joined by AND is not reported.
        if (cue.wait_until_condition && cue.wait_until_condition->operator_ == variables::LogicalOperator::or_ &&
            cue.wait_until_condition->conditions.empty()) {
            out.add_warning(cue.id.text, "flow.wait_until_impossible", "Wait-until condition can never be satisfied",
                            fmt::format("Cue '{}' has a wait-until condition with no comparisons joined by OR. The "
                                        "cue will wait forever.",
                                        cue.name));
        }
        check_actions(cue, index, referenced, out);
        check_flow(cue, cues, out);
    }

    check_circular_jumps(cues, out);

    // Asked by id, so a variable used by several cues or only by an action is not reported.
    for (const RuntimeVariable& variable : variables) {
        if (!referenced.contains(variable.id)) {
            out.add_warning(std::nullopt, "variable.unused", "Variable is not used",
                            fmt::format("Variable '{}' is not referenced by any cue condition.", variable.name));
        }
    }
}

}  // namespace tiberlin::preflight
