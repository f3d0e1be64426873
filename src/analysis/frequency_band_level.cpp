#include "analysis/frequency_band_level.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::FrequencyBandBucket)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::FrequencyBandLevel)
