#include "timecode/timecode_state.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::TimecodeState)
