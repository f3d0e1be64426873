#pragma once

// Time arithmetic that cannot overflow. Millisecond counts arrive as u64 from
// records and requests, while clock durations and instants are signed 64-bit
// nanoseconds (about ±292 years). Every step here stops at the end of its
// range instead: a show with an absurd length runs "forever" rather than
// wrapping into the past or tripping undefined behaviour.

#include <chrono>
#include <cstdint>
#include <limits>

namespace tiberlin::util {

// ---- Unsigned millisecond counts ------------------------------------------------

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Never below 0.
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// ---- Clock durations -----------------------------------------------------------------

using Nanos = std::chrono::nanoseconds;

constexpr Nanos saturating_add(Nanos a, Nanos b) noexcept {
    Nanos::rep sum = 0;
    if (__builtin_add_overflow(a.count(), b.count(), &sum)) return b.count() < 0 ? Nanos::min() : Nanos::max();
    return Nanos{sum};
}

constexpr Nanos saturating_sub(Nanos a, Nanos b) noexcept {
    Nanos::rep difference = 0;
    if (__builtin_sub_overflow(a.count(), b.count(), &difference)) return b.count() < 0 ? Nanos::max() : Nanos::min();
    return Nanos{difference};
}

// A millisecond count as a clock duration; beyond about 292 years it stops
// at the longest duration.
constexpr Nanos duration_from_ms(std::uint64_t ms) noexcept {
    constexpr auto kLongestMs = static_cast<std::uint64_t>(Nanos::max().count() / 1'000'000);
    return ms > kLongestMs ? Nanos::max() : Nanos{static_cast<Nanos::rep>(ms * 1'000'000)};
}

// Whole milliseconds of a duration, 0 when it is negative.
constexpr std::uint64_t whole_ms(Nanos d) noexcept {
    return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000);
}

// ---- Instants ------------------------------------------------------------------------------

template <class Clock>
constexpr std::chrono::time_point<Clock, Nanos> saturating_add(std::chrono::time_point<Clock, Nanos> at,
                                                               Nanos d) noexcept {
    return std::chrono::time_point<Clock, Nanos>{saturating_add(at.time_since_epoch(), d)};
}

template <class Clock>
constexpr std::chrono::time_point<Clock, Nanos> saturating_sub(std::chrono::time_point<Clock, Nanos> at,
                                                               Nanos d) noexcept {
    return std::chrono::time_point<Clock, Nanos>{saturating_sub(at.time_since_epoch(), d)};
}

// `to` − `from`; negative when `to` comes first.
template <class Clock>
constexpr Nanos duration_between(std::chrono::time_point<Clock, Nanos> from,
                                 std::chrono::time_point<Clock, Nanos> to) noexcept {
    return saturating_sub(to.time_since_epoch(), from.time_since_epoch());
}

// Whole milliseconds from `from` to `to`, 0 when `to` comes first.
template <class Clock>
constexpr std::uint64_t ms_between(std::chrono::time_point<Clock, Nanos> from,
                                   std::chrono::time_point<Clock, Nanos> to) noexcept {
    return whole_ms(duration_between(from, to));
}

}  // namespace tiberlin::util
