#include "timecode/ltc_input_config.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::LtcInputConfig)
