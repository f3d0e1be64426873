#pragma once
// What the engine publishes about its variables: each variable with the facts
// of its last change, and the variable audit log. Written only, never read.

#include <cstdint>
#include <optional>
#include <string>

#include "json/describe.hpp"
#include "variables/bounded_log.hpp"
#include "variables/variable.hpp"

namespace tiberlin::variables {

// Who changed a variable.
enum class VariableChangeSource : std::uint8_t { operator_, cue, trigger, recovery, reset };

struct VariableAuditEntry {
    std::uint64_t timestamp_ms = 0;  // since the engine started
    RuntimeVariableId variable_id;
    std::optional<RuntimeVariableValue> old_value;  // none for the entry of a creation
    RuntimeVariableValue new_value;
    VariableChangeSource source = VariableChangeSource::operator_;
    std::optional<std::string> cue_id;
    std::optional<std::string> action;
    std::optional<std::string> result;
};

using VariableAuditLog = BoundedLog<VariableAuditEntry>;

struct RuntimeVariableState {
    RuntimeVariable variable;
    std::uint64_t last_changed_at_ms = 0;
    VariableChangeSource last_change_source = VariableChangeSource::operator_;
    bool is_at_default = false;
};

// The state of `variable`: the time and source of its newest entry in
// `audit_log`, or `now_ms` and "operator" when the log holds none for it.
RuntimeVariableState make_variable_state(const RuntimeVariable& variable, const VariableAuditLog& audit_log,
                                         std::uint64_t now_ms);

}  // namespace tiberlin::variables

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(variables::VariableChangeSource, "VariableChangeSource", "operator", "cue", "trigger",
                            "recovery", "reset");

TIBERLIN_JSON_DESCRIBE(variables::VariableAuditEntry, "VariableAuditEntry",
                       member("timestamp_ms", &T::timestamp_ms),
                       member("variable_id", &T::variable_id),
                       member("old_value", &T::old_value),
                       member("new_value", &T::new_value),
                       member("source", &T::source),
                       member("cue_id", &T::cue_id).omit_when_none(),
                       member("action", &T::action).omit_when_none(),
                       member("result", &T::result).omit_when_none());

TIBERLIN_JSON_DESCRIBE(variables::RuntimeVariableState, "RuntimeVariableState",
                       flatten(&T::variable),
                       member("last_changed_at_ms", &T::last_changed_at_ms),
                       member("last_change_source", &T::last_change_source),
                       member("is_at_default", &T::is_at_default));

}  // namespace tiberlin::json

// Compiled once, in state.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::VariableAuditEntry)
TIBERLIN_JSON_WRITER_COMPILED_APART(tiberlin::variables::RuntimeVariableState)
