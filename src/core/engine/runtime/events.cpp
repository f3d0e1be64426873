// The engine's two roads to the front end: events, queued at once as
// notifications on the outgoing channel, and runtime events, kept in the
// runtime event bus and then sent as the event runtime_event.

#include "core/engine/engine.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/show_document.hpp"
#include "ipc/types/event.hpp"
#include "runtime_events/runtime_event_builder.hpp"

namespace tiberlin::core {

void Engine::emit_event(ipc::Event event) {
    // With no link nothing is encoded.
    if (!publication().sends_events()) return;
    publication().raise(event);
}

std::string Engine::runtime_show_id() const {
    if (show().project_metadata()) return show().project_metadata()->name;
    if (show().project_path()) return *show().project_path();
    return {};
}

void Engine::emit_runtime_event(runtime_events::RuntimeEventBuilder builder) {
    builder.show_id(runtime_show_id());
    auto record = runtime().raise(std::move(builder), engine_now_ms());
    emit_event(ipc::events::RuntimeEvent{std::move(record)});
}

}  // namespace tiberlin::core
