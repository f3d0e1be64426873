#pragma once
// The second tempo analysis: the first detection's candidates re-scored on
// the broadband onset curve, a kick-likelihood curve from the lowest bands
// and a transient curve from the highest. Diagnostic only. Pure.

#include <optional>
#include <span>
#include <vector>

#include "analysis/audio_asset.hpp"
#include "analysis/bpm_v2_diagnostic.hpp"
#include "analysis/frequency_band_level.hpp"
#include "analysis/onset_strength_curve.hpp"

namespace tiberlin::analysis::bpm_detection_v2 {

struct BpmV2Candidate {
    double bpm = 0;
    double combined_score = 0;
    double broadband_score = 0;
    double kick_score = 0;
    double high_score = 0;
    double subdivision_penalty = 1;  // 0.65 or 1
};

struct BpmDetectionV2Result {
    std::vector<BpmV2Candidate> candidates;  // largest combined score first
    double primary_bpm = 0;
    double confidence = 0;  // the first combined score, at most 1
};

std::optional<BpmDetectionV2Result> detect_bpm_v2_from_asset(const AudioAnalysisAsset& asset);
std::optional<OnsetStrengthCurve> kick_likelihood_curve_from_frequency_levels(
    std::span<const FrequencyBandLevel> levels);
std::optional<OnsetStrengthCurve> high_band_curve_from_frequency_levels(std::span<const FrequencyBandLevel> levels);
// Mean curve value on the best-aligned beat grid at `bpm` (16 offsets at
// most), reduced by up to half when the grid covers few beats.
double pulse_score(const OnsetStrengthCurve& curve, double bpm);

}  // namespace tiberlin::analysis::bpm_detection_v2
