#include "timecode/timecode_config.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::TimecodeConfig)
