// Correlated commands: a transport request that carries a correlation id
// opens a command, and every runtime event raised after it belongs to it
// until the next one opens.

#include "core/engine/engine.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "ipc/types/event.hpp"
#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_builder.hpp"

namespace tiberlin::core {

void Engine::begin_correlated_command(runtime_events::RuntimeEventSource source, std::string_view detail,
                                      std::string_view correlation_id) {
    runtime().open_command(correlation_id, engine_now_ms());

    runtime_events::RuntimeEventBuilder builder(runtime_events::RuntimeEventType::transport_command, source,
                                                runtime_events::RuntimeEventResult::success);
    builder.detail(std::string(detail)).correlation_id(correlation_id).show_id(runtime_show_id());

    auto record = runtime().publish_command(builder, engine_now_ms());
    emit_event(ipc::events::RuntimeEvent{std::move(record)});
}

}  // namespace tiberlin::core
