#include "outputs/midi/midi_sender.hpp"

#include <fmt/format.h>

#include <utility>

#include "outputs/midi/midi_send.hpp"

namespace tiberlin::outputs::midi {

MidiSender::MidiSender(std::shared_ptr<platform::midi::MidiSystem> system) : system_(std::move(system)) {}

Result<void> MidiSender::send_message(std::string_view port, MidiMessageType type, std::uint8_t channel,
                                      std::uint8_t note, std::uint8_t velocity, std::uint8_t controller,
                                      std::uint8_t value, std::uint8_t program) {
    return send_feedback(
        MidiOutputMessage{std::string(port), type, channel, note, velocity, controller, value, program});
}

Result<void> MidiSender::send_feedback(const MidiOutputMessage& m) {
    if (auto valid =
            validate_midi_config(m.message_type, m.channel, m.note, m.velocity, m.controller, m.value, m.program);
        !valid) {
        return valid;
    }
    const auto bytes =
        encode_midi_message(m.message_type, m.channel, m.note, m.velocity, m.controller, m.value, m.program);

    std::unique_ptr<platform::midi::MidiOutputConnection> dropped;  // closed after the lock is released
    {
        std::lock_guard lock(mutex_);
        if (auto it = connections_.find(m.port); it != connections_.end()) {
            auto sent = it->second->send(bytes);
            if (sent) return {};
            dropped = std::move(it->second);
            connections_.erase(it);
            return fail(fmt::format("MIDI send error: {}", sent.error()));
        }
    }

    auto connection = connect_midi_output(*system_, m.port);
    if (!connection) return fail(std::move(connection.error()));
    if (auto sent = (*connection)->send(bytes); !sent) return fail(fmt::format("MIDI send error: {}", sent.error()));

    std::lock_guard lock(mutex_);
    std::swap(connections_[m.port], *connection);  // one another caller stored meanwhile closes with `connection`
    return {};
}

std::size_t MidiSender::cached_connections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

}  // namespace tiberlin::outputs::midi
