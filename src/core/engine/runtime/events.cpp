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
    if (show().project_metadata) return show().project_metadata->name;
    if (show().project_path) return *show().project_path;
    return {};
}

void Engine::emit_runtime_event(runtime_events::RuntimeEventBuilder builder) {
    builder.show_id(runtime_show_id());
    ++runtime().engine_tick_counter;
    // The open command's context wins over what the raising code set.
    if (runtime().current_correlation_id) builder.correlation_id(*runtime().current_correlation_id);
    if (runtime().current_command_id) builder.parent_event_id(*runtime().current_command_id);
    const std::uint64_t sequence = runtime().runtime_events.take_sequence();
    const std::uint64_t time_ms = engine_now_ms();
    auto record = runtime().runtime_events.publish(
        builder.build(runtime().session_id, sequence, runtime().engine_tick_counter, time_ms));
    emit_event(ipc::events::RuntimeEvent{*record});
}

}  // namespace tiberlin::core
