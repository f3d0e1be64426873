#pragma once
// The engine's long-lived MIDI output: one open connection per port text,
// made by the first successful send to that text and kept until a send on it
// fails (then dropped; the next send connects anew) or the sender goes. Port
// texts are keys as given, so two texts naming one port hold two
// connections. Nothing watches for ports that come or go.
//
// Safe for concurrent use: a cached send happens under the sender's lock; an
// uncached one connects without it and takes it again only to store the new
// connection.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "outputs/midi/midi_message.hpp"
#include "platform/midi/midi_system.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::midi {

// One message for MidiSender: the port text and the channel message fields.
struct MidiOutputMessage {
    std::string port;
    MidiMessageType message_type = MidiMessageType::note_on;
    std::uint8_t channel = 1;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t controller = 0;
    std::uint8_t value = 0;
    std::uint8_t program = 0;
    bool operator==(const MidiOutputMessage&) const = default;
};

class MidiSender {
public:
    explicit MidiSender(std::shared_ptr<platform::midi::MidiSystem> system);
    MidiSender(const MidiSender&) = delete;
    MidiSender& operator=(const MidiSender&) = delete;

    Result<void> send_message(std::string_view port, MidiMessageType type, std::uint8_t channel, std::uint8_t note,
                              std::uint8_t velocity, std::uint8_t controller, std::uint8_t value, std::uint8_t program);
    Result<void> send_feedback(const MidiOutputMessage& message);

    // Port texts with an open connection now (for diagnostics and tests).
    std::size_t cached_connections() const;

private:
    std::shared_ptr<platform::midi::MidiSystem> system_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<platform::midi::MidiOutputConnection>, std::less<>> connections_;
};

}  // namespace tiberlin::outputs::midi
