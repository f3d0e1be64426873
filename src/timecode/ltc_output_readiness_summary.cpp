#include "timecode/ltc_output_readiness_summary.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::LtcOutputReadinessSummary)
