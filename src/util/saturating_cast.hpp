#pragma once
// Floating-point to unsigned integer conversions that cannot go wrong: a
// plain cast of NaN, a negative or an out-of-range value is undefined
// behaviour. These stop at the ends of the range instead, and NaN gives 0.

#include <cmath>
#include <limits>
#include <type_traits>

namespace tiberlin::util {

// The fraction dropped (towards zero).
template <class U>
    requires std::is_unsigned_v<U>
constexpr U saturating_trunc(double x) noexcept {
    if (!(x > 0)) return 0;  // NaN, zero and negatives
    // 2^digits is exact as a double; anything at or above it does not fit.
    constexpr double kLimit = 2.0 * static_cast<double>(U{1} << (std::numeric_limits<U>::digits - 1));
    if (x >= kLimit) return std::numeric_limits<U>::max();
    return static_cast<U>(x);
}

// Rounded up.
template <class U>
    requires std::is_unsigned_v<U>
U saturating_ceil(double x) noexcept {
    return saturating_trunc<U>(std::ceil(x));
}

}  // namespace tiberlin::util
