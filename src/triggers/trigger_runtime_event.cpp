#include "triggers/trigger_runtime_event.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerRuntimeEvent)
