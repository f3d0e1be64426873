#include "triggers/trigger_input_status.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerInputHealth)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerInputStatus)
