#include "core/engine/outputs/adapters/control_outputs.hpp"

#include "outputs/http/http_client.hpp"
#include "outputs/midi/midi_message.hpp"
#include "outputs/midi/midi_ports.hpp"
#include "outputs/osc/cue_send.hpp"
#include "platform/midi/midi_system.hpp"

namespace tiberlin::core {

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

Result<void> ControlOutputValidation::validate_http_config(std::string_view url, cue::HttpMethod method,
                                                           const std::vector<cue::HttpHeader>& headers,
                                                           std::string_view, std::uint64_t timeout_ms) const {
    return outputs::http::validate_http_config(url, method, headers, timeout_ms);
}

std::vector<MidiOutputEndpoint> SystemMidiOutputs::list_midi_output_endpoints() {
    auto system = platform::midi::system_midi();
    if (!system) return {};
    std::vector<MidiOutputEndpoint> out;
    for (auto& endpoint : outputs::midi::list_midi_output_endpoints(*system)) {
        out.push_back(MidiOutputEndpoint{std::move(endpoint.id), std::move(endpoint.name)});
    }
    return out;
}

}  // namespace tiberlin::core
