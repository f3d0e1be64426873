#include "analysis/bpm_v2_diagnostic.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::BpmV2CandidateDiagnostic)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::BpmV2Diagnostic)
