#pragma once
// Four floats (two doubles) side by side, for the waveform and analysis
// loops that take samples four at a time (GCC and Clang vector extensions:
// the compiler vectorises none of these walks of its own).

#include <cstdint>
#include <cstring>
#include <limits>

namespace tiberlin::audio {

typedef float Floats4 __attribute__((vector_size(16)));
typedef std::int32_t Lanes4 __attribute__((vector_size(16)));
typedef double Doubles __attribute__((vector_size(16)));
// Only ever a local: four widened floats, split into two Doubles at once.
typedef double Doubles4 __attribute__((vector_size(32)));

// Each lane's magnitude (its sign bit cleared, exact for every value) and,
// in `finite`, all ones where the sample is finite: NaN and infinities
// compare above the largest finite float.
inline Floats4 magnitudes_of(Floats4 x, Lanes4& finite) {
    Lanes4 bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffff;
    Floats4 magnitude;
    std::memcpy(&magnitude, &bits, sizeof magnitude);
    finite = magnitude <= std::numeric_limits<float>::max();
    return magnitude;
}

// Each lane's magnitude, its sign bit cleared.
inline Doubles magnitudes_of(Doubles x) {
    typedef std::int64_t Lanes2 __attribute__((vector_size(16)));
    Lanes2 bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffffffffffffLL;
    Doubles magnitude;
    std::memcpy(&magnitude, &bits, sizeof magnitude);
    return magnitude;
}

}  // namespace tiberlin::audio
