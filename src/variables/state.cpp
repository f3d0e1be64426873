#include "variables/state.hpp"

namespace tiberlin::variables {

RuntimeVariableState make_variable_state(const RuntimeVariable& variable, const VariableAuditLog& audit_log,
                                         std::uint64_t now_ms) {
    RuntimeVariableState state{variable, now_ms, VariableChangeSource::operator_,
                               variable.runtime_value == variable.default_value};
    for (auto it = audit_log.rbegin(); it != audit_log.rend(); ++it) {
        if (it->variable_id != variable.id) continue;
        state.last_changed_at_ms = it->timestamp_ms;
        state.last_change_source = it->source;
        break;
    }
    return state;
}

}  // namespace tiberlin::variables

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::variables::VariableAuditEntry)
TIBERLIN_JSON_INSTANTIATE_WRITER(tiberlin::variables::RuntimeVariableState)
