#include "cue/types/flow_control.hpp"

#include "json/json.hpp"

namespace tiberlin::cue {

const CueId* FlowControl::target_cue_id() const {
    if (const auto* jump = std::get_if<JumpToCue>(&action)) return &jump->cue_id;
    if (const auto* jump = std::get_if<JumpToMarker>(&action)) return &jump->cue_id;
    return nullptr;
}

}  // namespace tiberlin::cue

// The family's codec is instantiated here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::cue::FlowControl)

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::FlowControl::JumpToCue)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::FlowControl::JumpToMarker)
