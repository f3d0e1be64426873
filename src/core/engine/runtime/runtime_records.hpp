#pragma once
// What the show did and holds at run time apart from its cues: runtime
// variable values, their logs, the runtime event bus with the command
// context it stamps, and trigger learning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime_events/runtime_event_bus.hpp"
#include "triggers/trigger_input_learn_state.hpp"
#include "variables/logs.hpp"
#include "variables/state.hpp"
#include "variables/table.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core {

struct RuntimeRecords {
    // The variable, runtime-action and flow-decision logs of the old show.
    void clear_logs();
    // The variable table rebuilt from a show's list (a later duplicate id
    // replaces an earlier one); ephemeral variables start at their default
    // when asked.
    void replace_variables(std::vector<variables::RuntimeVariable> variables, bool reset_ephemeral_values);

    // The identity of this run; runtime event and command ids start with it.
    std::string session_id;

    variables::VariableTable runtime_variables;  // in definition order
    variables::VariableAuditLog variable_audit_log;
    variables::RuntimeActionAuditLog runtime_action_audit_log;
    variables::FlowDecisionLog flow_decision_log;

    runtime_events::RuntimeEventBus runtime_events;
    std::optional<std::string> current_correlation_id;  // kept until the next command
    std::optional<std::string> current_command_id;      // kept until the next command
    std::uint64_t engine_tick_counter = 0;              // runtime events raised so far

    triggers::TriggerInputLearnState learn_state;
};

}  // namespace tiberlin::core
