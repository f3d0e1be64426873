// The operator's log of applied runtime actions: the newest entries, each
// with the action's label and the value its variable actually holds.

#include "core/engine/engine.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "variables/actions.hpp"
#include "variables/logs.hpp"
#include "variables/state.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core {

void Engine::record_runtime_action_audit(const std::string& cue_id, const variables::RuntimeAction& action,
                                         std::optional<variables::RuntimeVariableId> variable_id,
                                         std::optional<variables::RuntimeVariableValue> old_value,
                                         std::optional<variables::RuntimeVariableValue> new_value) {
    variables::RuntimeActionAuditEntry entry;
    entry.timestamp_ms = engine_now_ms();
    entry.cue_id = cue_id;
    entry.action = action.label();
    entry.variable_id = std::move(variable_id);
    entry.old_value = std::move(old_value);
    entry.new_value = std::move(new_value);
    // Only applied actions are logged, and only cues and triggers apply them.
    entry.source = variables::VariableChangeSource::cue;
    entry.result = "ok";
    runtime().log_runtime_action(std::move(entry));
}

std::vector<variables::RuntimeActionAuditEntry> Engine::get_runtime_action_audit_log() const {
    return runtime().runtime_actions().to_vector();
}

}  // namespace tiberlin::core
