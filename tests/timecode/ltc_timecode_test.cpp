#include "timecode/ltc_timecode.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "support/record_io.hpp"

namespace tiberlin::timecode {
namespace {

using namespace tiberlin::testing;

TEST(LtcTimecode, FormatPadsFieldsAndMarksDropFrameBeforeTheFrames) {
    struct Case {
        LtcTimecode tc;
        std::string_view text;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, LtcFrameRate::fps2997_df}, "01:00:00;00"},
        {{1, 0, 0, 0, LtcFrameRate::fps2997_ndf}, "01:00:00:00"},
        {{12, 34, 56, 12, LtcFrameRate::fps25}, "12:34:56:12"},
        {{0, 5, 9, 7, LtcFrameRate::fps24}, "00:05:09:07"},
        // Unvalidated bytes are printed whole, never cut to two digits.
        {{255, 99, 0, 100, LtcFrameRate::fps30}, "255:99:00:100"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.tc.format(), c.text);
}

TEST(LtcTimecode, JsonFormIsAnObjectOfFiveRequiredMembersWithTheRateLast) {
    const LtcTimecode tc{1, 2, 3, 4, LtcFrameRate::fps2997_df};
    EXPECT_EQ(
        json::to_text(tc),
        "{\n  \"hours\": 1,\n  \"minutes\": 2,\n  \"seconds\": 3,\n  \"frames\": 4,\n  \"rate\": \"fps2997_df\"\n}");
    expect_round_trip(tc);
    EXPECT_EQ(read_text<LtcTimecode>(R"([1,2,3,4,"fps2997_df"])"), tc);
    // Clock ranges are not held: 99 hours read and write back unchanged.
    expect_round_trip(LtcTimecode{99, 0, 0, 0, LtcFrameRate::fps25});

    EXPECT_EQ(value_error<LtcTimecode>(R"({"hours":1,"minutes":0,"seconds":0,"frames":0})"), "missing field `rate`");
    EXPECT_EQ(value_error<LtcTimecode>(R"({"minutes":0,"rate":"fps25"})"), "missing field `hours`");
    EXPECT_EQ(value_error<LtcTimecode>(R"({"hours":256,"minutes":0,"seconds":0,"frames":0,"rate":"fps25"})"),
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ(value_error<LtcTimecode>(R"("01:00:00:00")"),
              "invalid type: string \"01:00:00:00\", expected struct LtcTimecode");
    EXPECT_EQ(text_error<LtcTimecode>(R"([1,0,0,0])"),
              "invalid length 4, expected struct LtcTimecode with 5 elements at line 1 column 9");
}

TEST(LtcFrameRate, OnlyTheFiveLtcSpellingsRead) {
    EXPECT_EQ(read_text<LtcFrameRate>(R"("fps2997_ndf")"), LtcFrameRate::fps2997_ndf);
    const std::string five = "expected one of `fps24`, `fps25`, `fps2997_ndf`, `fps2997_df`, `fps30`";
    // The project timecode rate spells the 29.97 rates differently.
    EXPECT_EQ(value_error<LtcFrameRate>(R"("fps2997_drop")"), "unknown variant `fps2997_drop`, " + five);
    EXPECT_EQ(value_error<LtcFrameRate>(R"("FPS25")"), "unknown variant `FPS25`, " + five);
}

TEST(LtcTimecode, ParseIsStrictAndValidates) {
    struct Case {
        std::string_view text;
        LtcFrameRate rate;
        std::optional<LtcTimecode> parsed;
        std::string_view error;
    };
    const auto df = LtcFrameRate::fps2997_df;
    const Case cases[] = {
        {"01:00:00:00", LtcFrameRate::fps25, LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps25}, ""},
        {" \t01:00:00:00\n ", LtcFrameRate::fps25, LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps25}, ""},
        {"+1:00:00:00", LtcFrameRate::fps25, LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps25}, ""},
        {"00:00:00;00", df, LtcTimecode{0, 0, 0, 0, df}, ""},
        {"00:00:00:00", df, LtcTimecode{0, 0, 0, 0, df}, ""},
        {"00:10:00;00", df, LtcTimecode{0, 10, 0, 0, df}, ""},
        {"23:59:59:29", LtcFrameRate::fps30, LtcTimecode{23, 59, 59, 29, LtcFrameRate::fps30}, ""},
        {"", LtcFrameRate::fps25, std::nullopt, "timecode string is empty"},
        {"   ", LtcFrameRate::fps25, std::nullopt, "timecode string is empty"},
        {"1:00:00:00", LtcFrameRate::fps25, std::nullopt, "hours field '1' must be exactly two digits"},
        {"01:00:00", LtcFrameRate::fps25, std::nullopt, "expected HH:MM:SS:FF, got '01:00:00'"},
        {"01:00:00:00:00", LtcFrameRate::fps25, std::nullopt, "expected HH:MM:SS:FF, got '01:00:00:00:00'"},
        {"01:00:0a:00", LtcFrameRate::fps25, std::nullopt, "seconds field '0a' is not a valid number"},
        {"01:-1:00:00", LtcFrameRate::fps25, std::nullopt, "minutes field '-1' is not a valid number"},
        {"01:00:00:+x", LtcFrameRate::fps25, std::nullopt, "frames field '+x' is not a valid number"},
        {"00:00:00;00", LtcFrameRate::fps25, std::nullopt,
         "semicolon separator is only valid for drop-frame rates, got '00:00:00;00'"},
        {"00:01:00;00", df, std::nullopt, "invalid drop-frame address: frame 00 is dropped at minute 01"},
        {"00:01:00;01", df, std::nullopt, "invalid drop-frame address: frame 01 is dropped at minute 01"},
        {"24:00:00:00", LtcFrameRate::fps25, std::nullopt, "hours 24 out of range (0-23)"},
        {"00:60:00:00", LtcFrameRate::fps25, std::nullopt, "minutes 60 out of range (0-59)"},
        {"00:00:60:00", LtcFrameRate::fps25, std::nullopt, "seconds 60 out of range (0-59)"},
        {"00:00:00:25", LtcFrameRate::fps25, std::nullopt, "frames 25 out of range for 25 fps (0-24)"},
        {"00:00:00:24", LtcFrameRate::fps24, std::nullopt, "frames 24 out of range for 24 fps (0-23)"},
        {"00:00:00:30", LtcFrameRate::fps2997_ndf, std::nullopt, "frames 30 out of range for 29.97 NDF (0-29)"},
    };
    for (const auto& c : cases) {
        auto parsed = LtcTimecode::parse(c.text, c.rate);
        if (c.parsed) {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.parsed) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
        }
    }
}

