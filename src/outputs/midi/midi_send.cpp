#include "outputs/midi/midi_send.hpp"

#include <fmt/format.h>

#include "outputs/midi/midi_ports.hpp"

namespace tiberlin::outputs::midi {

Result<std::unique_ptr<platform::midi::MidiOutputConnection>> connect_midi_output(platform::midi::MidiSystem& system,
                                                                                  std::string_view port) {
    auto client = system.create_output_client(kMidiOutputClientName);
    if (!client) return fail(fmt::format("MIDI init error: {}", client.error()));
    const auto index = resolve_midi_output_port_index(port, **client);
    if (!index) return fail(fmt::format("MIDI output device '{}' not found", port));
    if (*index >= (*client)->port_count()) return fail(fmt::format("MIDI output device '{}' disappeared", port));
    auto connection = (*client)->connect(*index, kMidiOutputConnectionName);
    if (!connection) return fail(fmt::format("MIDI connect error: {}", connection.error()));
    return std::move(*connection);
}

Result<void> send_midi_message(platform::midi::MidiSystem& system, std::string_view port, MidiMessageType type,
                               std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, std::uint8_t controller,
                               std::uint8_t value, std::uint8_t program) {
    if (auto valid = validate_midi_config(type, channel, note, velocity, controller, value, program); !valid) {
        return valid;
    }
    auto connection = connect_midi_output(system, port);
    if (!connection) return fail(std::move(connection.error()));
    const auto bytes = encode_midi_message(type, channel, note, velocity, controller, value, program);
    if (auto sent = (*connection)->send(bytes); !sent) return fail(fmt::format("MIDI send error: {}", sent.error()));
    return {};
}

}  // namespace tiberlin::outputs::midi
