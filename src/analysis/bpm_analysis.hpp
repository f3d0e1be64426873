#pragma once
// The beat-grid tempo suggestion for one file: the first tempo detection,
// re-checked against the bass pulse, adjusted to a tapped tempo, judged for
// trust against a reference tempo and accompanied by the v2 diagnostic.
// Stateless; runs on beat-grid analysis threads.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/audio_asset.hpp"
#include "analysis/beat_grid_suggestion.hpp"
#include "analysis/bpm_detection.hpp"
#include "analysis/bpm_reference.hpp"

namespace tiberlin::analysis::bpm_analysis {

using BeatGridOutcome = std::expected<BeatGridSuggestion, std::string>;

struct AudioBpmAnalyzer {
    static BeatGridOutcome analyze_from_asset(const AudioAnalysisAsset& asset,
                                              const std::optional<BpmReference>& reference);
    // Decodes and analyses the file itself, for when no asset could be had.
    static BeatGridOutcome analyze(std::string_view path, std::uint64_t duration_hint_ms,
                                   const std::optional<BpmReference>& reference);
};

// The steps after detection: warnings, the tapped-tempo adoption, the
// candidate order, the algorithm name and the trust verdict. `detection`
// holds the proposal as the low-band check left it.
BeatGridSuggestion suggestion_from_detection(const bpm_detection::BpmDetectionResult& detection,
                                             const std::optional<BpmReference>& reference, std::string_view source_word,
                                             std::uint64_t analysis_ms);

// Promotes a bass-supported subdivision of a fast primary tempo (changes
// `detection` in place); true when it did.
bool apply_low_band_check(bpm_detection::BpmDetectionResult& detection, const OnsetStrengthCurve& low_band,
                          std::string_view path);

}  // namespace tiberlin::analysis::bpm_analysis
