#include "triggers/trigger_input_learn_state.hpp"

#include "json/json.hpp"

// The family's codec is instantiated here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::triggers::TriggerInputLearnState)

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerInputLearnState::Idle)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerInputLearnState::Arming)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerInputLearnState::Armed)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerInputLearnState::Captured)
