#pragma once
// Tempo from an onset strength curve: an interval histogram of the detected
// onsets first, an autocorrelation of the curve when that finds nothing, then
// half/double candidates, a confidence and a guard against fast primaries
// that are really subdivisions of a slower pulse. Pure functions for the
// analysis threads.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/bpm_candidate.hpp"
#include "analysis/frequency_band_level.hpp"
#include "analysis/onset_detection.hpp"
#include "analysis/onset_strength_curve.hpp"

namespace tiberlin::analysis::bpm_detection {

inline constexpr std::string_view ambiguity_warning =
    "Half/double tempo ambiguity detected \u2014 verify before applying";
inline constexpr std::string_view low_confidence_warning = "Low confidence \u2014 try tap tempo or manual adjustment";

struct BpmDetectionResult {
    double bpm = 0;  // always the first candidate's
    double confidence = 0;
    std::string confidence_label;
    std::vector<BpmCandidate> candidates;  // largest confidence first; the first is "Primary"
    std::vector<std::string> warnings;
    std::string algorithm;  // "interval_histogram" or "autocorrelation"
};

std::optional<BpmDetectionResult> detect_bpm_from_onset_curve(const OnsetStrengthCurve& curve);
std::optional<BpmDetectionResult> detect_bpm_from_onset_candidates(std::span<const OnsetCandidate> onsets);

// Appends the half and double of the first candidate's tempo when they fall in
// 60–200 BPM and no candidate is already within 2 BPM; does not sort.
void add_half_double_candidates(std::vector<BpmCandidate>& candidates);

// How clearly the primary (score `primary_score`) stands out, lowered when few
// onsets or little curve energy (`evidence`) back it; 0 to 1.
double compute_confidence(std::span<const BpmCandidate> candidates, double primary_score, double evidence);

std::string confidence_label(double confidence);

// The finest of `levels`, when it has two buckets or more.
const FrequencyBandLevel* finest_band_level(std::span<const FrequencyBandLevel> levels);
// Buckets per second over the span `buckets` covers, its samples counted at 44100 Hz.
float band_frame_rate(const std::vector<FrequencyBandBucket>& buckets);

// The positive growth of the three lowest bands at the finest level: the bass
// pulse, at its bucket rate.
std::optional<OnsetStrengthCurve> low_band_onset_curve_from_frequency_levels(
    std::span<const FrequencyBandLevel> levels);

}  // namespace tiberlin::analysis::bpm_detection
