#include "analysis/audio_analysis_metadata.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::AudioAnalysisMetadata)
