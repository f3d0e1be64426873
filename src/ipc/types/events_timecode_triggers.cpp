#include "ipc/types/events_timecode_triggers.hpp"

TIBERLIN_JSON_INSTANTIATE_WRITER(tiberlin::ipc::events::TimecodeUpdated)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::TimecodeTriggerFired)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::TimecodeTriggerSkipped)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::TimecodeTriggerFailed)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::TimecodeTriggerEnableBlocked)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::TriggerMappingDispatched)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::TriggerMonitor)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::TriggerInboxReceived)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::ipc::events::TriggerInboxLearnCaptured)
