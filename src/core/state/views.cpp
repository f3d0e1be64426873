#include "core/state/views.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::core::CurrentWaitConditionView)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::core::FlowDecisionView)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::core::JumpTargetView)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::core::ExternalCueHealthEntry)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::core::ActorVoiceTrackRuntime)
