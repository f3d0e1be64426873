#include "triggers/trigger_input_config.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::OscInputConfig)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::MidiInputConfig)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::HttpInputConfig)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::triggers::TriggerInputConfig)
