#pragma once
// Reading the payload summary a MIDI candidate carries ("status=90 data1=60
// data2=100") back into the message's fields.

#include <cstdint>
#include <optional>
#include <string_view>

#include "cue/types/control_protocol.hpp"

namespace tiberlin::inputs {

struct MidiPayload {
    cue::MidiMessageType message_type = cue::MidiMessageType::note_on;
    std::uint8_t channel = 0;  // 1 to 16 when taken from the status
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    bool operator==(const MidiPayload&) const = default;
};

// Tokens split at Unicode white space; a token without "=" is ignored.
// Every value must read as an unsigned 8-bit number (status hexadecimal
// first, the others decimal first, then the other base; one leading "+"),
// or the whole summary fails: a value beyond 8 bits is never cut to its low
// bits. The status must be a note off, note on, control change, program
// change or pitch bend, and data1 (or note, controller, program) must be
// there. The channel is the "channel" value, else the status's low nibble
// plus one; data2 is data2, velocity or value, else 0; a pitch bend's data1
// is 0.
std::optional<MidiPayload> read_payload_summary(std::string_view summary);

}  // namespace tiberlin::inputs
