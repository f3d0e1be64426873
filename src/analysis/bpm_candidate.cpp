#include "analysis/bpm_candidate.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::BpmCandidate)
