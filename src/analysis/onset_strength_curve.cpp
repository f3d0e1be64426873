#include "analysis/onset_strength_curve.hpp"

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::analysis::OnsetStrengthCurve)
