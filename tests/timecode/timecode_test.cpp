/*
 * Checks the conversions between timecode text, hour-minute-second-frame fields, frame counts and
 * milliseconds. Tables of cases cover the edges, and one test sends each drop-frame address of a
 * day through from_hmsf, format and parse_strict in turn, against a running counter. At 29.97 DF
 * the labels 00 and 01 are skipped at the start of each minute not divisible by ten, so labels and
 * frame counts drift apart.
 */
#include "timecode/timecode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tiberlin::timecode {
namespace {

using R = TimecodeRate;

// Fields are assigned from the right, so three fields mean minutes, seconds and frames: at 25 fps,
// 2:03:04 is 2 * 1500 + 3 * 25 + 4 = 3079. Either separator is accepted whatever the rate, and the
// rate alone decides whether labels are dropped.
TEST(TimecodeParse, ReadsTextOrSaysWhyNot) {
    struct Case {
        std::string text;
        R rate;
        std::uint64_t frames;  // when `error` is empty
        std::string error;
    };
    // Format errors quote the text as given, outer spaces included, while field errors quote just
    // the field. The value 4294967296 is 2^32, one more than an unsigned 32-bit number can hold,
    // so it is unreadable rather than out of range. Hours have no such limit as 23.
    const Case cases[] = {
        {"  01:00:00:00\t", R::fps25, 90000, ""},
        {"01;00;00;00", R::fps25, 90000, ""},
        {"05:10", R::fps25, 135, ""},
        {"2:03:04", R::fps25, 3079, ""},
        {"+1:00:00:00", R::fps25, 90000, ""},
        {"0001:02:03:04", R::fps25, 90000 + 3000 + 75 + 4, ""},
        {"100:00:00:00", R::fps25, 9000000, ""},
        {"00:00:00:24", R::fps25, 24, ""},
        // A dropped label lands on the frame before the minute.
        {"00:01:00;00", R::fps2997_drop, 1798, ""},
        {"00:00:59;28", R::fps2997_drop, 1798, ""},
        // Minutes are tested only when given: two fields are seconds and frames.
        {"59:00", R::fps30, 1770, ""},
        {"", R::fps25, 0, "Empty timecode string"},
        {" \t\u00a0", R::fps25, 0, "Empty timecode string"},
        {"12", R::fps25, 0, "Invalid timecode format: 12"},
        {"1:2:3:4:5", R::fps25, 0, "Invalid timecode format: 1:2:3:4:5"},
        {" 1:2:3:4:5 ", R::fps25, 0, "Invalid timecode format:  1:2:3:4:5 "},
        {"-1:00:00:00", R::fps25, 0, "Invalid hours: -1"},
        {"01:aa:00:00", R::fps25, 0, "Invalid minutes: aa"},
        {"01::02:03", R::fps25, 0, "Invalid minutes: "},
        {"00:00:0 1:00", R::fps25, 0, "Invalid seconds: 0 1"},
        {"00:00:00:4294967296", R::fps25, 0, "Invalid frames: 4294967296"},
        {"00:00:00:++1", R::fps25, 0, "Invalid frames: ++1"},
        // Range checks run only after every field has been read.
        {"01:60:00:99", R::fps25, 0, "Minutes out of range: 60"},
        {"01:60:00:xx", R::fps25, 0, "Invalid frames: xx"},
        {"00:00:75:00", R::fps25, 0, "Seconds out of range: 75"},
        {"00:00:00:24", R::fps24, 0, "Frames 24 exceed max 23 for 24 fps"},
        {"00:00:00:30", R::fps2997_drop, 0, "Frames 30 exceed max 29 for 29.97 DF"},
    };
    for (const Case& c : cases) {
        const Result<Timecode> parsed = Timecode::parse(c.text, c.rate);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            EXPECT_EQ(parsed->frame_count, c.frames) << c.text;
            EXPECT_EQ(parsed->rate, c.rate);
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

// The lenient parser gives 00:01:00;00 and 00:00:59;28 the same count, 1798; the strict one
// refuses the label that does not exist.
TEST(TimecodeParse, StrictRefusesLabelsThatDropFrameCountingSkips) {
    struct Case {
        std::string text;
        R rate;
        std::string error;
    };
    // A refusal needs the drop-frame rate, second 0 with frame 0 or 1, and a minute not divisible
    // by ten, all at once. Numbers in the message are padded to two digits.
    const Case cases[] = {
        {"00:01:00;00", R::fps2997_drop, "Invalid drop-frame address: frame 00 is dropped at minute 01"},
        {"00:03:00;01", R::fps2997_drop, "Invalid drop-frame address: frame 01 is dropped at minute 03"},
        {"1:11:0:1", R::fps2997_drop, "Invalid drop-frame address: frame 01 is dropped at minute 11"},
        {"00:10:00;00", R::fps2997_drop, ""},
        {"00:01:01;00", R::fps2997_drop, ""},
        {"00:01:00;02", R::fps2997_drop, ""},
        // Two fields: the minute is 0, which keeps every label.
        {"00;01", R::fps2997_drop, ""},
        {"00:01:00:00", R::fps2997_non_drop, ""},
        {"bad", R::fps2997_drop, "Invalid timecode format: bad"},
    };
    for (const Case& c : cases) {
        const Result<Timecode> strict = Timecode::parse_strict(c.text, c.rate);
        if (c.error.empty()) {
            ASSERT_TRUE(strict) << c.text << ": " << strict.error();
            EXPECT_EQ(strict->frame_count, Timecode::parse(c.text, c.rate)->frame_count);
        } else {
            ASSERT_FALSE(strict) << c.text;
            EXPECT_EQ(strict.error(), c.error);
        }
    }
}

TEST(TimecodeFormat, WritesFramesAtTheirRate) {
    struct Case {
        std::uint64_t frames;
        R rate;
        const char* text;
    };
    // Ten drop-frame minutes hold 10 * 1800 - 9 * 2 = 17982 frames, as nine of them skip two
    // labels, and an hour holds six times that, 107892. Frames 1799 and 1800 show the jump from
    // ;29 to ;02.
    const Case cases[] = {
        {0, R::fps24, "00:00:00:00"},
        {0, R::fps25, "00:00:00:00"},
        {0, R::fps2997_non_drop, "00:00:00:00"},
        {0, R::fps30, "00:00:00:00"},
        {0, R::fps2997_drop, "00:00:00;00"},
        {360000, R::fps25, "04:00:00:00"},
        {9000000, R::fps25, "100:00:00:00"},
        {1799, R::fps2997_drop, "00:00:59;29"},
        {1800, R::fps2997_drop, "00:01:00;02"},
        {17981, R::fps2997_drop, "00:09:59;29"},
        {17982, R::fps2997_drop, "00:10:00;00"},
        {107892, R::fps2997_drop, "01:00:00;00"},
        {1799, R::fps2997_non_drop, "00:00:59:29"},
        {86399, R::fps24, "00:59:59:23"},
    };
    for (const Case& c : cases) EXPECT_EQ((Timecode{c.frames, c.rate}.format()), c.text) << c.frames;
}

TEST(TimecodeFormat, EveryDropFrameAddressOfADayRoundTrips) {
    std::uint64_t expected = 0;
    for (std::uint32_t h = 0; h < 24; ++h) {
        for (std::uint32_t m = 0; m < 60; ++m) {
            for (std::uint32_t s = 0; s < 60; ++s) {
                // Starts at 2 where labels 00 and 01 do not exist, so the loops yield valid
                // addresses alone.
                for (std::uint32_t f = (m % 10 != 0 && s == 0) ? 2 : 0; f < 30; ++f) {
                    const Timecode tc = Timecode::from_hmsf(h, m, s, f, R::fps2997_drop);
                    // Valid addresses are consecutive frames.
                    ASSERT_EQ(tc.frame_count, expected) << h << ":" << m << ":" << s << ";" << f;
                    ++expected;
                    const std::string text = tc.format();
                    const Result<Timecode> back = Timecode::parse_strict(text, R::fps2997_drop);
                    ASSERT_TRUE(back) << text;
                    ASSERT_EQ(back->frame_count, tc.frame_count) << text;
                }
            }
        }
    }
    // A day is 24 drop-frame hours, 2589408 frames, so this also proves that the loops left none
    // out.
    EXPECT_EQ(expected, 24u * 107892u);
}

// Parsing refuses such values, but building from fields lowers each to its maximum: second 75
// becomes 59 and frame 40 becomes 24, giving 59 * 25 + 24 = 1499.
TEST(TimecodeFromFields, ClampsOutOfRangeFieldsButNotHours) {
    EXPECT_EQ(Timecode::from_hmsf(0, 0, 75, 40, R::fps25).frame_count, 1499u);
    EXPECT_EQ(Timecode::from_hmsf(0, 99, 0, 0, R::fps25).frame_count, 59u * 60 * 25);
    EXPECT_EQ(Timecode::from_hmsf(4'000'000'000u, 0, 0, 0, R::fps30).frame_count, 4'000'000'000ull * 108000);
    EXPECT_EQ(Timecode::from_hmsf(0, 0, 0, 99, R::fps24).frame_count, 23u);
}

// Truncation works on the magnitude, so -39 ms at 25 fps is 975 / 1000, which gives 0 and not -1.
// At 29.97 fps, 1000 * 30000 / 1001000 gives 29.
TEST(FramesForMs, TruncatesTowardsZeroAndSaturates) {
    struct Case {
        std::int64_t ms;
        R rate;
        std::int64_t frames;
    };
    const Case cases[] = {
        {1000, R::fps24, 24},
        {1000, R::fps25, 25},
        {1000, R::fps2997_drop, 29},
        {1000, R::fps2997_non_drop, 29},
        {1000, R::fps30, 30},
        {-40, R::fps25, -1},
        {-39, R::fps25, 0},
        {39, R::fps25, 0},
        {-1000, R::fps2997_drop, -29},
        // The product saturates at 2^64 - 1 before the division.
        {INT64_MAX, R::fps2997_drop, static_cast<std::int64_t>(UINT64_MAX / 1001000)},
        {INT64_MIN, R::fps25, -static_cast<std::int64_t>(UINT64_MAX / 1000)},
    };
    for (const Case& c : cases) EXPECT_EQ(frames_for_ms(c.ms, c.rate), c.frames) << c.ms;
}

// At 25 fps, -500 ms is 12 whole frames back, more than the 5 available, so the position stops at
// 0. At the other end the sum stops at the largest 64-bit value instead of wrapping round.
TEST(FramesForMs, OffsetPositionsNeverGoBelowZero) {
    EXPECT_EQ(offset_frame(5, -500, R::fps25), 0u);
    EXPECT_EQ(offset_frame(90000, -2000, R::fps25), 89950u);
    EXPECT_EQ(offset_frame(0, 1000, R::fps25), 25u);
    EXPECT_EQ(offset_frame(UINT64_MAX - 1, 1000, R::fps25), UINT64_MAX);
}

}  // namespace
}  // namespace tiberlin::timecode
