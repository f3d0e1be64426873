// The variable family: the show's runtime variables (definitions, runtime
// values, actions), the variable and runtime-action logs and the
// flow-decision log. Each method reads its parameters and calls one engine
// operation.

#include <optional>

#include "core/engine/engine.hpp"
#include "core/engine/show/variable_edits.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "variables/actions.hpp"
#include "variables/logs.hpp"
#include "variables/state.hpp"
#include "variables/variable.hpp"

namespace tiberlin::ipc::server {

namespace {

using variables::VariableChangeSource;

// Falls back to operator_ both when `source` is absent and when its text is none of the
// enumeration's spellings, so a mistyped source never fails a request; the change is then recorded
// under that default.
VariableChangeSource source_of(const Params& params) {
    return params.spelling<VariableChangeSource>("source").value_or(VariableChangeSource::operator_);
}

// A bound of variable.update: null removes it, a number sets it, anything
// else keeps it.
std::optional<std::optional<double>> bound_edit(const Params& params, std::string_view name) {
    // The two optional layers carry three answers: an empty outer one means keep, a set outer one
    // with an empty inner means remove, and both set means a new bound. For `min_value`, null
    // gives remove, 5 gives a bound of 5.0, and the text "5" or no member at all gives keep. The
    // null test has to come before real(), which gives nothing for a null and would make it look
    // like keep.
    const json::Value* v = params.get(name);
    if (!v) return std::nullopt;
    if (v->is_null()) return std::optional<double>{};
    if (auto number = params.real(name)) return number;
    return std::nullopt;
}

// Only name, type and default_value are required. The optional members never fail the request: one
// that is absent or does not read takes its fallback, which is persist, manual and not read-only,
// or stays empty for the description and the bounds.
Outcome variable_create(MethodCall& call) {
    const Params& params = call.params();
    auto name = params.text("name");
    auto type = params.readable<variables::RuntimeVariableType>("type");
    auto default_value = params.readable<variables::RuntimeVariableValue>("default_value");
    // One test covers all three before anything is moved out of them, so the dereferences below
    // always have a value. The text does not tell which of the three was at fault.
    if (!name || !type || !default_value) {
        return Outcome::invalid_params("Missing or invalid name, type, or default_value");
    }
    core::RuntimeVariableDefinition definition;
    definition.name = std::move(*name);
    definition.type = std::move(*type);
    definition.default_value = std::move(*default_value);
    definition.description = params.text("description");
    definition.persistence_policy = params.spelling<variables::VariablePersistencePolicy>("persistence_policy")
                                        .value_or(variables::VariablePersistencePolicy::persist);
    definition.reset_policy = params.spelling<variables::VariableResetPolicy>("reset_policy")
                                  .value_or(variables::VariableResetPolicy::manual);
    definition.read_only = params.boolean("read_only").value_or(false);
    // A null bound reads the same as an absent one here, since a new definition has no earlier
    // bound to remove; that is why plain real() is enough and bound_edit is left to
    // variable_update.
    definition.min_value = params.real("min_value");
    definition.max_value = params.real("max_value");
    return Outcome::from(call.engine().create_runtime_variable_with_options(definition), as_json);
}

// Builds a partial edit in which only the id is required. No member gets a fallback through
// value_or as in variable_create: a filled-in default could not be told from a value the caller
// sent. A request with just `id` and `name` therefore leaves every other field of the edit empty.
Outcome variable_update(MethodCall& call) {
    const Params& params = call.params();
    auto id = params.text("id");
    if (!id) return Outcome::invalid_params("Missing id");
    core::RuntimeVariableEdit edit;
    edit.name = params.text("name");
    edit.description = params.text("description");
    edit.type = params.readable<variables::RuntimeVariableType>("type");
    edit.default_value = params.readable<variables::RuntimeVariableValue>("default_value");
    // A spelling that is not known leaves the field empty, the same as leaving the member out, and
    // the request still goes through to the engine.
    edit.persistence_policy = params.spelling<variables::VariablePersistencePolicy>("persistence_policy");
    edit.reset_policy = params.spelling<variables::VariableResetPolicy>("reset_policy");
    edit.read_only = params.boolean("read_only");
    edit.min_value = bound_edit(params, "min_value");
    edit.max_value = bound_edit(params, "max_value");
    return Outcome::from(call.engine().update_runtime_variable_with_options(*id, edit), as_json);
}

// The id is checked before the value, so a request lacking both is answered with "Missing id". The
// source cannot fail, which is why it may be read between the two checks.
Outcome set_runtime_value(MethodCall& call) {
    const Params& params = call.params();
    auto id = params.text("id");
    if (!id) return Outcome::invalid_params("Missing id");
    const VariableChangeSource source = source_of(params);
    auto value = params.readable<variables::RuntimeVariableValue>("value");
    if (!value) return Outcome::invalid_params("Missing or invalid value");
    return Outcome::from(call.engine().set_runtime_variable_value_internal(*id, *value, source, true, false));
}

Outcome reset_to_default(MethodCall& call) {
    auto id = call.params().text("id");
    if (!id) return Outcome::invalid_params("Missing id");
    return Outcome::from(call.engine().reset_runtime_variable_to_default(*id, source_of(call.params())));
}

// Takes no id and has no parameter that can be refused: even empty params reach the engine, with
// operator_ as the source, and the reply is a plain null.
Outcome reset_all_to_default(MethodCall& call) {
    call.engine().reset_all_runtime_variables_to_default(source_of(call.params()));
    return Outcome::null();
}

// Follows the steps of set_runtime_value, but the payload is an action read by its own JSON
// reader; one that does not read is refused here and the engine is not called.
Outcome apply_action(MethodCall& call) {
    const Params& params = call.params();
    auto id = params.text("id");
    if (!id) return Outcome::invalid_params("Missing id");
    const VariableChangeSource source = source_of(params);
    auto action = params.readable<variables::VariableAction>("action");
    if (!action) return Outcome::invalid_params("Missing or invalid action");
    return Outcome::from(call.engine().apply_runtime_variable_action_internal(*id, *action, source));
}

// The three methods that change definitions (create, update, delete) carry Gate::show_lock;
// reading, setting and resetting runtime values, applying actions and the logs are Gate::open.
// Rows that need no parameter handling of their own name an engine member function through
// engine_answers or engine_does_to instead of a handler above.
constexpr Method kVariableMethods[] = {
    {"flow_decision.get_log", Gate::open, kUncorrelated, engine_answers<&core::Engine::get_flow_decision_log>},
    {"runtime_action.get_audit_log", Gate::open, kUncorrelated,
     engine_answers<&core::Engine::get_runtime_action_audit_log>},
    {"variable.apply_action", Gate::open, kUncorrelated, apply_action},
    {"variable.create", Gate::show_lock, kUncorrelated, variable_create},
    {"variable.delete", Gate::show_lock, kUncorrelated, engine_does_to<&core::Engine::delete_runtime_variable>},
    {"variable.get_audit_log", Gate::open, kUncorrelated, engine_answers<&core::Engine::get_variable_audit_log>},
    {"variable.list", Gate::open, kUncorrelated, engine_answers<&core::Engine::list_runtime_variables>},
    {"variable.reset_all_to_default", Gate::open, kUncorrelated, reset_all_to_default},
    {"variable.reset_to_default", Gate::open, kUncorrelated, reset_to_default},
    {"variable.set_runtime_value", Gate::open, kUncorrelated, set_runtime_value},
    {"variable.update", Gate::show_lock, kUncorrelated, variable_update},
};

}  // namespace

// The table has static storage duration, so a family that refers to its rows stays valid for the
// whole run.
MethodFamily variable_methods() { return kVariableMethods; }

}  // namespace tiberlin::ipc::server
