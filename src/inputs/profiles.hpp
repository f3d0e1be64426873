#pragma once
// Controller profiles: a JSON document per hardware controller that says
// which incoming MIDI or OSC messages belong to which physical control, and
// how a control's light is addressed. The registry of profiles turns trigger
// candidates into control events and controls into feedback messages.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "json/describe.hpp"
#include "triggers/control_mode.hpp"
#include "triggers/trigger_inbox_candidate.hpp"
#include "util/result.hpp"

namespace tiberlin::inputs {

enum class ProfileTransport : std::uint8_t { midi, osc, adapter };
enum class ControlType : std::uint8_t { button, toggle, fader, encoder, pad, encoder_press, unknown };
// Candidate texts "discrete" ... "note_off"; printed (json::debug_name) as
// "Discrete" ... "NoteOff". Decoding never produces `relative`.
enum class ControlValueKind : std::uint8_t { discrete, continuous, relative, note_on, note_off };
enum class NoteEdge : std::uint8_t { press, release };

struct EndpointMatchRule {
    std::string name_contains;
    bool operator==(const EndpointMatchRule&) const = default;
};

// One MIDI message that belongs to a control. Channels are 1 to 16.
struct MidiControlMatcher {
    cue::MidiMessageType message_type = cue::MidiMessageType::note_on;
    std::uint8_t channel = 0;
    std::uint8_t data1 = 0;  // note, controller or program; 0 for pitch bend
    bool operator==(const MidiControlMatcher&) const = default;
};

// Compared byte for byte with the address of incoming OSC messages.
struct OscControlMatcher {
    std::string address;
    bool operator==(const OscControlMatcher&) const = default;
};

// The alternatives of the two tagged records below. They stand outside them
// so that they are complete where each variant is declared.
namespace feedback_encoding {
struct MidiNote {
    std::uint8_t note = 0;
    std::uint8_t channel = 0;
    bool operator==(const MidiNote&) const = default;
};
struct MidiCc {
    std::uint8_t controller = 0;
    std::uint8_t channel = 0;
    bool operator==(const MidiCc&) const = default;
};
}  // namespace feedback_encoding
namespace feedback_message {
struct Midi {
    cue::MidiMessageType message_type = cue::MidiMessageType::note_on;
    std::uint8_t channel = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    bool operator==(const Midi&) const = default;
};
struct SysEx {
    std::vector<std::uint8_t> bytes;  // the whole message, F0 to F7
    bool operator==(const SysEx&) const = default;
};
}  // namespace feedback_message

// How a control's light is driven, tagged by "type".
struct ControlFeedbackEncoding {
    using MidiNote = feedback_encoding::MidiNote;
    using MidiCc = feedback_encoding::MidiCc;
    std::variant<MidiNote, MidiCc> encoding;
    bool operator==(const ControlFeedbackEncoding&) const = default;
};

// A message for a controller, tagged by "type" ("sysex" reads as "sys_ex").
struct FeedbackMessage {
    using Midi = feedback_message::Midi;
    using SysEx = feedback_message::SysEx;
    std::variant<Midi, SysEx> message;
    bool operator==(const FeedbackMessage&) const = default;
};

struct ProfileControlDefinition {
    std::string id;    // reported in decoded events
    std::string name;  // reported in decoded events
    ControlType type = ControlType::unknown;
    triggers::ControlMode default_mode = triggers::ControlMode::momentary;  // carried, not used by decoding
    std::optional<MidiControlMatcher> midi_matcher;
    std::optional<std::vector<MidiControlMatcher>> midi_matchers;
    std::optional<OscControlMatcher> osc_matcher;
    std::optional<ControlFeedbackEncoding> feedback;
    bool operator==(const ProfileControlDefinition&) const = default;
};

// Hashes a key of a map by string as its view, so that a lookup by view
// makes no string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

// The controls of a profile by key, kept in document order: decoding tries
// them in that order, feedback looks them up by key. A key read twice keeps
// its first place and takes the later definition.
class ProfileControls {
public:
    using Entry = std::pair<std::string, ProfileControlDefinition>;

    void insert_or_assign(std::string key, ProfileControlDefinition definition);
    const ProfileControlDefinition* find(std::string_view key) const;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

