#pragma once
// One MIDI channel message as cues, trigger targets and controller feedback
// give it: a message type and six 7-bit fields, of which each type uses one
// or two. Validation names the first field out of range; encoding gives the
// status byte and data bytes (no running status).

#include <cstdint>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::midi {

using cue::MidiMessageType;

// `channel` counts 1 to 16. Only the fields the type uses are checked:
// note and velocity for notes, controller and value for control change,
// program for program change, value (the bend's upper 7 bits) for pitch bend.
Result<void> validate_midi_config(MidiMessageType type, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                  std::uint8_t controller, std::uint8_t value, std::uint8_t program);

// The bytes of a message that passed validation: 2 for program change, 3
// otherwise. Pitch bend sends 0 as its lower 7 bits, so `value` 64 is the
// centre.
std::vector<std::uint8_t> encode_midi_message(MidiMessageType type, std::uint8_t channel, std::uint8_t note,
                                              std::uint8_t velocity, std::uint8_t controller, std::uint8_t value,
                                              std::uint8_t program);

}  // namespace tiberlin::outputs::midi
