#include "cue/types/ltc_output.hpp"

// The record is fully described in its header; this unit keeps the header
// compiled on its own.

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::CueLtcOutputAssignment)
