#pragma once
// The identity of an observed external input, its stable candidate id, and
// whether a mapping's source (or, without one, its target) describes it.
// Everything here is pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "triggers/trigger_input_protocol.hpp"

namespace tiberlin::cue {
enum class MidiMessageType;
}
namespace tiberlin::triggers {
struct TriggerMapping;
struct TriggerSource;
}  // namespace tiberlin::triggers

namespace tiberlin::inputs {

struct CandidateIdentity {
    // OSC: the address; MIDI: the message-type label; HTTP: the path.
    std::string address;
    std::optional<std::string> method;  // HTTP method as received ("POST")
    std::optional<std::uint8_t> channel;
    std::optional<std::uint8_t> data1;
    triggers::TriggerInputProtocol protocol = triggers::TriggerInputProtocol::osc;
};

// "{protocol}|{address}[|ch{channel}][|d1{data1}][|{method lower-cased}][|{scope}]":
// the address keeps its case; an empty scope still adds its separator.
std::string candidate_identity_text(const CandidateIdentity& identity, const std::optional<std::string>& scope);

// "inbox-" and 16 lower-case hex digits of the SipHash-1-3 (keys 0) of the
// identity text followed by one 0xFF byte: the same in every run.
std::string compute_candidate_id(const CandidateIdentity& identity, const std::optional<std::string>& scope);

// "note_on", "note_off", "control_change", "program_change", "pitch_bend".
std::string_view midi_message_type_label(cue::MidiMessageType message_type);

// Texts compare trimmed of Unicode white space and fully lower-cased; the
// sources' and targets' profile ids, arguments, data2 and bodies are not
// consulted.
bool source_matches_identity(const triggers::TriggerSource& source, const CandidateIdentity& identity);
// The source when there is one, else the target's address (OSC, MIDI and
// HTTP targets only). The mapping's `enabled` flag is the caller's to check.
bool mapping_matches_identity(const triggers::TriggerMapping& mapping, const CandidateIdentity& identity);

}  // namespace tiberlin::inputs
