/*
 * Opening a command and raising events share one stamp: the command sets a correlation id, a
 * command id and a new tick, and later events copy them before going to the bus. Each published
 * event takes its own sequence number from that bus. Variables sit in a table keyed by id, and a
 * rebuild files its entries through the same put as a single change.
 */
#include "core/engine/runtime/runtime_records.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace tiberlin::core {

// ---- Variables --------------------------------------------------------------

std::vector<variables::RuntimeVariable> RuntimeRecords::variable_list() const {
    std::vector<variables::RuntimeVariable> out;
    out.reserve(variables_.size());
    for (const auto& [id, variable] : variables_) out.push_back(variable);
    return out;
}

const variables::RuntimeVariable* RuntimeRecords::find_variable(const variables::RuntimeVariableId& id) const {
    const auto found = variables_.find(id);
    return found == variables_.end() ? nullptr : &found->second;
}

variables::RuntimeVariable* RuntimeRecords::find_variable(const variables::RuntimeVariableId& id) {
    // as_const picks the const overload, which keeps this from calling itself. Casting the const
    // away again is well defined because this object is not const here.
    return const_cast<variables::RuntimeVariable*>(std::as_const(*this).find_variable(id));
}

void RuntimeRecords::put_variable(variables::RuntimeVariable variable) {
    // The key is a copy, so moving the variable into the table cannot empty the id it is filed
    // under.
    variables::RuntimeVariableId id = variable.id;
    variables_.insert_or_assign(std::move(id), std::move(variable));
}

bool RuntimeRecords::remove_variable(const variables::RuntimeVariableId& id) { return variables_.erase(id) != 0; }

void RuntimeRecords::replace_variables(std::vector<variables::RuntimeVariable> variables, bool reset_ephemeral_values) {
    variables_.clear();
    for (auto& v : variables) {
        // Other policies keep the runtime value that came with the list, whatever the flag says.
        if (reset_ephemeral_values && v.persistence_policy == variables::VariablePersistencePolicy::ephemeral) {
            v.runtime_value = v.default_value;
        }
        put_variable(std::move(v));
    }
}

// ---- Logs ---------------------------------------------------------------------

void RuntimeRecords::clear_logs() {
    variable_audit_log_.clear();
    runtime_action_audit_log_.clear();
    flow_decision_log_.clear();
}

// ---- Runtime events -------------------------------------------------------------

void RuntimeRecords::open_command(std::string_view correlation_id, std::uint64_t now_ms) {
    // The view may not outlive this call, so the text is copied.
    current_correlation_id_ = std::string(correlation_id);
    ++engine_tick_counter_;
    // The sequence number is read here and taken in publish_command, so an event raised between
    // the two would take it first. Session s1 with next sequence 7 at 1200 ms gives s1-7-1200.
    current_command_id_ = fmt::format("{}-{}-{}", session_id_, runtime_events_.next_sequence(), now_ms);
}

std::shared_ptr<const runtime_events::RuntimeEvent> RuntimeRecords::publish_command(
    const runtime_events::RuntimeEventBuilder& builder, std::uint64_t time_ms) {
    const std::uint64_t sequence = runtime_events_.take_sequence();
    // The tick was already advanced by open_command, so it is passed on unchanged. A command
    // opened as tick 5 publishes with 5, and the next raised event gets 6.
    return runtime_events_.publish(builder.build(session_id_, sequence, engine_tick_counter_, time_ms));
}

std::shared_ptr<const runtime_events::RuntimeEvent> RuntimeRecords::raise(runtime_events::RuntimeEventBuilder builder,
                                                                          std::uint64_t time_ms) {
    ++engine_tick_counter_;
    // Before a first command opens both ids are empty, and the builder keeps what its caller set.
    if (current_correlation_id_) builder.correlation_id(*current_correlation_id_);
    if (current_command_id_) builder.parent_event_id(*current_command_id_);
    const std::uint64_t sequence = runtime_events_.take_sequence();
    return runtime_events_.publish(std::move(builder).build(session_id_, sequence, engine_tick_counter_, time_ms));
}

}  // namespace tiberlin::core
