#pragma once
// The answer of one beat-grid analysis: the tempo proposed for a cue's beat
// grid, its confidence, ranked alternatives, operator warnings and the
// diagnostics behind them. Written only (event payloads and the analysis
// result), never read back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/beat_grid_trust_evaluation.hpp"
#include "analysis/bpm_candidate.hpp"
#include "analysis/bpm_v2_diagnostic.hpp"
#include "json/describe.hpp"

namespace tiberlin::analysis {

// A structured note; nothing produces one yet, so suggestions carry none.
struct BpmAnalysisNote {
    std::string severity;
    std::string code;
    std::string message;
    std::optional<std::string> context;

    bool operator==(const BpmAnalysisNote&) const = default;
};

struct BeatGridSuggestion {
    std::optional<std::uint64_t> total_elapsed_ms;  // set by the analysis job
    std::optional<BpmV2Diagnostic> v2_diagnostic;
    std::string confidence_label;
    std::vector<BpmCandidate> candidates;  // at most 5, the proposed tempo first
    std::vector<std::string> warnings;
    std::string algorithm;
    std::string promotion_reason;  // empty unless a tapped tempo replaced the detected one
    std::vector<BpmAnalysisNote> notes;
    std::optional<std::string> recommendation_source;
    std::optional<std::string> reliability_tier;
    std::optional<BeatGridTrustEvaluation> trust_evaluation;  // only with a reference tempo
    std::optional<std::string> operator_recommendation;
    double bpm = 0;
    double confidence = 0;
    std::uint64_t first_beat_ms = 0;
    std::uint64_t analysis_ms = 0;
    bool reference_bpm_matched = false;

    bool operator==(const BeatGridSuggestion&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::BpmAnalysisNote, "BpmAnalysisNote",
                       member("severity", &T::severity),
                       member("code", &T::code),
                       member("message", &T::message),
                       member("context", &T::context).omit_when_none());

TIBERLIN_JSON_DESCRIBE(analysis::BeatGridSuggestion, "BeatGridSuggestion",
                       member("total_elapsed_ms", &T::total_elapsed_ms).omit_when_none(),
                       member("v2_diagnostic", &T::v2_diagnostic).omit_when_none(),
                       member("confidence_label", &T::confidence_label),
                       member("candidates", &T::candidates),
                       member("warnings", &T::warnings),
                       member("algorithm", &T::algorithm),
                       member("promotion_reason", &T::promotion_reason).omit_when_empty(),
                       member("notes", &T::notes).omit_when_empty(),
                       member("recommendation_source", &T::recommendation_source).omit_when_none(),
                       member("reliability_tier", &T::reliability_tier).omit_when_none(),
                       member("trust_evaluation", &T::trust_evaluation).omit_when_none(),
                       member("operator_recommendation", &T::operator_recommendation).omit_when_none(),
                       member("bpm", &T::bpm),
                       member("confidence", &T::confidence),
                       member("first_beat_ms", &T::first_beat_ms),
                       member("analysis_ms", &T::analysis_ms),
                       member("reference_bpm_matched", &T::reference_bpm_matched));

}  // namespace tiberlin::json

// Compiled once, in beat_grid_suggestion.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::BpmAnalysisNote)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::BeatGridSuggestion)
