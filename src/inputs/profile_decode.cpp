// Turning a trigger candidate into a control event through a profile.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "inputs/payload_summary.hpp"
#include "inputs/profiles.hpp"
#include "util/unicode.hpp"

namespace tiberlin::inputs {

namespace {

using triggers::TriggerInboxCandidate;
using triggers::TriggerInputProtocol;

// The first OSC argument as a decimal number; 0 when there is none, it does
// not read, or it is not finite.
double osc_raw_value(const std::optional<std::string>& summary) {
    // No summary, an unreadable one and a sent zero all give 0.0, so callers cannot tell them
    // apart.
    if (!summary) return 0.0;
    std::string_view text = *summary;
    // One sign at most; from_chars reads a "-" but never a "+".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would reach from_chars as "-5" and read as minus five instead of
        // 0.
        if (!text.empty() && text.front() == '-') return 0.0;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: "0.5x" stops at the x and gives 0. from_chars also
    // accepts "inf" and "nan", which isfinite turns into 0.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0.0;
    return value;
}

// Shared by the MIDI and OSC paths. The event reports the control's own id, not the key it stands
// under in the profile, and the copied candidate repeats name, id and kind so that both agree.
// message_type is left to the callers, which fill it in afterwards.
ControlEvent make_control_event(const TriggerInboxCandidate& candidate, const ProfileControlDefinition& control,
                                double raw_value, double value, ControlValueKind kind, std::optional<NoteEdge> edge) {
    ControlEvent event;
    event.profile_id = candidate.profile_id.value_or(std::string());
    event.logical_control_id = control.id;
    event.control_name = control.name;
    event.candidate = candidate;
    event.candidate.control_name = control.name;
    event.candidate.value_kind = std::string(json::spelling(kind));
    event.candidate.logical_control_id = control.id;
    event.raw_value = raw_value;
    event.value = value;
    event.note_edge = edge;
    event.value_kind = kind;
    event.control_type = control.type;
    return event;
}

// Starts from the values that suit a control change, continuous with data2 over 127, and lets the
// switch override what differs. A data2 of 127 gives raw 127 and value 1.0.
ControlEvent midi_control_event(const TriggerInboxCandidate& candidate, const ProfileControlDefinition& control,
                                const MidiPayload& message) {
    const double data2 = message.data2;
    double raw = data2;
    double value = data2 / 127.0;
    ControlValueKind kind = ControlValueKind::continuous;
    std::optional<NoteEdge> edge;
    switch (message.message_type) {
        case cue::MidiMessageType::note_on:
            kind = ControlValueKind::note_on;
            edge = NoteEdge::press;
            break;
        case cue::MidiMessageType::note_off:
            kind = ControlValueKind::note_off;
            edge = NoteEdge::release;
            break;
        case cue::MidiMessageType::control_change:
            break;
        case cue::MidiMessageType::program_change:
            kind = ControlValueKind::discrete;
            break;
        case cue::MidiMessageType::pitch_bend:
            // Only the most significant seven bits travel: full deflection
            // reads 16256 / 16383, just under 1.
            raw = data2 * 128.0;
            // A data2 of 64 gives raw 8192 and value 8192 / 16383, just above one half.
            value = raw / 16383.0;
            break;
    }
    ControlEvent event = make_control_event(candidate, control, raw, value, kind, edge);
    // "NoteOn" -> "noteon" for a candidate that named no type.
    if (!event.candidate.message_type)
        event.candidate.message_type = util::to_lower_full(json::debug_name(message.message_type));
    return event;
}

// data2 is not compared, so a matcher fits its note or controller at every velocity or position. A
// control that should report both press and release needs one matcher for note_on and another for
// note_off.
bool matcher_fits(const MidiControlMatcher& matcher, const MidiPayload& message) {
    return matcher.message_type == message.message_type && matcher.channel == message.channel &&
           matcher.data1 == message.data1;
}

// An empty `midi_matchers` list counts as none, which leaves such a control open to its OSC
// matcher.
bool has_midi_matchers(const ProfileControlDefinition& control) {
    return control.midi_matcher.has_value() || (control.midi_matchers && !control.midi_matchers->empty());
}

// Whether any of the control's MIDI matchers (`midi_matcher`, then
// `midi_matchers`) fits the message.
bool any_matcher_fits(const ProfileControlDefinition& control, const MidiPayload& message) {
    if (control.midi_matcher && matcher_fits(*control.midi_matcher, message)) return true;
    return control.midi_matchers &&
           std::any_of(control.midi_matchers->begin(), control.midi_matchers->end(),
                       [&](const MidiControlMatcher& matcher) { return matcher_fits(matcher, message); });
}

}  // namespace

// Returns at the first control that fits, in document order. When two controls match the same
// message, the earlier one hides the later, so reordering a document can change what it decodes
// to.
std::optional<ControlEvent> HardwareProfile::decode(const TriggerInboxCandidate& candidate) const {
    if (controls.empty()) return std::nullopt;
    // The payload summary is the same for every control: read it once.
    std::optional<MidiPayload> message;
    // Stays empty for other protocols or without a summary; controls with MIDI matchers are then
    // passed over.
    if (candidate.protocol == TriggerInputProtocol::midi && candidate.payload_summary)
        message = read_payload_summary(*candidate.payload_summary);

    for (const auto& [key, control] : controls) {
        if (has_midi_matchers(control)) {
            // MIDI matchers decide alone, even beside an OSC matcher.
            if (message && any_matcher_fits(control, *message)) return midi_control_event(candidate, control, *message);
            continue;
        }
        if (control.osc_matcher && candidate.protocol == TriggerInputProtocol::osc &&
            candidate.display_name == control.osc_matcher->address) {
            // raw keeps the number as sent while value is held to 0..1: 1.5 gives raw 1.5 and
            // value 1.0. A missing or unreadable argument still makes an event, with 0 for both.
            const double raw = osc_raw_value(candidate.value_summary);
            ControlEvent event = make_control_event(candidate, control, raw, std::clamp(raw, 0.0, 1.0),
                                                    ControlValueKind::continuous, std::nullopt);
            // Overwrites whatever type the candidate named, whereas the MIDI path keeps a type
            // that is already there.
            event.candidate.message_type = "osc_message";
            return event;
        }
    }
    return std::nullopt;
}

std::optional<ControlEvent> HardwareProfileAdapterRegistry::decode(const TriggerInboxCandidate& candidate) const {
    if (!candidate.profile_id) return std::nullopt;
    const std::string& id = *candidate.profile_id;
    // An adapter that returns nothing ends the search; the profile of the same id is not tried
    // after it. A null adapter pointer counts as no adapter and falls through to the profile.
    if (auto it = adapters.find(id); it != adapters.end() && it->second) return it->second->decode(candidate);
    if (const HardwareProfile* profile = profiles.find(id)) return profile->decode(candidate);
    return std::nullopt;
}

}  // namespace tiberlin::inputs
