#pragma once
// Sending one MIDI channel message to an output port named by a port text
// (stable id, exact name or "midi-{index}"). The one-shot send opens a
// client and a connection for the message and closes both afterwards; the
// engine's MidiSender (midi_sender.hpp) keeps connections open instead.
// Nothing here logs: failures are returned as texts.

#include <cstdint>
#include <memory>
#include <string_view>

#include "outputs/midi/midi_message.hpp"
#include "platform/midi/midi_system.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::midi {

Result<void> send_midi_message(platform::midi::MidiSystem& system, std::string_view port, MidiMessageType type,
                               std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, std::uint8_t controller,
                               std::uint8_t value, std::uint8_t program);

// The connection steps shared by both sends: a client "Lumatrel MIDI", the
// port resolved from `port`, the list read again (the port may have gone
// meanwhile), and a connection named "lumatrel-midi".
Result<std::unique_ptr<platform::midi::MidiOutputConnection>> connect_midi_output(platform::midi::MidiSystem& system,
                                                                                  std::string_view port);

}  // namespace tiberlin::outputs::midi
