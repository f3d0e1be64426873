/*
 * Covers how MIDI output ports are named, listed and found again from a text. Most tests run
 * against a VirtualMidiSystem whose ports are added in a known order, because a port's index is
 * part of its id and of its position text. The ids that listing produces are the ones
 * resolve_midi_output_port_index accepts, so both must treat unreadable names alike.
 */
#include "outputs/midi/midi_ports.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/virtual_midi.hpp"

namespace tiberlin::outputs::midi {
namespace {

using platform::midi::VirtualMidiSystem;

TEST(MidiOutputEndpointInfo, SanitizedIdKeepsAsciiWordsAndTheIndex) {
    struct Case {
        std::string name;
        std::size_t index;
        std::string id;
    };
    // ASCII letters are lowered, each run of other characters becomes one underscore, and
    // underscores at the ends are cut. "Ünïcode Port" thus loses its first letter and splits at
    // the ï, giving "n_code_port". A name with nothing left keeps both separators around the gap,
    // as in "midiout__1".
    const std::vector<Case> cases = {
        {"IAC Driver Bus 1", 0, "midiout_iac_driver_bus_1_0"},
        {"Stage Left (2)", 3, "midiout_stage_left_2_3"},
        {"  --MIDI--Out--  ", 7, "midiout_midi_out_7"},
        {"Ünïcode Port", 2, "midiout_n_code_port_2"},
        {"—", 1, "midiout__1"},
        {"", 12, "midiout__12"},
    };
    for (const auto& c : cases) EXPECT_EQ(MidiOutputEndpointInfo::sanitized_id(c.name, c.index), c.id) << c.name;
}

TEST(ListMidiOutputs, PortsInOrderWithUnreadableNamesShownAsDevices) {
    VirtualMidiSystem midi;
    midi.add_destination("Desk");
    const auto hidden = midi.add_destination("Secret");
    midi.set_name_readable(hidden, false);
    // A source is an input, so it must not show up in the output list.
    midi.add_source("Keys");

    const auto endpoints = list_midi_output_endpoints(midi);
    EXPECT_EQ(endpoints, (std::vector<MidiOutputEndpointInfo>{{"midiout_desk_0", "Desk", 0},
                                                              {"midiout_device_1_1", "Device 1", 1}}));
    EXPECT_EQ(midi.last_client_name(), "Lumatrel MIDI");
    EXPECT_EQ(json::dump(json::to_value(list_midi_outputs(midi))),
              R"([{"id":"midiout_desk_0","name":"Desk"},{"id":"midiout_device_1_1","name":"Device 1"}])");

    // A system that cannot be reached yields an empty list, not an error.
    midi.set_unavailable("no sequencer");
    EXPECT_TRUE(list_midi_output_endpoints(midi).empty());
    EXPECT_TRUE(list_midi_outputs(midi).empty());
}

TEST(ListMidiOutputs, WithoutASequencerTheMachineListsNothing) {
#if !defined(__APPLE__)
    // With a sequencer present the real ports would decide the result, so the test is skipped
    // there. On Apple platforms the body is empty and the test passes.
    if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    EXPECT_TRUE(list_midi_output_endpoints(*platform::midi::system_midi()).empty());
    EXPECT_TRUE(list_midi_outputs(*platform::midi::system_midi()).empty());
#endif
}

TEST(ResolveMidiOutputPortIndex, FirstPortMatchingIdNameOrPosition) {
    VirtualMidiSystem midi;
    midi.add_destination("midi-1");                      // 0: a name that looks like a position
    midi.add_destination("Twin");                        // 1
    midi.add_destination("Twin");                        // 2
    midi.add_destination("Desk");                        // 3
    const auto hidden = midi.add_destination("Hidden");  // 4
    midi.set_name_readable(hidden, false);
    auto client = midi.create_output_client("c").value();

    struct Case {
        std::string text;
        std::optional<std::size_t> index;
    };
    // Ports are tried in order, each against its id, name and position, and the first hit wins.
    // "midiout_desk_0" finds nothing because Desk sits at index 3 and the index is part of the id.
    // "midi-5" lies just past the last of the five ports.
    const std::vector<Case> cases = {
        {"Twin", 1},            // the first of two equal names
        {"midiout_twin_2", 2},  // the id tells them apart
        {"midi-2", 2},          // the position, whatever the name
        {"midi-1", 0},          // port 0's name matches before port 1's position
        {"Desk", 3},
        {"desk", std::nullopt},  // names compare exactly
        {"midiout_desk_0", std::nullopt},
        {"midi-4", 4},  // an unreadable name counts as empty
        {"midiout__4", 4},
        {"midiout_device_4_4", 4},  // and as the text it is listed with
        {"Device 4", 4},
        {"midi-5", std::nullopt},
        {"", 4},  // so does an empty text
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_midi_output_port_index(c.text, *client), c.index) << c.text;
}

}  // namespace
}  // namespace tiberlin::outputs::midi
