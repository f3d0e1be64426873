#include "analysis/audio_analysis_result.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::AnalysisProvenance)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::AnalysisExtensions)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::AudioAnalysisResult)
