/*
 * Empties the run's three logs and rebuilds the variable table from a list: the old table is
 * cleared, then the variables are filed in list order, ephemeral ones first put back to their
 * default if asked.
 */
#include <utility>
#include <vector>

#include "core/engine/runtime/runtime_records.hpp"

namespace tiberlin::core {

void RuntimeRecords::clear_logs() {
    variable_audit_log.clear();
    runtime_action_audit_log.clear();
    flow_decision_log.clear();
}

void RuntimeRecords::replace_variables(std::vector<variables::RuntimeVariable> variables,
                                       bool reset_ephemeral_values) {
    runtime_variables.clear();
    for (auto& v : variables) {
        if (reset_ephemeral_values && v.persistence_policy == variables::VariablePersistencePolicy::ephemeral) {
            v.runtime_value = v.default_value;
        }
        // Copied before the variable is moved, as the move may empty its own id.
        variables::RuntimeVariableId id = v.id;
        runtime_variables.insert_or_assign(std::move(id), std::move(v));
    }
}

}  // namespace tiberlin::core
