#include "analysis/beat_grid_confidence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tiberlin::analysis::beat_grid_confidence {

namespace {

BeatGridTempoAgreement tempo_agreement(const BeatGridTrustInputs& in) {
    const bool no_expected = !in.expected_bpm_applies || in.expected_bpm <= 0;
    if (in.accepted_bpms.empty() && no_expected) return BeatGridTempoAgreement::not_applicable;
    if (!in.detected_bpm || !std::isfinite(*in.detected_bpm) || *in.detected_bpm <= 0)
        return BeatGridTempoAgreement::mismatch;
    const double detected = *in.detected_bpm;
    const double tolerance = std::max(in.tolerance_percent, 0.0);
    std::vector<double> references;
    if (in.expected_bpm > 0) references.push_back(in.expected_bpm);
    for (const double a : in.accepted_bpms)
        if (a > 0) references.push_back(a);
    bool expected_match = false;
    bool alternative_match = false;
    for (const double r : references) {
        if (!(std::abs(detected - r) / r * 100.0 <= tolerance)) continue;
        if (std::abs(r - in.expected_bpm) < 1e-9)
            expected_match = true;
        else
            alternative_match = true;
    }
    if (expected_match) return BeatGridTempoAgreement::match;
    if (alternative_match) return BeatGridTempoAgreement::accepted_alternative;
    return BeatGridTempoAgreement::mismatch;
}

BeatGridConfidenceLevel confidence_level(std::optional<double> c) {
    if (!c || !std::isfinite(*c) || *c < 0) return BeatGridConfidenceLevel::unknown;
    if (*c >= 0.7) return BeatGridConfidenceLevel::high;
    if (*c >= 0.3) return BeatGridConfidenceLevel::medium;
    return BeatGridConfidenceLevel::low;
}

}  // namespace

BeatGridTrustEvaluation evaluate_beat_grid_trust(const BeatGridTrustInputs& in) {
    using Agreement = BeatGridTempoAgreement;
    using Level = BeatGridConfidenceLevel;
    using Decision = BeatGridFixedGridDecision;
    using Recommendation = BeatGridOperatorRecommendation;

    BeatGridTrustEvaluation out;
    out.tempo_agreement = tempo_agreement(in);
    out.confidence_level = confidence_level(in.confidence);
    if (out.confidence_level == Level::high)
        out.fixed_grid_decision =
            in.expected_bpm_applies && out.tempo_agreement != Agreement::mismatch ? Decision::usable : Decision::review;
    else
        out.fixed_grid_decision = in.expected_bpm_applies ? Decision::review : Decision::reject;

    if (in.diagnostic_only)
        out.recommendation = Recommendation::diagnostic_only;
    else if (!in.expected_bpm_applies && out.fixed_grid_decision == Decision::review)
        out.recommendation = Recommendation::manual_review;
    else if (!in.expected_bpm_applies && out.fixed_grid_decision == Decision::reject)
        out.recommendation = Recommendation::no_fixed_grid;
    else if (out.tempo_agreement == Agreement::mismatch)
        out.recommendation = Recommendation::manual_review;
    else
        out.recommendation = Recommendation::usable_verify_first_beat;

    // Each reason list is in its enumeration's order.
    constexpr std::string_view kAgreementReasons[] = {"BPM matches expected value",
                                                      "BPM matches an accepted alternative tempo", "",
                                                      "BPM comparison not applicable for this fixture"};
    static_assert(std::size(kAgreementReasons) == static_cast<std::size_t>(Agreement::not_applicable) + 1);
    constexpr std::string_view kLevelReasons[] = {
        "Detector confidence is high", "Detector confidence is medium; review recommended",
        "Detector confidence is low; do not rely on confidence alone", "Detector confidence unknown"};
    static_assert(std::size(kLevelReasons) == static_cast<std::size_t>(Level::unknown) + 1);
    constexpr std::string_view kDecisionReasons[] = {"Fixed grid appears usable",
                                                     "Fixed grid usability uncertain; review",
                                                     "Fixed grid not recommended for this track"};
    static_assert(std::size(kDecisionReasons) == static_cast<std::size_t>(Decision::reject) + 1);
    if (out.tempo_agreement == Agreement::mismatch)
        out.reasons.push_back(in.detected_bpm
                                  ? fmt::format("BPM {:.2f} does not match expected/accepted BPMs", *in.detected_bpm)
                                  : std::string("BPM not detected"));
    else
        out.reasons.emplace_back(kAgreementReasons[static_cast<int>(out.tempo_agreement)]);
    out.reasons.emplace_back(kLevelReasons[static_cast<int>(out.confidence_level)]);
    out.reasons.emplace_back(kDecisionReasons[static_cast<int>(out.fixed_grid_decision)]);
    return out;
}

}  // namespace tiberlin::analysis::beat_grid_confidence
