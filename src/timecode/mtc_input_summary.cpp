#include "timecode/mtc_input_summary.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::MtcInputSummary)
