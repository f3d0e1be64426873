// Correlated commands: a transport request that carries a correlation id
// opens a command, and every runtime event raised after it belongs to it
// until the next one opens.

#include <fmt/format.h>

#include "core/engine/components.hpp"
#include "ipc/types/event.hpp"
#include "runtime_events/runtime_event_builder.hpp"

namespace tiberlin::core {

void Engine::begin_correlated_command(runtime_events::RuntimeEventSource source, std::string_view detail,
                                      std::string_view correlation_id) {
    runtime().current_correlation_id = std::string(correlation_id);
    ++runtime().engine_tick_counter;
    // The command's id names the sequence number its own event is about to
    // take, so the two agree whenever both readings fall in one millisecond.
    const std::uint64_t next = runtime().runtime_events.next_sequence();
    runtime().current_command_id = fmt::format("{}-{}-{}", runtime().session_id, next, engine_now_ms());

    runtime_events::RuntimeEventBuilder builder(runtime_events::RuntimeEventType::transport_command, source,
                                                runtime_events::RuntimeEventResult::success);
    builder.detail(std::string(detail)).correlation_id(correlation_id).show_id(runtime_show_id());

    const std::uint64_t sequence = runtime().runtime_events.take_sequence();
    const std::uint64_t time_ms = engine_now_ms();
    auto record = runtime().runtime_events.publish(
        builder.build(runtime().session_id, sequence, runtime().engine_tick_counter, time_ms));
    emit_event(ipc::events::RuntimeEvent{*record});
}

}  // namespace tiberlin::core
