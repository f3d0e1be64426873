#pragma once
// The second tempo analysis, attached to a beat-grid suggestion for
// diagnosis only: it never changes the proposed tempo. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::analysis {

namespace bpm_detection_v2 {
struct BpmDetectionV2Result;
}

struct BpmV2CandidateDiagnostic {
    double bpm = 0;
    double combined_score = 0;
    double broadband_score = 0;
    double kick_score = 0;
    double high_score = 0;
    double subdivision_penalty = 1;
    std::string label;  // "Primary", "Alternative", "Musical tempo" or "Base pulse"

    bool operator==(const BpmV2CandidateDiagnostic&) const = default;
};

struct BpmV2Diagnostic {
    bool available = false;
    std::optional<double> primary_bpm;
    std::optional<double> primary_score;
    std::vector<BpmV2CandidateDiagnostic> candidates;
    bool agrees_with_v1 = false;
    std::optional<double> bpm_delta;
    std::vector<std::string> notes;
    std::uint64_t analysis_ms = 0;
    std::optional<double> base_pulse_bpm;
    std::optional<double> musical_bpm;
    std::optional<std::string> tempo_interpretation;

    // Labels the v2 candidates against the proposed tempo `proposed_bpm` and
    // explains where they differ (defined with the v2 detection).
    static BpmV2Diagnostic from_result(const bpm_detection_v2::BpmDetectionV2Result& result, double proposed_bpm,
                                       std::uint64_t analysis_ms);
    static BpmV2Diagnostic unavailable(std::string_view reason, std::uint64_t analysis_ms);

    bool operator==(const BpmV2Diagnostic&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::BpmV2CandidateDiagnostic, "BpmV2CandidateDiagnostic",
                       member("bpm", &T::bpm),
                       member("combined_score", &T::combined_score),
                       member("broadband_score", &T::broadband_score),
                       member("kick_score", &T::kick_score),
                       member("high_score", &T::high_score),
                       member("subdivision_penalty", &T::subdivision_penalty),
                       member("label", &T::label));

TIBERLIN_JSON_DESCRIBE(analysis::BpmV2Diagnostic, "BpmV2Diagnostic",
                       member("available", &T::available),
                       member("primary_bpm", &T::primary_bpm),
                       member("primary_score", &T::primary_score),
                       member("candidates", &T::candidates),
                       member("agrees_with_v1", &T::agrees_with_v1),
                       member("bpm_delta", &T::bpm_delta),
                       member("notes", &T::notes),
                       member("analysis_ms", &T::analysis_ms),
                       member("base_pulse_bpm", &T::base_pulse_bpm).omit_when_none(),
                       member("musical_bpm", &T::musical_bpm).omit_when_none(),
                       member("tempo_interpretation", &T::tempo_interpretation).omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in bpm_v2_diagnostic.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::BpmV2CandidateDiagnostic)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::BpmV2Diagnostic)
