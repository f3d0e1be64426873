#include "triggers/trigger_test_output.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerTestOutputResult)
