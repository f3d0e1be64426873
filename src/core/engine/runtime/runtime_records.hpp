#pragma once
// What the show did and holds at run time apart from its cues: runtime
// variable values, their logs, the runtime event bus with the command
// context it stamps, and trigger learning.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime_events/runtime_event_builder.hpp"
#include "runtime_events/runtime_event_bus.hpp"
#include "triggers/trigger_input_learn_state.hpp"
#include "variables/logs.hpp"
#include "variables/state.hpp"
#include "variables/table.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core {

struct RuntimeRecordsTestView;

class RuntimeRecords {
public:
    // ---- The run ----------------------------------------------------------

    // The identity of this run; runtime event and command ids start with it.
    void begin_session(std::string session_id) { session_id_ = std::move(session_id); }
    const std::string& session_id() const { return session_id_; }

    // ---- Variables --------------------------------------------------------

    // In definition order.
    const variables::VariableTable& variables() const { return variables_; }
    // Copies, in definition order.
    std::vector<variables::RuntimeVariable> variable_list() const;
    const variables::RuntimeVariable* find_variable(const variables::RuntimeVariableId& id) const;
    variables::RuntimeVariable* find_variable(const variables::RuntimeVariableId& id);
    // A known id keeps its place and takes the new variable; a new one is
    // appended.
    void put_variable(variables::RuntimeVariable variable);
    // False when no variable has the id.
    bool remove_variable(const variables::RuntimeVariableId& id);
    // The variable table rebuilt from a show's list (a later duplicate id
    // replaces an earlier one); ephemeral variables start at their default
    // when asked.
    void replace_variables(std::vector<variables::RuntimeVariable> variables, bool reset_ephemeral_values);

    // ---- Logs -------------------------------------------------------------

    void log_variable_change(variables::VariableAuditEntry entry) { variable_audit_log_.push(std::move(entry)); }
    const variables::VariableAuditLog& variable_changes() const { return variable_audit_log_; }
    void log_runtime_action(variables::RuntimeActionAuditEntry entry) {
        runtime_action_audit_log_.push(std::move(entry));
    }
    const variables::RuntimeActionAuditLog& runtime_actions() const { return runtime_action_audit_log_; }
    void log_flow_decision(variables::FlowDecisionEntry entry) { flow_decision_log_.push(std::move(entry)); }
    const variables::FlowDecisionLog& flow_decisions() const { return flow_decision_log_; }
    // The variable, runtime-action and flow-decision logs of the old show.
    void clear_logs();

    // ---- Runtime events ---------------------------------------------------

    // A correlated command opens: every event raised from here on carries its
    // correlation id and has it as parent, until the next one opens. The
    // command's id names the sequence number its own event is about to
    // take, so the two agree whenever both readings fall in one millisecond.
    void open_command(std::string_view correlation_id, std::uint64_t now_ms);
    // The opened command's own event, as the builder made it.
    std::shared_ptr<const runtime_events::RuntimeEvent> publish_command(
        const runtime_events::RuntimeEventBuilder& builder, std::uint64_t time_ms);
    // An event of the engine, stamped with the open command's context (which
    // wins over what the raising code set).
    std::shared_ptr<const runtime_events::RuntimeEvent> raise(runtime_events::RuntimeEventBuilder builder,
                                                              std::uint64_t time_ms);
    // The newest events, sharing the bus's records.
    runtime_events::RuntimeEventWindow recent_events() const { return runtime_events_.window(); }

    // ---- Trigger learning -------------------------------------------------

    const triggers::TriggerInputLearnState& learn_state() const { return learn_state_; }
    void arm_learning(triggers::TriggerInputLearnState::Armed armed) { learn_state_.state = std::move(armed); }
    void capture_learned(triggers::TriggerInputLearnState::Captured captured) {
        learn_state_.state = std::move(captured);
    }
    void cancel_learning() { learn_state_.state = triggers::TriggerInputLearnState::Idle{}; }

private:
    friend struct RuntimeRecordsTestView;

    std::string session_id_;

    variables::VariableTable variables_;  // in definition order
    variables::VariableAuditLog variable_audit_log_;
    variables::RuntimeActionAuditLog runtime_action_audit_log_;
    variables::FlowDecisionLog flow_decision_log_;

    runtime_events::RuntimeEventBus runtime_events_;
    std::optional<std::string> current_correlation_id_;  // kept until the next command
    std::optional<std::string> current_command_id_;      // kept until the next command
    std::uint64_t engine_tick_counter_ = 0;              // runtime events raised so far

    triggers::TriggerInputLearnState learn_state_;
};

}  // namespace tiberlin::core
