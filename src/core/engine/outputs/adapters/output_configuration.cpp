// The control outputs the server start builds, their configuration by the
// front end, and the OSC profile senders that follow the project's profiles.

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/engine/components.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "ipc/types/event.hpp"
#include "json/json.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "outputs/resolume/sender.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "showfeed/snapshot.hpp"

namespace tiberlin::core {

namespace {

template <class Sender>
void subscribe_sender(Engine& engine, std::shared_ptr<Sender>& slot, std::shared_ptr<Sender> sender) {
    if (!sender) return;
    engine.publication().show_feed.subscribers.push_back(sender);
    slot = std::move(sender);
}

// After a successful reconfiguration (its status already read, so the reply
// shows the settings before this first send): the state shows the new
// status, the front end hears of it, and every feed gets the show at once (a
// feed just switched on sends without waiting for the next change). The snapshot goes
// to each subscriber whatever the change detection says: it would hold back
// a show that has not moved since the last delivery.
void finish_output_configure(Engine& engine, std::string_view adapter) {
    engine.sync_state();
    engine.emit_event(ipc::events::OutputConfigured{std::string(adapter)});
    auto& feed = engine.publication().show_feed;
    if (!feed.anyone_follows()) return;
    feed.post(showfeed::snapshot::capture(engine), true);
}

// The console adapters' switches: absent means on, whatever they were.
bool console_switch_or_on(const std::optional<bool>& value) { return value.value_or(true); }

}  // namespace

void Engine::initialize_outputs() {
    ControlSenders senders = environment().output_senders->make_senders();
    subscribe_sender(*this, outputs().osc_sender, std::move(senders.osc));
    subscribe_sender(*this, outputs().websocket_sender, std::move(senders.websocket));
    subscribe_sender(*this, outputs().ma3_sender, std::move(senders.ma3));
    subscribe_sender(*this, outputs().qlab_sender, std::move(senders.qlab));
    subscribe_sender(*this, outputs().resolume_sender, std::move(senders.resolume));
    // The project may already hold profiles (an engine that loaded a show
    // before the server started).
    if (!show().osc_target_profiles.empty()) rebuild_osc_profile_senders();
    sync_state();
}

void Engine::sync_control_output_status() {
    const auto status_of = [](const auto& sender) -> std::optional<json::Value> {
        if (!sender) return std::nullopt;
        return sender->status_value();
    };
    publication().state.osc_status = status_of(outputs().osc_sender);
    publication().state.websocket_status = status_of(outputs().websocket_sender);
    publication().state.ma3_status = status_of(outputs().ma3_sender);
    publication().state.qlab_status = status_of(outputs().qlab_sender);
    publication().state.resolume_status = status_of(outputs().resolume_sender);
}

Result<outputs::osc::OscSenderStatus> Engine::configure_osc(const OutputConfigureRequest& request) {
    auto& sender = outputs().osc_sender;
    if (!sender) return fail("OSC sender not initialized");
    const outputs::osc::OscOutputConfig current = sender->settings();
    outputs::osc::OscOutputConfig next{request.host.value_or(current.host), request.port.value_or(current.port),
                                       request.enabled.value_or(current.enabled)};
    if (auto done = sender->reconfigure(std::move(next)); !done) return fail(std::move(done.error()));
    auto status = sender->status();
    finish_output_configure(*this, "osc");
    return status;
}

Result<outputs::qlab::QlabSenderStatus> Engine::configure_qlab(const OutputConfigureRequest& request) {
    auto& sender = outputs().qlab_sender;
    if (!sender) return fail("QLab sender not initialized");
    const outputs::osc::OscOutputConfig current = sender->settings();
    outputs::osc::OscOutputConfig next{request.host.value_or(current.host), request.port.value_or(current.port),
                                       request.enabled.value_or(current.enabled)};
    if (auto done = sender->reconfigure(std::move(next)); !done) return fail(std::move(done.error()));
    auto status = sender->status();
    finish_output_configure(*this, "qlab");
    return status;
}

Result<outputs::resolume::ResolumeSenderStatus> Engine::configure_resolume(const OutputConfigureRequest& request) {
    auto& sender = outputs().resolume_sender;
    if (!sender) return fail("Resolume sender not initialized");
    const outputs::resolume::ResolumeConfig current = sender->settings();
    outputs::resolume::ResolumeConfig next;
    next.host = request.host.value_or(current.host);
    next.port = request.port.value_or(current.port);
    next.enabled = request.enabled.value_or(current.enabled);
    next.send_transport = console_switch_or_on(request.send_transport);
    next.send_semantics = console_switch_or_on(request.send_semantics);
    next.send_intensity = console_switch_or_on(request.send_intensity);
    next.send_layer_controls = console_switch_or_on(request.send_layer_controls);
    if (auto done = sender->reconfigure(std::move(next)); !done) return fail(std::move(done.error()));
    auto status = sender->status();
    finish_output_configure(*this, "resolume");
    return status;
}

Result<outputs::ma3::Ma3SenderStatus> Engine::configure_ma3(const OutputConfigureRequest& request) {
    auto& sender = outputs().ma3_sender;
    if (!sender) return fail("MA3 sender not initialized");
    const outputs::ma3::Ma3Config current = sender->settings();
    outputs::ma3::Ma3Config next;
    next.host = request.host.value_or(current.host);
    next.port = request.port.value_or(current.port);
    next.enabled = request.enabled.value_or(current.enabled);
    next.send_transport = console_switch_or_on(request.send_transport);
    next.send_semantics = console_switch_or_on(request.send_semantics);
    next.send_intensity = console_switch_or_on(request.send_intensity);
    next.send_markers = request.send_markers.value_or(false);
    if (auto done = sender->reconfigure(std::move(next)); !done) return fail(std::move(done.error()));
    auto status = sender->status();
    finish_output_configure(*this, "ma3");
    return status;
}

Result<outputs::websocket::WebSocketStatus> Engine::configure_websocket(const OutputConfigureRequest& request) {
    auto& sender = outputs().websocket_sender;
    if (!sender) return fail("WebSocket sender not initialized");
    const outputs::websocket::WebSocketConfig current = sender->settings();
    outputs::websocket::WebSocketConfig next{request.host.value_or(current.host), request.port.value_or(current.port),
                                             request.enabled.value_or(current.enabled)};
    if (auto done = sender->reconfigure(std::move(next)); !done) return fail(std::move(done.error()));
    auto status = sender->status();
    finish_output_configure(*this, "websocket");
    return status;
}

void Engine::rebuild_osc_profile_senders() {
    auto& sender = outputs().osc_sender;
    if (!sender) return;
    if (auto built = sender->reconfigure_profiles(show().osc_target_profiles); !built) {
        engine_log()->warn("OSC target profiles could not be rebuilt: {}", built.error());
        // Cannot fail: an empty list has nothing to check.
        (void)sender->reconfigure_profiles({});
    }
}

}  // namespace tiberlin::core
