#include "timecode/timecode_state.hpp"

TIBERLIN_JSON_INSTANTIATE_WRITER(tiberlin::timecode::TimecodeState)
