#include "cue/types/timeline_marker.hpp"

namespace tiberlin::cue {

std::string default_marker_color() { return "#3b82f6"; }

std::vector<triggers::TriggerMapping> TimelineMarker::resolved_trigger_mappings() const {
    if (!trigger_mappings.empty()) return trigger_mappings;
    // No trimming: a cue id of blanks still counts as naming a cue.
    if (!trigger_enabled || !trigger_cue_id || trigger_cue_id->text.empty()) return {};

    triggers::TriggerMapping legacy;
    legacy.id = "legacy:" + id;
    legacy.enabled = true;
    legacy.target =
        triggers::TriggerTarget{triggers::InternalCueTarget{*trigger_cue_id, triggers::InternalCueAction::go}};
    legacy.retrigger_policy = triggers::RetriggerPolicy::ignore_while_active;
    legacy.notes = "Synthesized from legacy trigger fields";
    return {std::move(legacy)};
}

}  // namespace tiberlin::cue

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::TimelineMarker)
