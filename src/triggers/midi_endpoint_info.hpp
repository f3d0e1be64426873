#pragma once
// One MIDI input port as listed, with its stable id.

#include <cstddef>
#include <string>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::triggers {

struct MidiEndpointInfo {
    std::string id;    // sanitized_id of the name and the port's position
    std::string name;  // "port-{index}" when the name cannot be read
    bool operator==(const MidiEndpointInfo&) const = default;

    // The name's ASCII words, lower-cased and joined by "_", then "_" and
    // the port's 0-based position in the list of that moment: "IAC Driver
    // Bus 1" at 0 gives "iac_driver_bus_1_0". The id moves when ports before
    // it appear or vanish.
    static std::string sanitized_id(std::string_view name, std::size_t position);
};

}  // namespace tiberlin::triggers

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(triggers::MidiEndpointInfo, "MidiEndpointInfo", member("id", &T::id), member("name", &T::name));

}  // namespace tiberlin::json

// Compiled once, in midi_endpoint_info.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::triggers::MidiEndpointInfo)
