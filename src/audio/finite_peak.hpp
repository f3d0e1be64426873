#pragma once
// The largest finite magnitude of a run of samples, shared by the waveform's
// peaks and the analysis window's level.

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tiberlin::audio {

// The largest finite magnitude of `n` samples, from 0 (NaN and infinities
// count as silence). Eight running maxima side by side, so that the loop
// vectorises; a maximum is exact in any order.
inline float largest_finite_magnitude(const float* samples, std::size_t n) {
    constexpr std::size_t kLanes = 8;
    constexpr float kLargestFinite = std::numeric_limits<float>::max();
    std::array<float, kLanes> lanes{};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) {
            const float a = std::fabs(samples[i + j]);
            const float v = a <= kLargestFinite ? a : 0.0f;
            lanes[j] = lanes[j] < v ? v : lanes[j];
        }
    }
    for (; i < n; ++i) {
        const float a = std::fabs(samples[i]);
        const float v = a <= kLargestFinite ? a : 0.0f;
        lanes[0] = lanes[0] < v ? v : lanes[0];
    }
    float top = 0.0f;
    for (float v : lanes) top = top < v ? v : top;
    return top;
}

}  // namespace tiberlin::audio
