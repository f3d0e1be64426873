#include "analysis/beat_grid_trust_evaluation.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::BeatGridTrustEvaluation)
