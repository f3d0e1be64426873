/*
 * Connects the engine's interfaces for control outputs to the code that does the sending. Settings
 * checks pass straight through to the matching output's own check, and its result comes back
 * unchanged, so the rules live in one place. Building the senders yields a fresh set on each call,
 * owned through shared pointers, and the port listing translates the output layer's endpoints into
 * the engine's type. No state is kept between calls.
 */
#include "core/engine/outputs/adapters/control_outputs.hpp"

#include "outputs/http/http_client.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/midi/midi_message.hpp"
#include "outputs/midi/midi_ports.hpp"
#include "outputs/osc/cue_send.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "outputs/resolume/sender.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "platform/midi/midi_system.hpp"

namespace tiberlin::core {

// The arguments are accepted but not checked: only host, port and address can make this fail.
Result<void> ControlOutputValidation::validate_osc_message(std::string_view host, std::uint16_t port,
                                                           std::string_view address,
                                                           const std::vector<cue::OscArgument>&) const {
    return outputs::osc::validate_osc_message(host, port, address);
}

Result<void> ControlOutputValidation::validate_midi_config(cue::MidiMessageType type, std::uint8_t channel,
                                                           std::uint8_t note, std::uint8_t velocity,
                                                           std::uint8_t controller, std::uint8_t value,
                                                           std::uint8_t program) const {
    return outputs::midi::validate_midi_config(type, channel, note, velocity, controller, value, program);
}

// The body is left unnamed because it takes no part in the check.
Result<void> ControlOutputValidation::validate_http_config(std::string_view url, cue::HttpMethod method,
                                                           const std::vector<cue::HttpHeader>& headers,
                                                           std::string_view, std::uint64_t timeout_ms) const {
    return outputs::http::validate_http_config(url, method, headers, timeout_ms);
}

OutputSenderSet DefaultOutputSenders::make_senders() {
    OutputSenderSet senders;
    senders.osc = std::make_shared<outputs::osc::OscSender>(outputs::osc::OscOutputConfig{"127.0.0.1", 53000, false});
    senders.websocket = std::make_shared<outputs::websocket::WebSocketSender>(
        outputs::websocket::WebSocketConfig{"127.0.0.1", 53010, false});
    senders.ma3 = std::make_shared<outputs::ma3::Ma3Sender>(outputs::ma3::Ma3Config{});
    // QLab shares the OSC sender's configuration type and starts with equal values, but each
    // sender holds its own copy, so reconfiguring one leaves the other alone.
    senders.qlab = std::make_shared<outputs::qlab::QlabSender>(outputs::osc::OscOutputConfig{"127.0.0.1", 53000, false});
    senders.resolume = std::make_shared<outputs::resolume::ResolumeSender>(outputs::resolume::ResolumeConfig{});
    return senders;
}

std::vector<MidiOutputEndpoint> SystemMidiOutputs::list_midi_output_endpoints() {
    auto system = platform::midi::system_midi();
    // A machine without a MIDI system gives an empty list, which callers cannot tell from one
    // without ports.
    if (!system) return {};
    std::vector<MidiOutputEndpoint> out;
    for (auto& endpoint : outputs::midi::list_midi_output_endpoints(*system)) {
        out.push_back(MidiOutputEndpoint{std::move(endpoint.id), std::move(endpoint.name)});
    }
    return out;
}

}  // namespace tiberlin::core
