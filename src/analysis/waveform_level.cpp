#include "analysis/waveform_level.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::WaveformSummaryBucket)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::WaveformLevel)
