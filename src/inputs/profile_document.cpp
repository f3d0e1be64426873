// Reading a controller profile document. The record descriptions live here:
// profiles are only ever read, and only by this file.

#include "inputs/profiles.hpp"
#include "json/json.hpp"

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(inputs::EndpointMatchRule, "EndpointMatchRule", member("name_contains", &T::name_contains));

TIBERLIN_JSON_DESCRIBE(inputs::MidiControlMatcher, "MidiControlMatcher",
                       member("message_type", &T::message_type),
                       member("channel", &T::channel),
                       member("data1", &T::data1));

TIBERLIN_JSON_DESCRIBE(inputs::OscControlMatcher, "OscControlMatcher", member("address", &T::address));

// The third argument, "midi_note", is the value of "type" that selects this alternative of the
// encoding's variant.
TIBERLIN_JSON_DESCRIBE_TAGGED(inputs::ControlFeedbackEncoding::MidiNote,
                              "ControlFeedbackEncoding::MidiNote", "midi_note",
                              member("note", &T::note),
                              member("channel", &T::channel));

TIBERLIN_JSON_DESCRIBE_TAGGED(inputs::ControlFeedbackEncoding::MidiCc, "ControlFeedbackEncoding::MidiCc", "midi_cc",
                              member("controller", &T::controller),
                              member("channel", &T::channel));

// Joins the two alternatives above: `tag` names the member that selects one, `variant` the field
// that holds the result. For example {"type": "midi_cc", "controller": 7, "channel": 1} becomes a
// MidiCc with controller 7 on channel 1.
template <>
struct Describe<inputs::ControlFeedbackEncoding> {
    static constexpr std::string_view name = "ControlFeedbackEncoding";
    static constexpr std::string_view tag = "type";
    static constexpr auto variant = &inputs::ControlFeedbackEncoding::encoding;
};

// Carries data2 as well, which the matchers leave out: a message to send needs its value, a
// matcher does not look at it.
TIBERLIN_JSON_DESCRIBE_TAGGED(inputs::FeedbackMessage::Midi, "FeedbackMessage::Midi", "midi",
                              member("message_type", &T::message_type),
                              member("channel", &T::channel),
                              member("data1", &T::data1),
                              member("data2", &T::data2));

// Written out instead of using the macro because this alternative answers to a second tag,
// `tag_alias`, besides its main one.
template <>
struct Describe<inputs::FeedbackMessage::SysEx> {
    using T = inputs::FeedbackMessage::SysEx;
    static constexpr std::string_view name = "FeedbackMessage::SysEx";
    static constexpr std::string_view tag_value = "sys_ex";
    static constexpr std::string_view tag_alias = "sysex";
    // Being a template, this is instantiated only when something asks for the members.
    template <class = void>
    static auto members() {
        return json::members(member("bytes", &T::bytes));
    }
};

template <>
struct Describe<inputs::FeedbackMessage> {
    static constexpr std::string_view name = "FeedbackMessage";
    static constexpr std::string_view tag = "type";
    static constexpr auto variant = &inputs::FeedbackMessage::message;
};

// "id" is what decoded events report. The key a control stands under in "controls" is separate,
// and it is that key which feedback looks up, so the two may differ.
TIBERLIN_JSON_DESCRIBE(inputs::ProfileControlDefinition, "ProfileControlDefinition",
                       member("id", &T::id),
                       member("name", &T::name),
                       member("type", &T::type),
                       member("default_mode", &T::default_mode).defaulted(),
                       member("midi_matcher", &T::midi_matcher),
                       member("midi_matchers", &T::midi_matchers),
                       member("osc_matcher", &T::osc_matcher),
                       member("feedback", &T::feedback));

// The fallbacks for version and max_events_per_second repeat the initialisers in the struct, "1"
// and 100. Change both places together, or a profile built in code will differ from one read from
// a document that leaves them out.
TIBERLIN_JSON_DESCRIBE(inputs::HardwareProfile, "HardwareProfile",
                       member("id", &T::id),
                       member("vendor", &T::vendor),
                       member("product", &T::product),
                       member("version", &T::version).default_to(inputs::default_profile_version()),
                       member("transport", &T::transport),
                       member("endpoint_match", &T::endpoint_match),
                       member("controls", &T::controls).defaulted(),
                       member("initialization", &T::initialization).defaulted(),
                       member("max_events_per_second", &T::max_events_per_second).default_to(100),
                       member("provenance", &T::provenance));

// Reads the JSON object straight into ProfileControls, which keeps document order. Going through a
// hash map would lose that order, and with it the rule for which control wins when two fit one
// message.
Read<inputs::ProfileControls> Codec<inputs::ProfileControls>::read(Input& in) {
    return read_map<inputs::ProfileControls, inputs::ProfileControlDefinition>(in);
}

}  // namespace tiberlin::json

namespace tiberlin::inputs {

std::string default_profile_version() { return "1"; }

Result<HardwareProfile> read_profile_document(std::string_view text) { return json::from_text<HardwareProfile>(text); }

// Keeps `index_` and `entries_` in step: each key maps to its entry's position. Entries are never
// removed or reordered, so positions stay right, and being numbers rather than pointers they also
// hold in a copy. Inserting a, b, a leaves a at 0 with the second definition and b at 1.
void ProfileControls::insert_or_assign(std::string key, ProfileControlDefinition definition) {
    if (auto it = index_.find(std::string_view(key)); it != index_.end()) {
        entries_[it->second].second = std::move(definition);
        return;
    }
    // This has to come before the append: the size is still the position the new entry will get,
    // and `key` has not been moved from yet.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(definition));
}

// The pointer leads into `entries_`, so a later insertion that makes the vector grow leaves it
// dangling.
const ProfileControlDefinition* ProfileControls::find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

}  // namespace tiberlin::inputs
