/*
 * Pins down the range checks on a MIDI message's fields and the exact bytes each message type
 * encodes to. Both sides take the same seven values, so the tests fill a Fields and pass it
 * through validate or encode, which spread it into the long argument lists in one fixed order.
 */
#include "outputs/midi/midi_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tiberlin::outputs::midi {
namespace {

using T = MidiMessageType;

// The defaults are in range for every type, so a case lists values only as far as the field it is
// about. Initialisation goes by position: the order here must stay as it is, or the rows below
// would silently fill other fields.
struct Fields {
    T type;
    std::uint8_t channel = 1, note = 0, velocity = 0, controller = 0, value = 0, program = 0;
};

Result<void> validate(const Fields& f) {
    return validate_midi_config(f.type, f.channel, f.note, f.velocity, f.controller, f.value, f.program);
}

std::vector<std::uint8_t> encode(const Fields& f) {
    return encode_midi_message(f.type, f.channel, f.note, f.velocity, f.controller, f.value, f.program);
}

TEST(ValidateMidiConfig, FirstFieldOutOfRangeForTheType) {
    struct Case {
        Fields fields;
        std::string error;  // empty: valid
    };
    // Pitch bend has no field of its own: it reads value as its MSB, so 128 there yields the
    // pitch-bend text and not the controller's value text.
    const std::vector<Case> cases = {
        // The channel comes first, whatever else is wrong.
        {{T::note_on, 0, 200, 200}, "MIDI channel must be 1–16"},
        {{T::program_change, 17}, "MIDI channel must be 1–16"},
        {{T::pitch_bend, 0, 0, 0, 0, 255}, "MIDI channel must be 1–16"},
        {{T::note_on, 1, 128, 200}, "MIDI note must be 0–127"},
        {{T::note_off, 16, 127, 128}, "MIDI velocity must be 0–127"},
        {{T::control_change, 1, 0, 0, 128, 200}, "MIDI controller must be 0–127"},
        {{T::control_change, 1, 0, 0, 127, 128}, "MIDI value must be 0–127"},
        {{T::program_change, 1, 0, 0, 0, 0, 128}, "MIDI program must be 0–127"},
        {{T::pitch_bend, 1, 0, 0, 0, 128}, "MIDI pitch-bend MSB must be 0–127"},
        // Fields the type does not use are not looked at.
        {{T::program_change, 1, 255, 255, 255, 200, 5}, ""},
        {{T::note_on, 1, 127, 127, 255, 255, 255}, ""},
        {{T::control_change, 16, 255, 255, 127, 127, 255}, ""},
        {{T::pitch_bend, 1, 255, 255, 255, 127, 255}, ""},
    };
    for (const auto& c : cases) {
        const auto result = validate(c.fields);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // read from a result that holds none.
            EXPECT_TRUE(result.has_value()) << json::spelling(c.fields.type) << ": " << result.error();
        } else {
            ASSERT_FALSE(result.has_value()) << json::spelling(c.fields.type);
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// The low half of the status byte is the channel minus one: channel 10 makes note on 0x99, channel
// 16 makes pitch bend 0xEF. Program change has a single data byte, and the 200 in its unused value
// leaves no trace. Pitch bend sends a zero LSB before the MSB.
TEST(EncodeMidiMessage, StatusAndDataBytes) {
    using B = std::vector<std::uint8_t>;
    EXPECT_EQ(encode({T::program_change, 1, 0, 0, 0, 200, 5}), (B{0xC0, 0x05}));
    EXPECT_EQ(encode({T::pitch_bend, 16, 0, 0, 0, 64}), (B{0xEF, 0x00, 0x40}));
    EXPECT_EQ(encode({T::pitch_bend, 1, 0, 0, 0, 127}), (B{0xE0, 0x00, 0x7F}));
    // Note off stays note off with its own velocity.
    EXPECT_EQ(encode({T::note_off, 1, 60, 30}), (B{0x80, 0x3C, 0x1E}));
    EXPECT_EQ(encode({T::note_on, 10, 60, 100}), (B{0x99, 0x3C, 0x64}));
    EXPECT_EQ(encode({T::control_change, 6, 0, 0, 7, 127}), (B{0xB5, 0x07, 0x7F}));
}

}  // namespace
}  // namespace tiberlin::outputs::midi
