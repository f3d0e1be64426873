#include "analysis/first_beat_suggestion.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::FirstBeatCandidate)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::FirstBeatSuggestion)
