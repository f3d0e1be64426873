#include "ipc/types/events_flow.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CueAutoContinued)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CueAutoFollowed)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CueAutoFlowBlocked)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CueWaitEntered)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CueWaitReleased)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::JumpPerformed)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::GroupRestarted)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::ShowRestarted)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::StopRequested)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::MarkerTriggered)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::CallTargetLaunched)
