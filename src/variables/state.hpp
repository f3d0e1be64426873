#pragma once
// What the engine publishes about its variables: each variable with the facts
// of its last change, and the variable audit log. Written only, never read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    bool operator==(const VariableAuditEntry&) const = default;
};

using VariableAuditLog = BoundedLog<VariableAuditEntry>;

struct RuntimeVariableState {
    RuntimeVariable variable;
    std::uint64_t last_changed_at_ms = 0;
    VariableChangeSource last_change_source = VariableChangeSource::operator_;
    bool is_at_default = false;
    bool operator==(const RuntimeVariableState&) const = default;
};

// The state of `variable`: the time and source of its newest entry in
// `audit_log`, or `now_ms` and "operator" when the log holds none for it.
RuntimeVariableState make_variable_state(const RuntimeVariable& variable, const VariableAuditLog& audit_log,
                                         std::uint64_t now_ms);

}  // namespace tiberlin::variables

namespace tiberlin::json {

template <>
struct Describe<variables::VariableChangeSource> {
    static constexpr std::string_view name = "VariableChangeSource";
    static constexpr std::array<std::string_view, 5> spellings{"operator", "cue", "trigger", "recovery", "reset"};
};
template <>
struct Describe<variables::VariableAuditEntry> {
    using E = variables::VariableAuditEntry;
    static constexpr std::string_view name = "VariableAuditEntry";
    template <class = void>
    static auto members() {
        return json::members(member("timestamp_ms", &E::timestamp_ms), member("variable_id", &E::variable_id),
                             member("old_value", &E::old_value), member("new_value", &E::new_value),
                             member("source", &E::source), member("cue_id", &E::cue_id).omit_when_none(),
                             member("action", &E::action).omit_when_none(),
                             member("result", &E::result).omit_when_none());
    }
};
template <>
struct Describe<variables::RuntimeVariableState> {
    using S = variables::RuntimeVariableState;
    static constexpr std::string_view name = "RuntimeVariableState";
    template <class = void>
    static auto members() {
        return json::members(flatten(&S::variable), member("last_changed_at_ms", &S::last_changed_at_ms),
                             member("last_change_source", &S::last_change_source),
                             member("is_at_default", &S::is_at_default));
    }
};

}  // namespace tiberlin::json

// Compiled once, in state.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::VariableAuditEntry)
TIBERLIN_JSON_WRITER_COMPILED_APART(tiberlin::variables::RuntimeVariableState)
