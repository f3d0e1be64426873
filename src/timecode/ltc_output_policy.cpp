#include "timecode/ltc_output_policy.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::CueLtcPlaybackPolicy)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::LtcOutputPolicy)
