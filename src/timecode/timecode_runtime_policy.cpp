#include "timecode/timecode_runtime_policy.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::TimecodeRuntimePolicy)
