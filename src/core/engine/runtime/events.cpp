// The engine's two roads to the front end: events, queued at once as
// notifications on the outgoing channel, and runtime events, kept in the
// runtime event bus and then sent as the event runtime_event.

#include "core/engine/components.hpp"
#include "ipc/types/event.hpp"
#include "runtime_events/runtime_event_builder.hpp"

namespace tiberlin::core {

void Engine::emit_event(ipc::Event event) {
    if (!publication().event_sender) return;
    if (publication().events_held) {
        publication().held_events.emplace_back(ipc::event_notification(event));
        return;
    }
    // A send fails only when the writer thread has gone; the event is lost then.
    publication().event_sender->send(ipc::OutgoingMessage(ipc::event_notification(event)));
}

void Engine::emit_notification(ipc::JsonRpcNotification notification) {
    if (!publication().event_sender) return;
    if (publication().events_held) {
        publication().held_events.emplace_back(std::move(notification));
        return;
    }
    publication().event_sender->send(ipc::OutgoingMessage(std::move(notification)));
}

void Engine::hold_events() { publication().events_held = true; }

void Engine::release_events(bool wake_writer) {
    publication().events_held = false;
    if (publication().held_events.empty()) return;
    if (!publication().event_sender) {
        publication().held_events.clear();
        return;
    }
    publication().event_sender->send_all(publication().held_events, wake_writer);
}

std::string Engine::runtime_show_id() const {
    if (show().project_metadata()) return show().project_metadata()->name;
    if (show().project_path()) return *show().project_path();
    return {};
}

void Engine::emit_runtime_event(runtime_events::RuntimeEventBuilder builder) {
    builder.show_id(runtime_show_id());
    auto record = runtime().raise(std::move(builder), engine_now_ms());
    emit_event(ipc::events::RuntimeEvent{*record});
}

}  // namespace tiberlin::core
