/*
 * Gives one validator OSC, MIDI and HTTP cue settings that it must accept, then breaks a single
 * rule per call and compares the exact error text.
 */
#include "core/engine/outputs/adapters/control_outputs.hpp"

#include <gtest/gtest.h>

namespace tiberlin::core {
namespace {

TEST(ControlOutputValidation, ChecksControlCuesAsTheirSendersDo) {
    const ControlOutputValidation validation;
    EXPECT_TRUE(validation.validate_osc_message("127.0.0.1", 8000, "/go", {}));
    EXPECT_EQ(validation.validate_osc_message("127.0.0.1", 8000, "go", {}).error(), "OSC address must start with '/'");
    EXPECT_EQ(validation.validate_osc_message("", 8000, "/go", {}).error(), "OSC host cannot be empty");
    EXPECT_TRUE(validation.validate_midi_config(cue::MidiMessageType::note_on, 1, 60, 100, 1, 127, 1));
    // Channels count from 1, so 17 is the first value past the end.
    EXPECT_EQ(validation.validate_midi_config(cue::MidiMessageType::note_on, 17, 60, 100, 1, 127, 1).error(),
              "MIDI channel must be 1–16");
    EXPECT_TRUE(validation.validate_http_config("http://127.0.0.1:8080/", cue::HttpMethod::get, {}, "", 3000));
    // 50 ms is under the 100 ms minimum, while the 3000 above passes.
    EXPECT_EQ(validation.validate_http_config("http://127.0.0.1/", cue::HttpMethod::get, {}, "", 50).error(),
              "Timeout must be at least 100ms");
}

}  // namespace
}  // namespace tiberlin::core
