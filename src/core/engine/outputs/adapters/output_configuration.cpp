// The control outputs the server start builds, their configuration by the
// front end, and the OSC profile senders that follow the project's profiles.

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/publish/show_feed_source.hpp"
#include "core/engine/show/show_document.hpp"
#include "ipc/types/event.hpp"
#include "json/json.hpp"
#include "outputs/control_outputs.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "outputs/resolume/sender.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

template <class Sender>
void subscribe_sender(Publication& publication, const std::shared_ptr<Sender>& sender) {
    if (sender) publication.follow_show_feed(sender);
}

// The console adapters' switches: absent means on, whatever they were.
bool console_switch_or_on(const std::optional<bool>& value) { return value.value_or(true); }

// The link fields every adapter shares: absent means unchanged.
template <class Config>
Config with_link_fields(const Config& current, const OutputConfigureRequest& request) {
    Config next;
    next.host = request.host.value_or(current.host);
    next.port = request.port.value_or(current.port);
    next.enabled = request.enabled.value_or(current.enabled);
    return next;
}

// Every adapter's configuration: the request applied to the sender's current
// settings by `next_settings`, the reconfiguration (a refusal changes
// nothing), then the status the reply shows (read before the caller
// announces the change).
template <class Sender, class NextSettings>
auto configure_output(const std::shared_ptr<Sender>& sender, std::string_view label,
                      const OutputConfigureRequest& request, NextSettings next_settings)
    -> Result<decltype(sender->status())> {
    if (!sender) return fail(fmt::format("{} sender not initialized", label));
    if (auto done = sender->reconfigure(next_settings(sender->settings(), request)); !done)
        return fail(std::move(done.error()));
    return sender->status();
}

}  // namespace

// After a successful reconfiguration (its status already read, so the reply
// shows the settings before this first send): the state shows the new
// status, the front end hears of it, and every feed gets the show at once (a
// feed just switched on sends without waiting for the next change). The snapshot goes
// to each subscriber whatever the change detection says: it would hold back
// a show that has not moved since the last delivery.
void Engine::finish_output_configure(std::string_view adapter) {
    sync_state();
    emit_event(ipc::events::OutputConfigured{std::string(adapter)});
    if (!publication().show_feed_followed()) return;
    publication().post_show_feed(show_feed_source(), true);
}

void Engine::initialize_outputs() {
    OutputSenderSet senders = environment().output_senders->make_senders();
    subscribe_sender(publication(), senders.osc);
    subscribe_sender(publication(), senders.websocket);
    subscribe_sender(publication(), senders.ma3);
    subscribe_sender(publication(), senders.qlab);
    subscribe_sender(publication(), senders.resolume);
    outputs().control().install(std::move(senders));
    // The project may already hold profiles (an engine that loaded a show
    // before the server started).
    if (!show().osc_target_profiles().empty()) rebuild_osc_profile_senders();
    sync_state();
}

Result<outputs::osc::OscSenderStatus> Engine::configure_osc(const OutputConfigureRequest& request) {
    auto status =
        configure_output(outputs().control().osc(), "OSC", request, with_link_fields<outputs::osc::OscOutputConfig>);
    if (status) finish_output_configure("osc");
    return status;
}

Result<outputs::qlab::QlabSenderStatus> Engine::configure_qlab(const OutputConfigureRequest& request) {
    auto status =
        configure_output(outputs().control().qlab(), "QLab", request, with_link_fields<outputs::osc::OscOutputConfig>);
    if (status) finish_output_configure("qlab");
    return status;
}

Result<outputs::resolume::ResolumeSenderStatus> Engine::configure_resolume(const OutputConfigureRequest& request) {
    auto status =
        configure_output(outputs().control().resolume(), "Resolume", request,
                         [](const outputs::resolume::ResolumeConfig& current, const OutputConfigureRequest& r) {
                             auto next = with_link_fields(current, r);
                             next.send_transport = console_switch_or_on(r.send_transport);
                             next.send_semantics = console_switch_or_on(r.send_semantics);
                             next.send_intensity = console_switch_or_on(r.send_intensity);
                             next.send_layer_controls = console_switch_or_on(r.send_layer_controls);
                             return next;
                         });
    if (status) finish_output_configure("resolume");
    return status;
}

Result<outputs::ma3::Ma3SenderStatus> Engine::configure_ma3(const OutputConfigureRequest& request) {
    auto status = configure_output(outputs().control().ma3(), "MA3", request,
                                   [](const outputs::ma3::Ma3Config& current, const OutputConfigureRequest& r) {
                                       auto next = with_link_fields(current, r);
                                       next.send_transport = console_switch_or_on(r.send_transport);
                                       next.send_semantics = console_switch_or_on(r.send_semantics);
                                       next.send_intensity = console_switch_or_on(r.send_intensity);
                                       next.send_markers = r.send_markers.value_or(false);
                                       return next;
                                   });
    if (status) finish_output_configure("ma3");
    return status;
}

Result<outputs::websocket::WebSocketStatus> Engine::configure_websocket(const OutputConfigureRequest& request) {
    auto status = configure_output(outputs().control().websocket(), "WebSocket", request,
                                   with_link_fields<outputs::websocket::WebSocketConfig>);
    if (status) finish_output_configure("websocket");
    return status;
}

void Engine::rebuild_osc_profile_senders() {
    auto& sender = outputs().control().osc();
    if (!sender) return;
    if (auto built = sender->reconfigure_profiles(show().osc_target_profiles()); !built) {
        engine_log()->warn("OSC target profiles could not be rebuilt: {}", built.error());
        // Cannot fail: an empty list has nothing to check.
        (void)sender->reconfigure_profiles({});
    }
}

}  // namespace tiberlin::core
