/*
 * Pins how a cue's LTC output assignment is read and written. The tests start from an empty
 * document, go on to a fully filled record and end with input the reader must refuse. Members may
 * be missing and then take their defaults, and unset optional ones are left out again on writing.
 * Reading enforces JSON types, integer widths and enum spellings, but not whether a number makes
 * sense for the show.
 */
#include "cue/types/ltc_output.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using namespace tiberlin::testing;
using timecode::LtcFrameRate;
using timecode::LtcTimecode;

TEST(CueLtcOutputAssignment, DefaultsAreWrittenAsThreeMembers) {
    for (std::string_view empty : {"{}", "[]"}) {
        const auto a = read_text<CueLtcOutputAssignment>(empty);
        EXPECT_EQ(a, CueLtcOutputAssignment{});
        EXPECT_EQ(json::to_text(a),
                  "{\n  \"enabled\": false,\n  \"route_mode\": \"default_test_output\",\n"
                  "  \"timing_mode\": \"fixed_duration\"\n}");
    }
    // An explicit null reads like a missing optional member, and neither is written back.
    EXPECT_EQ(as_value_text(read_text<CueLtcOutputAssignment>(R"({"label":null,"hour_block":null})")),
              R"({"enabled":false,"route_mode":"default_test_output","timing_mode":"fixed_duration"})");
    // A short array fills members from the front; the rest keep their defaults.
    EXPECT_TRUE(read_text<CueLtcOutputAssignment>("[true]").enabled);
}

TEST(CueLtcOutputAssignment, FullAssignmentRoundTrips) {
    CueLtcOutputAssignment a;
    a.enabled = true;
    // This rate differs from `frame_rate` on the next line. Both must survive, as reading does not
    // reconcile them.
    a.start_timecode = LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps25};
    a.frame_rate = LtcFrameRate::fps2997_df;
    a.route_mode = CueLtcRouteMode::planned_ltc_route;
    a.timing_mode = CueLtcTimingMode::reserved;
    a.duration_ms = 90'000;
    a.label = "Act 1";
    a.hour_block = 24;  // outside 1..23: kept for preflight to report
    expect_round_trip(a);
    // Keys are sorted inside the nested timecode too, so `frames` comes before `hours` and
    // `seconds` last.
    EXPECT_EQ(as_value_text(a),
              R"({"duration_ms":90000,"enabled":true,"frame_rate":"fps2997_df","hour_block":24,"label":"Act 1",)"
              R"("route_mode":"planned_ltc_route","start_timecode":{"frames":0,"hours":1,"minutes":0,"rate":"fps25",)"
              R"("seconds":0},"timing_mode":"reserved"})");
    // Zero lies just below the 1..23 range and must come back as zero too.
    a.hour_block = 0;
    expect_round_trip(a);
}

TEST(CueLtcOutputAssignment, ReadingRefusals) {
    struct Case {
        std::string_view doc;
        std::string_view error;
    };
    // The limits are those of the integer type: `hour_block` 300 does not fit in eight bits and
    // fails, while 24 above is kept. Null is refused for `route_mode` although `label` accepts it.
    // The last case has one element more than the record's eight members, so it reports the total
    // length, 9.
    const Case cases[] = {
        {R"({"start_timecode":"01:00:00:00"})", "invalid type: string \"01:00:00:00\", expected struct LtcTimecode"},
        {R"({"start_timecode":{"hours":1,"minutes":0,"seconds":0,"frames":0}})", "missing field `rate`"},
        {R"({"start_timecode":{"hours":256,"minutes":0,"seconds":0,"frames":0,"rate":"fps25"}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"frame_rate":"fps2997_drop"})",
         "unknown variant `fps2997_drop`, expected one of `fps24`, `fps25`, `fps2997_ndf`, `fps2997_df`, `fps30`"},
        {R"({"frame_rate":"FPS25"})",
         "unknown variant `FPS25`, expected one of `fps24`, `fps25`, `fps2997_ndf`, `fps2997_df`, `fps30`"},
        {R"({"duration_ms":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"hour_block":300})", "invalid value: integer `300`, expected u8"},
        {R"({"route_mode":null})", "invalid type: null, expected string or map"},
        {R"({"route_mode":"DefaultTestOutput"})",
         "unknown variant `DefaultTestOutput`, expected `default_test_output` or `planned_ltc_route`"},
        {R"({"timing_mode":"Fixed_duration"})",
         "unknown variant `Fixed_duration`, expected one of `fixed_duration`, `follow_cue_duration`, "
         "`follow_media_position`, `reserved`"},
        {R"([false,null,null,"default_test_output","fixed_duration",null,null,null,1])",
         "invalid length 9, expected fewer elements in array"},
    };
    // These errors come from an already parsed value, so they carry no line or column.
    for (const auto& c : cases) EXPECT_EQ(value_error<CueLtcOutputAssignment>(c.doc), c.error) << c.doc;
}

// Debug names drop the underscores and capitalize each word. They are not an input spelling:
// "DefaultTestOutput" is refused as a `route_mode` above.
TEST(CueLtcEnums, DebugNamesLowerCasedRunTogether) {
    EXPECT_EQ(json::debug_name(CueLtcRouteMode::default_test_output), "DefaultTestOutput");
    EXPECT_EQ(json::debug_name(CueLtcRouteMode::planned_ltc_route), "PlannedLtcRoute");
    EXPECT_EQ(json::debug_name(CueLtcTimingMode::follow_media_position), "FollowMediaPosition");
    EXPECT_EQ(json::debug_name(CueLtcTimingMode::follow_cue_duration), "FollowCueDuration");
}

}  // namespace
}  // namespace tiberlin::cue
