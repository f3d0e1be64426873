#pragma once
// Where a beat grid at a known tempo should start: a comb of beat-spaced taps
// slid over the onset strength curve in 5 ms steps. A grid start only, never
// a musical downbeat. Stateless; runs on first-beat analysis threads.

#include <atomic>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/audio_asset.hpp"
#include "analysis/first_beat_suggestion.hpp"
#include "analysis/onset_strength_curve.hpp"

namespace tiberlin::analysis::first_beat_alignment {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using FirstBeatOutcome = std::expected<FirstBeatSuggestion, std::string>;

inline constexpr std::string_view first_beat_algorithm = "comb_filter_spectral_flux_v1";

struct FirstBeatAnalyzer {
    static FirstBeatOutcome analyze_from_asset(const AudioAnalysisAsset& asset, const CancelFlag& cancel, double bpm);
    // Decodes the file itself, for when no asset could be had.
    static FirstBeatOutcome analyze(std::string_view path, const CancelFlag& cancel, double bpm);
    static FirstBeatOutcome analyze_samples(std::span<const float> samples, const CancelFlag& cancel, float sample_rate,
                                            double bpm);
    static FirstBeatOutcome analyze_from_onset_curve(const OnsetStrengthCurve& curve, const CancelFlag& cancel,
                                                     double bpm);
};

// Confidence (0.1 to 0.9) and its label from how the best comb score stands
// out from the second and from the curve's mean.
std::pair<double, std::string> compute_confidence(std::span<const float> values, double best, double second);

}  // namespace tiberlin::analysis::first_beat_alignment
