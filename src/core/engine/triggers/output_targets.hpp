#pragma once
// The trigger targets that send to a system outside the show: the grandMA3,
// QLab and Resolume adapters, and the project's OSC, MIDI and HTTP output
// profiles. Shared by the targets' execution and their one-off test send.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tiberlin::cue {
enum class MidiMessageType;
}
namespace tiberlin::triggers {
struct Ma3Target;
struct QlabTarget;
struct ResolumeTarget;
}  // namespace tiberlin::triggers

namespace tiberlin::core {

class ControlSenders;

// The base without its trailing slashes and the path without its leading
// ones, joined by exactly one slash ("/" + path when the base is empty).
std::string join_endpoint_url(std::string_view base, std::string_view path);

// What the two data bytes of a MIDI message (a target's, a controller
// light's) mean for its type; the other fields stay 0.
struct MidiTargetFields {
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t controller = 0;
    std::uint8_t value = 0;
    std::uint8_t program = 0;
};
MidiTargetFields midi_target_fields(cue::MidiMessageType type, std::uint8_t data1, std::uint8_t data2);

// A grandMA3, QLab or Resolume target sent to its adapter's own destination:
// the address with the one float argument 1.0.
struct ConsoleTriggerSend {
    std::string_view label;   // "MA3", "QLab", "Resolume"
    std::string destination;  // "{host}:{port}" as the adapter stores them
    Result<void> sent;        // the socket's failure, if any
};
// Refused before any send: "<label> sender not configured", "<label> output
// disabled".
Result<ConsoleTriggerSend> send_console_trigger(const ControlSenders& control, const triggers::Ma3Target& target);
Result<ConsoleTriggerSend> send_console_trigger(const ControlSenders& control, const triggers::QlabTarget& target);
Result<ConsoleTriggerSend> send_console_trigger(const ControlSenders& control,
                                                const triggers::ResolumeTarget& target);

}  // namespace tiberlin::core
