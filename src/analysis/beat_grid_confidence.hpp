#pragma once
// Whether a fixed beat grid on a detected tempo can be trusted, judged
// against the tempo the track is expected to have. Pure.

#include <optional>
#include <span>

#include "analysis/beat_grid_trust_evaluation.hpp"

namespace tiberlin::analysis::beat_grid_confidence {

struct BeatGridTrustInputs {
    std::optional<double> detected_bpm;
    std::optional<double> confidence;
    std::span<const double> accepted_bpms;  // values ≤ 0 are ignored
    double expected_bpm = 0;                // ≤ 0: none
    bool expected_bpm_applies = false;
    bool diagnostic_only = false;
    double tolerance_percent = 3.0;  // negative counts as 0
};

BeatGridTrustEvaluation evaluate_beat_grid_trust(const BeatGridTrustInputs& inputs);

}  // namespace tiberlin::analysis::beat_grid_confidence
