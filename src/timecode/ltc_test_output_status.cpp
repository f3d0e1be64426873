#include "timecode/ltc_test_output_status.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::timecode::LtcTestOutputStatus)
