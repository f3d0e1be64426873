#pragma once
// The MIDI output ports as the rest of the system names them: each port gets
// a stable text id from its name and position ("midiout_iac_driver_bus_1_0"),
// and a port text given by a cue, a mapping or a profile finds its port by
// that id, by the exact name, or by "midi-{index}".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "platform/midi/midi_system.hpp"

namespace tiberlin::outputs::midi {

// The client and connection names of every MIDI output.
inline constexpr std::string_view kMidiOutputClientName = "Lumatrel MIDI";
inline constexpr std::string_view kMidiOutputConnectionName = "lumatrel-midi";

// One output port as seen when listing.
struct MidiOutputEndpointInfo {
    std::string id;
    std::string name;
    std::size_t index = 0;

    // "midiout_" + the name's ASCII letters and digits, lower-cased, in
    // words joined by "_" (every other character separates words) + "_" +
    // the index. A name with no letter or digit gives "midiout__{index}".
    static std::string sanitized_id(std::string_view name, std::size_t index);

    bool operator==(const MidiOutputEndpointInfo&) const = default;
};

// An output port as the front end lists it.
struct MidiOutputDevice {
    std::string id;
    std::string name;
};

// The output ports in order; a name that cannot be read is listed as
// "Device {index}". Empty when no MIDI client can be made.
std::vector<MidiOutputEndpointInfo> list_midi_output_endpoints(platform::midi::MidiSystem& system);
std::vector<MidiOutputDevice> list_midi_outputs(platform::midi::MidiSystem& system);

// The first port, in order, whose stable id, name or "midi-{index}" equals
// `port` exactly. An unreadable name counts as empty here, so such a port is
// reached by "midi-{index}" or "midiout__{index}" only.
std::optional<std::size_t> resolve_midi_output_port_index(std::string_view port,
                                                          platform::midi::MidiOutputClient& client);

}  // namespace tiberlin::outputs::midi

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(outputs::midi::MidiOutputDevice, "MidiOutputDevice",
                       member("id", &T::id),
                       member("name", &T::name));

}  // namespace tiberlin::json

// Compiled once, in midi_ports.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::outputs::midi::MidiOutputDevice)
