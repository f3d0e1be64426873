// The timecode settings, the trigger rules and the LTC output rules as the
// project file and the configure request read and write them.

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "support/record_io.hpp"
#include "timecode/ltc_output_policy.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_runtime_policy.hpp"

namespace tiberlin::timecode {
namespace {

using tiberlin::testing::expect_round_trip;
using tiberlin::testing::read_error;
using tiberlin::testing::read_everywhere;
using tiberlin::testing::text_error;

TEST(TimecodeConfigRecord, MissingMembersTakeTheirDefaults) {
    const auto config = read_everywhere<TimecodeConfig>(R"({"rate":"fps30","start_timecode":"01:00:00:00"})");
    EXPECT_EQ(config.mode, TimecodeMode::disabled);
    EXPECT_EQ(config.rate, TimecodeRate::fps30);
    EXPECT_EQ(config.start_timecode, "01:00:00:00");
    EXPECT_EQ(config.offset_ms, 0);
    EXPECT_EQ(config.runtime_policy, (TimecodeRuntimePolicy{false, true, false, false, false}));
    EXPECT_EQ(config.ltc_output_policy, LtcOutputPolicy{});

    // The start text is kept as written: it is parsed when applied.
    EXPECT_EQ(read_everywhere<TimecodeConfig>(R"({"rate":"fps25","start_timecode":"nonsense","extra":1})")
                  .start_timecode,
              "nonsense");
    // The array form, members in declaration order.
    const auto from_array = read_everywhere<TimecodeConfig>(R"(["internal","fps24","00:00:01:00",-40])");
    EXPECT_EQ(from_array.mode, TimecodeMode::internal);
    EXPECT_EQ(from_array.rate, TimecodeRate::fps24);
    EXPECT_EQ(from_array.offset_ms, -40);
}

TEST(TimecodeConfigRecord, RefusesWhatTheProjectFileMustNotHold) {
    EXPECT_EQ(read_error<TimecodeConfig>(R"({"mode":"Internal","rate":"fps25","start_timecode":"00:00:00:00"})"),
              "unknown variant `Internal`, expected one of `disabled`, `internal`, `external_ltc`, `external_mtc`");
    EXPECT_EQ(read_error<TimecodeConfig>(R"({"rate":"25","start_timecode":"00:00:00:00"})"),
              "unknown variant `25`, expected one of `fps24`, `fps25`, `fps2997_drop`, `fps2997_non_drop`, `fps30`");
    EXPECT_EQ(read_error<TimecodeConfig>(R"({"start_timecode":"00:00:00:00"})"), "missing field `rate`");
    EXPECT_EQ(read_error<TimecodeConfig>(R"({"rate":"fps25"})"), "missing field `start_timecode`");
    // Only text can repeat a member; a parsed object cannot hold it twice.
    EXPECT_TRUE(text_error<TimecodeConfig>(R"({"rate":"fps25","rate":"fps25","start_timecode":""})")
                    .starts_with("duplicate field `rate` at line 1"));
    // A project file's broken LTC rule fails the load with the reader's type error.
    const std::string broken = read_error<TimecodeConfig>(
        R"({"rate":"fps25","start_timecode":"00:00:00:00","ltc_output_policy":{"max_test_duration_ms":-5}})");
    EXPECT_NE(broken.find("invalid value: integer `-5`"), std::string::npos) << broken;
}

TEST(TimecodeRuntimePolicyRecord, EachMemberKeepsItsOwnDefault) {
    EXPECT_EQ(read_everywhere<TimecodeRuntimePolicy>("{}"), TimecodeRuntimePolicy{});
    const auto partial = read_everywhere<TimecodeRuntimePolicy>(R"({"triggers_enabled":true})");
    EXPECT_TRUE(partial.triggers_enabled);
    EXPECT_TRUE(partial.require_preflight_pass);
    const auto listed = read_everywhere<TimecodeRuntimePolicy>("[true,false]");
    EXPECT_EQ(listed, (TimecodeRuntimePolicy{true, false, false, false, false}));
    expect_round_trip(TimecodeRuntimePolicy{true, false, true, false, true});
}

TEST(TimecodeRuntimePolicyRecord, AllowsAModeOnlyByItsOwnSwitch) {
    const TimecodeRuntimePolicy all{true, true, true, true, true};
    EXPECT_FALSE(all.allows_mode(TimecodeMode::disabled));
    EXPECT_TRUE((TimecodeRuntimePolicy{false, false, true, false, false}.allows_mode(TimecodeMode::internal)));
    EXPECT_FALSE((TimecodeRuntimePolicy{false, false, true, false, false}.allows_mode(TimecodeMode::external_ltc)));
    EXPECT_TRUE((TimecodeRuntimePolicy{false, false, false, true, false}.allows_mode(TimecodeMode::external_ltc)));
    EXPECT_TRUE((TimecodeRuntimePolicy{false, false, false, false, true}.allows_mode(TimecodeMode::external_mtc)));
}

TEST(LtcOutputPolicyRecord, ReadsPartialObjectsAndArraysWithDefaults) {
    const auto empty = read_everywhere<LtcOutputPolicy>("{}");
    EXPECT_FALSE(empty.test_output_allowed);
    EXPECT_FALSE(empty.planned_output_allowed);
    EXPECT_TRUE(empty.require_preflight_pass);
    EXPECT_EQ(empty.max_test_duration_ms, 30000u);
    const CueLtcPlaybackPolicy& cue = empty.cue_ltc_playback_policy;
    EXPECT_FALSE(cue.allow_cue_triggered_output);
    EXPECT_FALSE(cue.allow_cue_triggered_default_route);
    EXPECT_FALSE(cue.allow_cue_triggered_planned_route);
    EXPECT_TRUE(cue.require_hardware_validation_for_planned_route);
    EXPECT_EQ(cue.max_cue_ltc_duration_ms, 600000u);
    EXPECT_TRUE(cue.allow_one_active_ltc_cue);
    EXPECT_TRUE(cue.stop_previous_ltc_on_new_ltc_cue);
    EXPECT_TRUE(cue.block_cue_ltc_when_preflight_warnings);
    EXPECT_TRUE(cue.cue_ltc_requires_show_mode);
    EXPECT_EQ(cue.safe_output_level_dbfs, -18.0f);

    LtcOutputPolicy only_test;
    only_test.test_output_allowed = true;
    EXPECT_EQ(read_everywhere<LtcOutputPolicy>(R"({"test_output_allowed":true,"extra":1})"), only_test);
    EXPECT_EQ(read_everywhere<LtcOutputPolicy>("[true]"), only_test);

    LtcOutputPolicy nested;
    nested.cue_ltc_playback_policy.safe_output_level_dbfs = -6.5f;
    nested.cue_ltc_playback_policy.allow_one_active_ltc_cue = false;
    EXPECT_EQ(read_everywhere<LtcOutputPolicy>(
                  R"({"cue_ltc_playback_policy":{"safe_output_level_dbfs":-6.5,"allow_one_active_ltc_cue":false}})"),
              nested);
}

TEST(LtcOutputPolicyRecord, RefusesWrongTypesAndRepeatedMembers) {
    for (const char* text : {R"({"max_test_duration_ms":-5})", R"({"max_test_duration_ms":2.5})",
                             R"({"test_output_allowed":"yes"})",
                             R"({"cue_ltc_playback_policy":{"cue_ltc_requires_show_mode":1}})"}) {
        EXPECT_TRUE(read_error<LtcOutputPolicy>(text).starts_with("invalid ")) << text;
    }
    EXPECT_TRUE(text_error<LtcOutputPolicy>(R"({"test_output_allowed":true,"test_output_allowed":false})")
                    .starts_with("duplicate field `test_output_allowed` at line 1"));
}

TEST(LtcOutputPolicyRecord, WritesEveryMemberAndReadsBackEqual) {
    const json::Value written = json::to_value(LtcOutputPolicy{});
    ASSERT_TRUE(written.is_object());
    EXPECT_EQ(written.as_object()->size(), 5u);
    EXPECT_EQ(written.find("cue_ltc_playback_policy")->as_object()->size(), 10u);
    expect_round_trip(LtcOutputPolicy{});
    LtcOutputPolicy changed;
    changed.max_test_duration_ms = 12345;
    changed.cue_ltc_playback_policy.safe_output_level_dbfs = 0.1f;
    expect_round_trip(changed);
    EXPECT_NE(changed, LtcOutputPolicy{});
}

TEST(LtcOutputKind, HasTheTextsPreflightIssuesCarry) {
    EXPECT_EQ(ltc_output_kind_text(LtcOutputKind::TestOutput), "TestOutput");
    EXPECT_EQ(ltc_output_kind_text(LtcOutputKind::PlannedRouteOutput), "PlannedRouteOutput");
}

}  // namespace
}  // namespace tiberlin::timecode
