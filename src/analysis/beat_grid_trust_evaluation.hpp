#pragma once
// How far a fixed beat grid on a detected tempo can be trusted, with one
// recommendation for the operator and three reasons. Written only (inside
// the beat-grid suggestion).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::analysis {

enum class BeatGridTempoAgreement : std::uint8_t { match, accepted_alternative, mismatch, not_applicable };
enum class BeatGridConfidenceLevel : std::uint8_t { high, medium, low, unknown };
enum class BeatGridFixedGridDecision : std::uint8_t { usable, review, reject };
// `usable` belongs to the vocabulary; a usable grid is recommended as
// `usable_verify_first_beat`.
enum class BeatGridOperatorRecommendation : std::uint8_t {
    usable,
    usable_verify_first_beat,
    manual_review,
    no_fixed_grid,
    diagnostic_only
};

struct BeatGridTrustEvaluation {
    BeatGridTempoAgreement tempo_agreement = BeatGridTempoAgreement::not_applicable;
    BeatGridConfidenceLevel confidence_level = BeatGridConfidenceLevel::unknown;
    BeatGridFixedGridDecision fixed_grid_decision = BeatGridFixedGridDecision::review;
    BeatGridOperatorRecommendation recommendation = BeatGridOperatorRecommendation::manual_review;
    // Tempo, confidence and fixed-grid reasons, in this order.
    std::vector<std::string> reasons;

    bool operator==(const BeatGridTrustEvaluation&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(analysis::BeatGridTempoAgreement, "BeatGridTempoAgreement", "match", "accepted_alternative",
                            "mismatch", "not_applicable");

TIBERLIN_JSON_DESCRIBE_ENUM(analysis::BeatGridConfidenceLevel, "BeatGridConfidenceLevel", "high", "medium", "low",
                            "unknown");

TIBERLIN_JSON_DESCRIBE_ENUM(analysis::BeatGridFixedGridDecision, "BeatGridFixedGridDecision", "usable", "review",
                            "reject");

TIBERLIN_JSON_DESCRIBE_ENUM(analysis::BeatGridOperatorRecommendation, "BeatGridOperatorRecommendation", "usable",
                            "usable_verify_first_beat", "manual_review", "no_fixed_grid", "diagnostic_only");

TIBERLIN_JSON_DESCRIBE(analysis::BeatGridTrustEvaluation, "BeatGridTrustEvaluation",
                       member("tempo_agreement", &T::tempo_agreement),
                       member("confidence_level", &T::confidence_level),
                       member("fixed_grid_decision", &T::fixed_grid_decision),
                       member("recommendation", &T::recommendation),
                       member("reasons", &T::reasons));

}  // namespace tiberlin::json

// Compiled once, in beat_grid_trust_evaluation.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::BeatGridTrustEvaluation)
