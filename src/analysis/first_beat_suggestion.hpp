#pragma once
// Where a cue's beat grid should start at a given tempo: the phase within one
// beat period that lines up best with the onsets. A grid start only, never a
// musical downbeat. Written only (event payloads and the analysis result).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::analysis {

struct FirstBeatCandidate {
    std::uint64_t first_beat_ms = 0;
    double confidence = 0;
    std::string label;  // "Primary" for the first, "Alternative" for the others

    bool operator==(const FirstBeatCandidate&) const = default;
};

struct FirstBeatSuggestion {
    std::uint64_t first_beat_ms = 0;
    double confidence = 0;
    std::string confidence_label;
    std::vector<FirstBeatCandidate> candidates;  // one to three, best first
    std::vector<std::string> warnings;
    std::string algorithm;
    std::uint64_t analysis_ms = 0;

    bool operator==(const FirstBeatSuggestion&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::FirstBeatCandidate, "FirstBeatCandidate",
                       member("first_beat_ms", &T::first_beat_ms),
                       member("confidence", &T::confidence),
                       member("label", &T::label));

TIBERLIN_JSON_DESCRIBE(analysis::FirstBeatSuggestion, "FirstBeatSuggestion",
                       member("first_beat_ms", &T::first_beat_ms),
                       member("confidence", &T::confidence),
                       member("confidence_label", &T::confidence_label),
                       member("candidates", &T::candidates),
                       member("warnings", &T::warnings),
                       member("algorithm", &T::algorithm),
                       member("analysis_ms", &T::analysis_ms));

}  // namespace tiberlin::json

// Compiled once, in first_beat_suggestion.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::FirstBeatCandidate)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::FirstBeatSuggestion)
