#include "cue/types/flow_control.hpp"

#include "json/json.hpp"

namespace tiberlin::cue {

const CueId* FlowControl::target_cue_id() const {
    if (const auto* jump = std::get_if<JumpToCue>(&action)) return &jump->cue_id;
    if (const auto* jump = std::get_if<JumpToMarker>(&action)) return &jump->cue_id;
    return nullptr;
}

std::optional<std::string_view> FlowControl::external_trigger_refusal() const {
    switch (kind()) {
        case FlowControlKind::continue_normally:
        case FlowControlKind::skip_next:
            return "Flow action not supported for external triggers";
        case FlowControlKind::abort_group:
        case FlowControlKind::restart_group:
            // These act on the group that holds a cue, which a trigger lacks.
            return "Group flow actions require a source cue context";
        default:
            return std::nullopt;
    }
}

}  // namespace tiberlin::cue

// The family's codec is instantiated here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::cue::FlowControl)

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::FlowControl::JumpToCue)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::FlowControl::JumpToMarker)
