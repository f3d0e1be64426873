#include "timecode/ltc_timecode.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tiberlin::timecode
