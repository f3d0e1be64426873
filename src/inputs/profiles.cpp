/*
 * Encodes a control's feedback state as a MIDI message for its light, and keeps profiles in a map
 * by id. Loading parses each built-in document and passes it through the same insert as other
 * profiles, so a later one with an equal id replaces the earlier. Lookups hand out pointers into
 * the map, which must outlive their use.
 */
#include "inputs/profiles.hpp"

namespace tiberlin::inputs {

std::optional<FeedbackMessage> HardwareProfile::encode_feedback(std::string_view control_key,
                                                                std::uint8_t state) const {
    const ProfileControlDefinition* control = controls.find(control_key);
    if (!control || !control->feedback) return std::nullopt;
    // The light levels of off, idle, active and error: an error blinks at
    // level 2, not 3.
    static constexpr std::array<std::uint8_t, 4> kLevels{0, 1, 127, 2};
    // Has to precede the indexing below, since state 4 would read past the table.
    if (state >= kLevels.size()) return std::nullopt;
    FeedbackMessage::Midi midi;
    midi.data2 = kLevels[state];
    if (const auto* note = std::get_if<ControlFeedbackEncoding::MidiNote>(&control->feedback->encoding)) {
        midi.message_type = cue::MidiMessageType::note_on;
        midi.channel = note->channel;
        midi.data1 = note->note;
    } else {
        // Whatever is not a note must be a MidiCc; with a third alternative in the variant,
        // std::get would throw here.
        const auto& cc = std::get<ControlFeedbackEncoding::MidiCc>(control->feedback->encoding);
        midi.message_type = cue::MidiMessageType::control_change;
        midi.channel = cc.channel;
        midi.data1 = cc.controller;
    }
    return FeedbackMessage{midi};
}

void HardwareProfileRegistry::insert(HardwareProfile profile) {
    // Copied rather than moved out, because the stored profile keeps its own id.
    std::string id = profile.id;
    profiles_.insert_or_assign(std::move(id), std::move(profile));
}

const HardwareProfile* HardwareProfileRegistry::find(std::string_view id) const {
    auto it = profiles_.find(id);
    return it == profiles_.end() ? nullptr : &it->second;
}

void HardwareProfileRegistry::load_builtin_profiles() {
    for (const std::string_view document : builtin_profile_documents()) {
        // A built-in document that does not read is left out without a word.
        if (auto profile = read_profile_document(document)) insert(std::move(*profile));
    }
}

}  // namespace tiberlin::inputs
