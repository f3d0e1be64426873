#include "outputs/midi/midi_ports.hpp"

#include <fmt/format.h>

#include "util/port_id.hpp"

namespace tiberlin::outputs::midi {

namespace {

// What a port whose name cannot be read is listed as, before its place.
constexpr std::string_view kUnnamedDevice = "Device ";

}  // namespace

std::string MidiOutputEndpointInfo::sanitized_id(std::string_view name, std::size_t index) {
    return fmt::format("midiout_{}_{}", util::port_id_words(name), index);
}

std::vector<MidiOutputEndpointInfo> list_midi_output_endpoints(platform::midi::MidiSystem& system) {
    std::vector<MidiOutputEndpointInfo> endpoints;
    auto client = system.create_output_client(kMidiOutputClientName);
    if (!client) return endpoints;
    const std::size_t count = (*client)->port_count();
    for (std::size_t index = 0; index < count; ++index) {
        std::string shown = (*client)->listed_port_name(index, kUnnamedDevice);
        std::string id = MidiOutputEndpointInfo::sanitized_id(shown, index);
        endpoints.push_back(MidiOutputEndpointInfo{std::move(id), std::move(shown), index});
    }
    return endpoints;
}

std::vector<MidiOutputDevice> list_midi_outputs(platform::midi::MidiSystem& system) {
    std::vector<MidiOutputDevice> devices;
    for (auto& endpoint : list_midi_output_endpoints(system)) {
        devices.push_back(MidiOutputDevice{std::move(endpoint.id), std::move(endpoint.name)});
    }
    return devices;
}

std::optional<std::size_t> resolve_midi_output_port_index(std::string_view port,
                                                          platform::midi::MidiOutputClient& client) {
    const std::size_t count = client.port_count();
    for (std::size_t index = 0; index < count; ++index) {
        const auto name = client.port_name(index);
        const auto named = [&](std::string_view text) {
            return port == MidiOutputEndpointInfo::sanitized_id(text, index) || port == text;
        };
        // An unreadable name matches as empty, as it always has, and as the
        // text the port is listed with.
        if ((name ? named(*name) : named("") || named(fmt::format("{}{}", kUnnamedDevice, index))) ||
            port == fmt::format("midi-{}", index)) {
            return index;
        }
    }
    return std::nullopt;
}

}  // namespace tiberlin::outputs::midi

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::midi::MidiOutputDevice)
