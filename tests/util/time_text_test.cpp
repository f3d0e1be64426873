/*
 * Checks that wall times and their text convert into each other exactly, and that a hand-driven
 * clock yields the same text. The expected times are built from calendar parts by `at`, so they
 * don't depend on the parser under test. The tables run each pair both ways; text in forms the
 * formatter doesn't write is only parsed.
 */
#include "util/time_text.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"

namespace tiberlin::util {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The time of day is simply added to midnight UTC, so it may carry a fraction down to nanoseconds.
WallTime at(year_month_day date, nanoseconds time_of_day) {
    return WallTime{sys_days{date}} + time_of_day;
}

TEST(TimeText, FractionIsTheShortestExactOne) {
    const auto base = at(2025y / March / 1, 10h + 20min + 30s);
    struct Case {
        nanoseconds fraction;
        std::string_view text;
    };
    // The width is 0, 3, 6 or 9 digits, the smallest that loses nothing: 100000ns is 100
    // microseconds, which three digits can't hold, so it is written as .000100.
    const Case cases[] = {
        {0ns, "2025-03-01T10:20:30+00:00"},
        {123000000ns, "2025-03-01T10:20:30.123+00:00"},
        {123456000ns, "2025-03-01T10:20:30.123456+00:00"},
        {123456789ns, "2025-03-01T10:20:30.123456789+00:00"},
        // Leading zeros belong to the fraction; trailing ones pick the width.
        {1000000ns, "2025-03-01T10:20:30.001+00:00"},
        {1000ns, "2025-03-01T10:20:30.000001+00:00"},
        {1ns, "2025-03-01T10:20:30.000000001+00:00"},
        {100000ns, "2025-03-01T10:20:30.000100+00:00"},
        {999999999ns, "2025-03-01T10:20:30.999999999+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_time_text(base + c.fraction), c.text) << c.fraction.count();
        EXPECT_EQ(parse_time_text(c.text), base + c.fraction) << c.text;
    }
    // Date, time and offset take 19 + 6 = 25 characters; the point and its digits add 4, 7 or 10.
    EXPECT_EQ(format_time_text(base).size(), 25u);
    EXPECT_EQ(format_time_text(base + 123ms).size(), 29u);
    EXPECT_EQ(format_time_text(base + 123456us).size(), 32u);
    EXPECT_EQ(format_time_text(base + 123456789ns).size(), 35u);
}

TEST(TimeText, CalendarEdges) {
    struct Case {
        WallTime time;
        std::string_view text;
    };
    // The 1969 case lies 999ms before the epoch. Its seconds must round down to -1 to leave a
    // fraction of +1ms; rounding toward zero would give second 0 and a negative fraction.
    const Case cases[] = {
        {WallTime{}, "1970-01-01T00:00:00+00:00"},
        {at(2024y / February / 29, 23h + 59min + 59s + 500ms), "2024-02-29T23:59:59.500+00:00"},
        {at(1969y / December / 31, 23h + 59min + 59s + 1ms), "1969-12-31T23:59:59.001+00:00"},
        {at(2262y / April / 11, 0ns), "2262-04-11T00:00:00+00:00"},  // near the end of WallTime
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_time_text(c.time), c.text);
        EXPECT_EQ(parse_time_text(c.text), c.time) << c.text;
    }
}

TEST(TimeText, ReadsOtherOffsetsAndRefusesWhatIsNoTime) {
    const auto base = at(2025y / March / 1, 10h + 20min + 30s);
    EXPECT_EQ(parse_time_text("2025-03-01T10:20:30Z"), base);
    // The offset is subtracted to reach UTC: 11:50:30.5 less 1h30 is 10:20:30.5. A single fraction
    // digit is read, though never written.
    EXPECT_EQ(parse_time_text("2025-03-01T11:50:30.5+01:30"), base + 500ms);
    EXPECT_EQ(parse_time_text("2025-03-01T05:20:30-05:00"), base);
    // Digits beyond nanoseconds are dropped, not rounded.
    EXPECT_EQ(parse_time_text("2025-03-01T10:20:30.1234567899+00:00"), base + 123456789ns);
    // The whole text must match: a missing offset, an impossible date, hour 24, a point without
    // digits or one stray character at either end refuses it.
    for (std::string_view text : {"", "2025-03-01", "2025-03-01T10:20:30", "2025-02-30T10:20:30Z",
                                  "2025-03-01T24:00:00Z", "2025-03-01T10:20:30.Z", "2025-03-01 10:20:30Z",
                                  "2025-03-01T10:20:30+0100", "2025-03-01T10:20:30Z ", "x025-03-01T10:20:30Z"}) {
        EXPECT_FALSE(parse_time_text(text)) << text;
    }
}

TEST(ManualClock, MovesOnlyWhenTold) {
    ManualClock clock(at(2025y / March / 1, 10h + 20min + 30s));
    const MonoTime mono_start = clock.now_mono();
    EXPECT_EQ(now_time_text(clock), "2025-03-01T10:20:30+00:00");

    clock.advance(1500ms);
    EXPECT_EQ(now_time_text(clock), "2025-03-01T10:20:31.500+00:00");
    EXPECT_EQ(clock.now_mono() - mono_start, 1500ms);

    // Setting the wall clock, even back to the epoch, must not disturb intervals measured on the
    // monotonic one.
    clock.set_wall(WallTime{});
    EXPECT_EQ(clock.now_wall(), WallTime{});
    EXPECT_EQ(clock.now_mono() - mono_start, 1500ms) << "setting the wall clock leaves the other";
}

}  // namespace
}  // namespace tiberlin::util
