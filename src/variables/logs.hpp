#pragma once
// The engine's operator logs of applied runtime actions and of flow-control
// decisions. Both are written only (state snapshot, JSON-RPC results).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"
#include "variables/bounded_log.hpp"
#include "variables/state.hpp"
#include "variables/variable.hpp"

namespace tiberlin::variables {

struct RuntimeActionAuditEntry {
    std::uint64_t timestamp_ms = 0;                // whole milliseconds since the engine was created
    std::string cue_id;                            // or "trigger:" and the mapping id
    std::string action;                            // RuntimeAction::label
    std::optional<RuntimeVariableId> variable_id;  // none for the reset-all actions
    std::optional<RuntimeVariableValue> old_value;
    // The value actually stored, after clamping to the variable's bounds, so
    // the log never reports a value the variable does not hold.
    std::optional<RuntimeVariableValue> new_value;
    VariableChangeSource source = VariableChangeSource::cue;
    std::string result = "ok";
};

struct FlowDecisionEntry {
    std::uint64_t timestamp_ms = 0;
    std::string cue_id;    // or "trigger:" and the mapping id
    std::string decision;  // FlowControl::label
    std::optional<std::string> target;
    std::string result = "ok";
};

using RuntimeActionAuditLog = BoundedLog<RuntimeActionAuditEntry>;
using FlowDecisionLog = BoundedLog<FlowDecisionEntry>;

// The result texts of flow decisions.
namespace flow_result {
inline constexpr std::string_view ok = "ok";
inline constexpr std::string_view no_parent_group = "no parent group";
inline constexpr std::string_view ignored_external_only = "ignored: external-trigger only";
inline constexpr std::string_view target_not_found = "blocked: target not found";
inline constexpr std::string_view self_jump = "blocked: self-jump";
inline constexpr std::string_view circular_jump = "blocked: circular jump";
inline constexpr std::string_view depth_limit = "blocked: depth limit";
}  // namespace flow_result

}  // namespace tiberlin::variables

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(variables::RuntimeActionAuditEntry, "RuntimeActionAuditEntry",
                       member("timestamp_ms", &T::timestamp_ms),
                       member("cue_id", &T::cue_id),
                       member("action", &T::action),
                       member("variable_id", &T::variable_id).omit_when_none(),
                       member("old_value", &T::old_value).omit_when_none(),
                       member("new_value", &T::new_value).omit_when_none(),
                       member("source", &T::source),
                       member("result", &T::result));

TIBERLIN_JSON_DESCRIBE(variables::FlowDecisionEntry, "FlowDecisionEntry",
                       member("timestamp_ms", &T::timestamp_ms),
                       member("cue_id", &T::cue_id),
                       member("decision", &T::decision),
                       member("target", &T::target).omit_when_none(),
                       member("result", &T::result));

}  // namespace tiberlin::json

// Compiled once, in logs.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeActionAuditEntry)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::FlowDecisionEntry)
