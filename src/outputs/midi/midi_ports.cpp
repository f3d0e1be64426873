#include "outputs/midi/midi_ports.hpp"

#include <fmt/format.h>

namespace tiberlin::outputs::midi {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string MidiOutputEndpointInfo::sanitized_id(std::string_view name, std::size_t index) {
    // Every byte that is not an ASCII letter or digit (UTF-8 continuation
    // bytes included) separates words; empty words vanish.
    std::string words;
    bool in_word = false;
    for (const char c : name) {
        if (!is_ascii_alnum(c)) {
            in_word = false;
            continue;
        }
        if (!in_word && !words.empty()) words.push_back('_');
        in_word = true;
        words.push_back(ascii_lower(c));
    }
    return fmt::format("midiout_{}_{}", words, index);
}

std::vector<MidiOutputEndpointInfo> list_midi_output_endpoints(platform::midi::MidiSystem& system) {
    std::vector<MidiOutputEndpointInfo> endpoints;
    auto client = system.create_output_client(kMidiOutputClientName);
    if (!client) return endpoints;
    const std::size_t count = (*client)->port_count();
    for (std::size_t index = 0; index < count; ++index) {
        auto name = (*client)->port_name(index);
        std::string shown = name ? std::move(*name) : fmt::format("Device {}", index);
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
        const std::string name = client.port_name(index).value_or(std::string());
        if (port == MidiOutputEndpointInfo::sanitized_id(name, index) || port == name ||
            port == fmt::format("midi-{}", index)) {
            return index;
        }
    }
    return std::nullopt;
}

}  // namespace tiberlin::outputs::midi
