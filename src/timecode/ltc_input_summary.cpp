#include "timecode/ltc_input_summary.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::LtcInputSummary)
