/*
 * Checks arithmetic that stops at the ends of its range where plain arithmetic would wrap or
 * overflow: unsigned counts, nanosecond durations, clock instants and the conversions between
 * milliseconds and durations. Tables cover the counts and conversions, single expectations the
 * signed durations and instants, and at the end a manual clock is stepped past its range.
 */
#include "util/saturating_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "support/manual_clock.hpp"
#include "util/time_text.hpp"

namespace tiberlin::util {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
// The longest millisecond count a clock duration holds exactly.
constexpr std::uint64_t kLongestMs = static_cast<std::uint64_t>(kI64Max) / 1'000'000;

TEST(SaturatingTime, UnsignedCountsStopAtTheirEnds) {
    struct Case {
        std::uint64_t a, b, sum, difference, product;
    };
    // 2^32 times 2^32 is 2^64, one more than the largest count, so that product stops at kU64Max
    // while the sum, 2^33, still fits. A difference below zero, as in 3 - 5, becomes 0.
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {5, 3, 8, 2, 15},
        {3, 5, 8, 0, 15},
        {kU64Max, 1, kU64Max, kU64Max - 1, kU64Max},
        {kU64Max, kU64Max, kU64Max, 0, kU64Max},
        {1ull << 32, 1ull << 32, 1ull << 33, 0, kU64Max},
        {1ull << 63, 1ull << 63, kU64Max, 0, kU64Max},
        {kU64Max, 0, kU64Max, kU64Max, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << ", " << c.b);
        EXPECT_EQ(saturating_add(c.a, c.b), c.sum);
        EXPECT_EQ(saturating_sub(c.a, c.b), c.difference);
        EXPECT_EQ(saturating_mul(c.a, c.b), c.product);
    }
}

TEST(SaturatingTime, MillisecondsBecomeDurationsUpToTheLongestOne) {
    struct Case {
        std::uint64_t ms;
        std::chrono::nanoseconds expected;
    };
    // kLongestMs is 9223372036854: the largest nanosecond count, 9223372036854775807, divided by a
    // million and rounded down. One millisecond more no longer fits and gives the longest
    // duration, which whole_ms turns back into 9223372036854.
    const Case cases[] = {
        {0, 0ns},
        {1, 1ms},
        {1ull << 31, std::chrono::milliseconds(1ll << 31)},
        {1ull << 32, std::chrono::milliseconds(1ll << 32)},
        {kLongestMs, std::chrono::milliseconds(static_cast<std::int64_t>(kLongestMs))},
        {kLongestMs + 1, std::chrono::nanoseconds::max()},
        {9223372036855, std::chrono::nanoseconds::max()},
        {1ull << 53, std::chrono::nanoseconds::max()},
        {1ull << 63, std::chrono::nanoseconds::max()},
        {kU64Max, std::chrono::nanoseconds::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(duration_from_ms(c.ms), c.expected) << c.ms;
        // Back to milliseconds, the count survives up to the clock's range.
        EXPECT_EQ(whole_ms(duration_from_ms(c.ms)), std::min(c.ms, kLongestMs)) << c.ms;
    }
}

TEST(SaturatingTime, DurationsAndInstantsStopAtTheClockRange) {
    const auto max = std::chrono::nanoseconds::max();
    const auto min = std::chrono::nanoseconds::min();
    EXPECT_EQ(saturating_add(max, 1ns), max);
    EXPECT_EQ(saturating_add(min, -1ns), min);
    // The ends are not symmetric: min lies one further from zero than max. Their sum is therefore
    // -1ns without any clamping, while 0ns minus min is one past max and has to stop there.
    EXPECT_EQ(saturating_add(max, min), -1ns);
    EXPECT_EQ(saturating_sub(min, 1ns), min);
    EXPECT_EQ(saturating_sub(max, -1ns), max);
    EXPECT_EQ(saturating_sub(0ns, min), max);
    EXPECT_EQ(saturating_sub(5ns, 7ns), -2ns);

    const MonoTime hour{std::chrono::hours{1}};
    const MonoTime latest = MonoTime::max();
    const MonoTime earliest = MonoTime::min();
    EXPECT_EQ(saturating_add(hour, max), latest);
    // One hour minus max would still be in range; going to minus one hour first makes the second
    // step pass the earliest instant.
    EXPECT_EQ(saturating_sub(saturating_sub(hour, 2h), max), earliest);
    EXPECT_EQ(saturating_sub(hour, 30min), MonoTime{30min});
    EXPECT_EQ(duration_between(earliest, latest), max);
    EXPECT_EQ(duration_between(latest, earliest), min);
    EXPECT_EQ(duration_between(hour, MonoTime{90min}), 30min);

    EXPECT_EQ(ms_between(earliest, latest), kLongestMs);
    EXPECT_EQ(ms_between(latest, earliest), 0u);
    // Part milliseconds are dropped: 1999us counts as 1.
    EXPECT_EQ(ms_between(hour, MonoTime{hour + 1999us}), 1u);
    EXPECT_EQ(whole_ms(-1ns), 0u);

    // Wall instants take the same arithmetic.
    EXPECT_EQ(saturating_add(WallTime::max(), 1ns), WallTime::max());
}

TEST(SaturatingTime, AManualClockStepsToTheEndOfTimeAndStaysThere) {
    ManualClock clock(WallTime{}, MonoTime{std::chrono::hours{1}});
    // The mono clock starts an hour in, so the first step already overshoots its range; the second
    // starts from the end itself.
    clock.advance(std::chrono::nanoseconds::max());
    clock.advance(std::chrono::nanoseconds::max());
    EXPECT_EQ(clock.now_mono(), MonoTime::max());
    EXPECT_EQ(clock.now_wall(), WallTime::max());
    // The overshoot is not remembered: going back counts from the end.
    clock.advance(-1h);
    EXPECT_EQ(clock.now_mono(), MonoTime::max() - 1h);
}

}  // namespace
}  // namespace tiberlin::util
