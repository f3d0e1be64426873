#include "analysis/beat_grid_suggestion.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::BpmAnalysisNote)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::BeatGridSuggestion)