    bool operator==(const ProfileControls& other) const { return entries_ == other.entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
};

struct ControlEvent;

struct HardwareProfile {
    std::string id;  // the registry key, and the id trigger inputs name
    std::string vendor;
    std::string product;
    std::string version = "1";
    ProfileTransport transport = ProfileTransport::midi;
    std::vector<EndpointMatchRule> endpoint_match;
    ProfileControls controls;
    std::vector<FeedbackMessage> initialization;  // carried; nothing sends it
    std::uint32_t max_events_per_second = 100;
    std::optional<std::string> provenance;

    bool operator==(const HardwareProfile&) const = default;

    // The control the candidate addresses, with its value, or nothing. A
    // control with MIDI matchers decodes only MIDI; one with only an OSC
    // matcher only OSC; HTTP candidates never decode.
    std::optional<ControlEvent> decode(const triggers::TriggerInboxCandidate& candidate) const;
    // The message that shows feedback state 0 (off), 1 (idle), 2 (active) or
    // 3 (error) on the control under `control_key`; nothing for a control
    // without feedback or another state.
    std::optional<FeedbackMessage> encode_feedback(std::string_view control_key, std::uint8_t state) const;
};

// "1", the version of a document that names none.
std::string default_profile_version();

// A whole profile document; a missing required member or a value of the
// wrong kind rejects it, with the reader's error " at line L column C".
Result<HardwareProfile> read_profile_document(std::string_view text);

// A candidate decoded through a profile.
struct ControlEvent {
    std::string profile_id;
    std::string logical_control_id;
    std::string control_name;
    // The candidate, with message_type, control_name, value_kind and
    // logical_control_id filled in.
    triggers::TriggerInboxCandidate candidate;
    double raw_value = 0;  // in the message's own scale
    double value = 0;      // 0..1
    std::optional<NoteEdge> note_edge;
    ControlValueKind value_kind = ControlValueKind::discrete;
    ControlType control_type = ControlType::unknown;
};

// Decodes the candidates of one profile id in code instead of a document.
// None ships; one registered under a profile id answers for it alone.
class HardwareProfileAdapter {
public:
    virtual ~HardwareProfileAdapter() = default;
    // The profile id the adapter stands for.
    virtual std::string_view profile_id() const = 0;
    virtual std::optional<ControlEvent> decode(const triggers::TriggerInboxCandidate& candidate) const = 0;
};

class HardwareProfileRegistry {
public:
    // Replaces a profile registered under the same id.
    void insert(HardwareProfile profile);
    const HardwareProfile* find(std::string_view id) const;
    std::size_t size() const { return profiles_.size(); }

    // Registers the three documents that ship with the engine, in order:
    // "ah_sq", "akai_apc_mini_mkii", "soundswitch_control_one". A document
    // that does not read is skipped.
    void load_builtin_profiles();

private:
    std::unordered_map<std::string, HardwareProfile, TextHash, std::equal_to<>> profiles_;
};

// The engine's profiles and adapters, built once with the engine and then
// only read.
struct HardwareProfileAdapterRegistry {
    HardwareProfileRegistry profiles;
    std::unordered_map<std::string, std::shared_ptr<const HardwareProfileAdapter>> adapters;

    // The adapter registered under the candidate's profile id decides alone;
    // else the profile of that id; else, or without a profile id, nothing.
    std::optional<ControlEvent> decode(const triggers::TriggerInboxCandidate& candidate) const;
};

// The built-in documents as embedded, in loading order.
const std::array<std::string_view, 3>& builtin_profile_documents();

}  // namespace tiberlin::inputs

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(inputs::ProfileTransport, "ProfileTransport", "midi", "osc", "adapter");

TIBERLIN_JSON_DESCRIBE_ENUM(inputs::ControlType, "ControlType", "button", "toggle", "fader", "encoder", "pad",
                            "encoder_press", "unknown");

TIBERLIN_JSON_DESCRIBE_ENUM(inputs::ControlValueKind, "ControlValueKind", "discrete", "continuous", "relative",
                            "note_on", "note_off");

template <>
struct Codec<inputs::ProfileControls> {
    // Profiles are only read.
    static Read<inputs::ProfileControls> read(Input& in);
};

}  // namespace tiberlin::json
