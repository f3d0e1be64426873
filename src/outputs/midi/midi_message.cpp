#include "outputs/midi/midi_message.hpp"

namespace tiberlin::outputs::midi {

Result<void> validate_midi_config(MidiMessageType type, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                  std::uint8_t controller, std::uint8_t value, std::uint8_t program) {
    if (channel < 1 || channel > 16) return fail("MIDI channel must be 1–16");
    switch (type) {
        case MidiMessageType::note_on:
        case MidiMessageType::note_off:
            if (note > 127) return fail("MIDI note must be 0–127");
            if (velocity > 127) return fail("MIDI velocity must be 0–127");
            break;
        case MidiMessageType::control_change:
            if (controller > 127) return fail("MIDI controller must be 0–127");
            if (value > 127) return fail("MIDI value must be 0–127");
            break;
        case MidiMessageType::program_change:
            if (program > 127) return fail("MIDI program must be 0–127");
            break;
        case MidiMessageType::pitch_bend:
            if (value > 127) return fail("MIDI pitch-bend MSB must be 0–127");
            break;
    }
    return {};
}

std::vector<std::uint8_t> encode_midi_message(MidiMessageType type, std::uint8_t channel, std::uint8_t note,
                                              std::uint8_t velocity, std::uint8_t controller, std::uint8_t value,
                                              std::uint8_t program) {
    const auto n = static_cast<std::uint8_t>((channel - 1) & 0x0F);
    const auto data = [](std::uint8_t v) { return static_cast<std::uint8_t>(v & 0x7F); };
    switch (type) {
        case MidiMessageType::note_on:
            return {static_cast<std::uint8_t>(0x90 | n), data(note), data(velocity)};
        case MidiMessageType::note_off:
            return {static_cast<std::uint8_t>(0x80 | n), data(note), data(velocity)};
        case MidiMessageType::control_change:
            return {static_cast<std::uint8_t>(0xB0 | n), data(controller), data(value)};
        case MidiMessageType::program_change:
            return {static_cast<std::uint8_t>(0xC0 | n), data(program)};
        case MidiMessageType::pitch_bend:
            return {static_cast<std::uint8_t>(0xE0 | n), 0x00, data(value)};
    }
    return {};
}

}  // namespace tiberlin::outputs::midi