TEST(LtcTimecode, AddFramesWrapsTheDayAndFollowsDropFrameCounting) {
    struct Case {
        LtcTimecode from;
        std::int64_t delta;
        LtcTimecode to;
    };
    const auto df = LtcFrameRate::fps2997_df;
    const Case cases[] = {
        {{23, 59, 59, 24, LtcFrameRate::fps25}, 1, {0, 0, 0, 0, LtcFrameRate::fps25}},
        {{0, 0, 59, 29, df}, 1, {0, 1, 0, 2, df}},
        {{0, 0, 0, 0, df}, -1, {23, 59, 59, 29, df}},
        {{0, 9, 59, 29, df}, 1, {0, 10, 0, 0, df}},
        {{0, 0, 0, 0, LtcFrameRate::fps24}, 24 * 3600, {1, 0, 0, 0, LtcFrameRate::fps24}},
        {{0, 0, 0, 0, LtcFrameRate::fps25}, -2160000 * 3 - 1, {23, 59, 59, 24, LtcFrameRate::fps25}},
        {{1, 0, 0, 0, df}, 17982, {1, 10, 0, 0, df}},
        {{12, 0, 0, 5, LtcFrameRate::fps30}, 0, {12, 0, 0, 5, LtcFrameRate::fps30}},
        {{0, 0, 0, 0, LtcFrameRate::fps25}, std::numeric_limits<std::int64_t>::min(),
         LtcTimecode{0, 0, 0, 0, LtcFrameRate::fps25}.add_frames(std::numeric_limits<std::int64_t>::min() % 2160000)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.from.add_frames(c.delta), c.to) << c.from.format() << " + " << c.delta;

    // Every frame of a drop-frame day steps to a valid address, and the day
    // comes round once.
    LtcTimecode tc{0, 0, 0, 0, df};
    for (std::uint64_t i = 0; i < ltc_frames_per_day(df); ++i) {
        tc = tc.add_frames(1);
        ASSERT_TRUE(tc.validate()) << tc.format();
    }
    EXPECT_EQ(tc, (LtcTimecode{0, 0, 0, 0, df}));
}

TEST(LtcTimecode, EncodedFrameHasTheSmpteLayout) {
    auto bits = encode_ltc_frame({12, 34, 56, 12, LtcFrameRate::fps25});
    ASSERT_TRUE(bits);
    std::vector<std::size_t> set;
    for (std::size_t i = 0; i < 64; ++i) {
        if ((*bits)[i]) set.push_back(i);
    }
    EXPECT_EQ(set, (std::vector<std::size_t>{1, 8, 17, 18, 24, 26, 34, 40, 41, 49, 56}));
    std::string sync;
    for (std::size_t i = 64; i < 80; ++i) sync += (*bits)[i] ? '1' : '0';
    EXPECT_EQ(sync, "0011111111111101");

    auto df = encode_ltc_frame({23, 59, 59, 29, LtcFrameRate::fps2997_df});
    ASSERT_TRUE(df);
    EXPECT_TRUE((*df)[10]);

    auto invalid = encode_ltc_frame({0, 0, 0, 25, LtcFrameRate::fps25});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "frames 25 out of range for 25 fps (0-24)");
    auto dropped = encode_ltc_frame({0, 1, 0, 0, LtcFrameRate::fps2997_df});
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), "invalid drop-frame address: frame 00 is dropped at minute 01");
}

}  // namespace
}  // namespace tiberlin::timecode
