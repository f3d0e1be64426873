#pragma once
// One tempo interpretation of a tempo detection. Written only (inside the
// beat-grid suggestion).

#include <string>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::analysis {

struct BpmCandidate {
    std::string label;  // "Primary", "Alternative", "Half tempo", …
    double bpm = 0;
    double confidence = 0;  // the sort key of candidate lists, largest first

    bool operator==(const BpmCandidate&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::BpmCandidate, "BpmCandidate",
                       member("bpm", &T::bpm),
                       member("confidence", &T::confidence),
                       member("label", &T::label));

}  // namespace tiberlin::json

// Compiled once, in bpm_candidate.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::BpmCandidate)
