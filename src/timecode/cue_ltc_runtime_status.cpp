#include "timecode/cue_ltc_runtime_status.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::CueLtcRuntimeStatus)
