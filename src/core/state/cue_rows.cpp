#include "core/state/cue_rows.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::core::CueRuntimeState)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::core::CueTimingSnapshot)
