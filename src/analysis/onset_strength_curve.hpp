#pragma once
// The spectral-flux onset strength of an analysed file: one value per
// 512-sample frame, normalised so that the largest is 1.0.

#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace tiberlin::analysis {

struct OnsetStrengthCurve {
    float frame_rate_hz = 0;  // curve values per second
    std::vector<float> values;

    bool operator==(const OnsetStrengthCurve&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::OnsetStrengthCurve, "OnsetStrengthCurve",
                       member("frame_rate_hz", &T::frame_rate_hz),
                       member("values", &T::values));

}  // namespace tiberlin::json

// Compiled once, in onset_strength_curve.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::OnsetStrengthCurve)
