#pragma once
// Where notes and hits begin: the spectral-flux onset strength curve of a
// sample sequence, and the peaks of such a curve as onset candidates. Pure
// functions for the analysis threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/onset_strength_curve.hpp"

namespace tiberlin::analysis {

struct OnsetCandidate {
    std::uint64_t time_ms = 0;  // from the start of the samples
    float strength = 0;         // the curve value there

    bool operator==(const OnsetCandidate&) const = default;
};

// One value per 512-sample hop: the half-wave-rectified growth of the
// linear magnitude spectrum since the previous frame, normalised so that the
// largest is 1.0. None without samples or without a positive finite rate,
// or once `cancel` (may be null, tested per block of frames) is raised.
std::optional<OnsetStrengthCurve> compute_spectral_flux_onset_curve(std::span<const float> samples,
                                                                    float sample_rate,
                                                                    const std::atomic<bool>* cancel = nullptr);

// Local maxima of `values` at or above `threshold_factor` × their mean, at
// least `min_interval_ms` apart (the earlier of two close peaks wins), in
// time order.
std::vector<OnsetCandidate> extract_onset_candidates(std::span<const float> values, std::size_t hop,
                                                     std::uint64_t min_interval_ms, float sample_rate,
                                                     float threshold_factor);

}  // namespace tiberlin::analysis
