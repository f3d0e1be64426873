#pragma once
// The largest finite magnitude of a run of samples, for the waveform's
// peaks (the analysis window finds its own while it loads).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "audio/float_lanes.hpp"

namespace tiberlin::audio {

// The largest finite magnitude of `n` samples, from 0 (NaN and infinities
// count as silence). Written with vectors of four floats, two of them side
// by side: the compiler does not vectorise the plain loop, and a maximum is
// exact in any order.
inline float largest_finite_magnitude(const float* samples, std::size_t n) {
    using Floats = Floats4;
    constexpr float kLargestFinite = std::numeric_limits<float>::max();
    const auto finite_magnitude = [](const float* at) {
        Floats x;
        std::memcpy(&x, at, sizeof x);
        Lanes4 finite;
        const Floats a = magnitudes_of(x, finite);
        return finite ? a : Floats{};
    };
    Floats top0{};
    Floats top1{};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const Floats a = finite_magnitude(samples + i);
        const Floats b = finite_magnitude(samples + i + 4);
        top0 = top0 < a ? a : top0;
        top1 = top1 < b ? b : top1;
    }
    top0 = top0 < top1 ? top1 : top0;
    float top = 0.0f;
    for (int j = 0; j < 4; ++j) top = top < top0[j] ? top0[j] : top;
    for (; i < n; ++i) {
        const float a = std::fabs(samples[i]);
        const float v = a <= kLargestFinite ? a : 0.0f;
        top = top < v ? v : top;
    }
    return top;
}

}  // namespace tiberlin::audio
