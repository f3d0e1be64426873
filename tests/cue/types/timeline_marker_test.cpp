/*
 * Checks timeline markers in two respects: how they are read from and written to JSON, and how
 * they resolve to trigger mappings. Reading needs three members and fills in the rest, and the
 * refusal tests compare error texts. Resolution takes the marker's own mapping list when it has
 * entries; otherwise it builds one mapping from the legacy pair trigger_enabled and
 * trigger_cue_id, or gives none if that pair is not usable. The resolution tests share one helper
 * that makes such legacy markers.
 */
#include "cue/types/timeline_marker.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using namespace tiberlin::testing;

TEST(TimelineMarker, ThreeRequiredMembersAndDefaultsForTheRest) {
    const auto m = read_text<TimelineMarker>(R"({"id":"m1","name":"Hit","time_ms":1500})");
    EXPECT_EQ(m.color, "#3b82f6");
    EXPECT_FALSE(m.trigger_enabled);
    EXPECT_EQ(m.trigger_cue_id, std::nullopt);
    EXPECT_EQ(m.category, TimelineMarkerCategory::none);
    EXPECT_EQ(m.notes, "");
    EXPECT_EQ(m.remarks, "");
    EXPECT_TRUE(m.trigger_mappings.empty());
    EXPECT_EQ(m.time_mode, MarkerTimeMode::elapsed);
    // Ten of the eleven members appear: an absent cue id is still written as null, while the empty
    // mapping list is dropped.
    EXPECT_EQ(json::to_text(m),
              "{\n  \"id\": \"m1\",\n  \"name\": \"Hit\",\n  \"time_ms\": 1500,\n  \"color\": \"#3b82f6\",\n"
              "  \"trigger_enabled\": false,\n  \"trigger_cue_id\": null,\n  \"category\": \"none\",\n"
              "  \"notes\": \"\",\n  \"remarks\": \"\",\n  \"time_mode\": \"elapsed\"\n}");
    // An array may stop after the third slot, because everything behind the required members has a
    // default.
    EXPECT_EQ(read_text<TimelineMarker>(R"(["m1","Hit",1500])"), m);
    EXPECT_EQ(default_marker_color(), "#3b82f6");
}

TEST(TimelineMarker, ReadingRefusals) {
    struct Case {
        std::string_view doc;
        std::string_view error;
    };
    // A default covers an absent member, not a null one, hence the refusals for a null color,
    // notes or mapping list. Nothing is coerced to an unsigned integer: 1e3 is refused although
    // its value is whole, since the exponent makes it a floating point number. When several
    // required members are absent, as in the second row, the first in member order is named. The
    // last row has twelve elements for eleven members.
    const Case cases[] = {
        {R"({"id":"m","name":"n"})", "missing field `time_ms`"},
        {R"({"time_ms":0})", "missing field `id`"},
        {R"({"id":"m","name":"n","time_ms":0,"color":null})", "invalid type: null, expected a string"},
        {R"({"id":"m","name":"n","time_ms":0,"notes":null})", "invalid type: null, expected a string"},
        {R"({"id":"m","name":"n","time_ms":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":"m","name":"n","time_ms":2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"id":"m","name":"n","time_ms":1e3})", "invalid type: floating point `1000.0`, expected u64"},
        {R"({"id":"m","name":"n","time_ms":0,"trigger_mappings":null})", "invalid type: null, expected a sequence"},
        {R"({"id":"m","name":"n","time_ms":0,"trigger_mappings":[{"enabled":true}]})", "missing field `id`"},
        {R"({"id":"m","name":"n","time_ms":0,"time_mode":"Remaining"})",
         "unknown variant `Remaining`, expected `elapsed` or `remaining`"},
        {R"(["m","n",0,"#fff",false,null,"none","","",[],"elapsed",1])",
         "invalid length 12, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<TimelineMarker>(c.doc), c.error) << c.doc;

    // The array ends before time_ms, the third required slot. Column 12 is its closing bracket.
    EXPECT_EQ(text_error<TimelineMarker>(R"(["m1","Hit"])"),
              "invalid length 2, expected struct TimelineMarker with 11 elements at line 1 column 12");
    const std::string category_error =
        value_error<TimelineMarker>(R"({"id":"m","name":"n","time_ms":0,"category":"Impact"})");
    // The whole list of spellings is part of the error, so adding, renaming or reordering a
    // category changes this text.
    EXPECT_EQ(category_error,
              "unknown variant `Impact`, expected one of `none`, `impact`, `section_start`, `section_end`, `intro`, "
              "`verse`, `chorus`, `bridge`, `drop`, `build`, `break`, `outro`, `accent`, `blackout`, `pose`, "
              "`formation`, `lighting_hit`, `video_hit`, `sfx`, `note`, `presentation_step`");
    // Words are joined by underscores only; a hyphen makes the spelling unknown.
    EXPECT_TRUE(value_error<TimelineMarker>(R"({"id":"m","name":"n","time_ms":0,"category":"section-start"})")
                    .starts_with("unknown variant `section-start`, expected one of `none`"));
    EXPECT_EQ(read_text<TimelineMarker>(R"({"id":"m","name":"n","time_ms":0,"category":"section_start"})").category,
              TimelineMarkerCategory::section_start);
}

TEST(TimelineMarker, EdgeValuesAndFullMarkerRoundTrip) {
    // The largest u64 has to arrive exactly; a detour through a double would round it to 2^64, and
    // a signed 64-bit integer could not hold it.
    EXPECT_EQ(read_text<TimelineMarker>(R"({"id":"m","name":"n","time_ms":18446744073709551615})").time_ms, UINT64_MAX);
    // The cue id is optional, so null is a legal value here, unlike for color or notes.
    EXPECT_EQ(read_text<TimelineMarker>(R"({"id":"m","name":"n","time_ms":0,"trigger_cue_id":null})").trigger_cue_id,
              std::nullopt);

    // Every member except the mapping list gets a value of its own, so one that is lost or swapped
    // on the way shows up in the comparison. The colour is plain text and is not checked.
    TimelineMarker m;
    m.id = "m9";
    m.name = "Step";
    m.time_ms = 4000;
    m.color = "not a colour";
    m.trigger_enabled = true;
    m.trigger_cue_id = CueId("c3");
    m.category = TimelineMarkerCategory::presentation_step;
    m.notes = "n";
    m.remarks = "r";
    m.time_mode = MarkerTimeMode::remaining;
    expect_round_trip(m);
    // The enumerator needs its trailing underscore because break is a C++ keyword; the underscore
    // must not reach the JSON.
    m.category = TimelineMarkerCategory::break_;
    EXPECT_NE(as_value_text(m).find(R"("category":"break")"), std::string::npos);

    // Only the id is set, so the mapping's default members have to survive the round trip inside
    // the list as well.
    triggers::TriggerMapping mapping;
    mapping.id = "x";
    m.trigger_mappings.push_back(mapping);
    expect_round_trip(m);
    // Written between remarks and time_mode, and only while not empty.
    const std::string text = json::to_text(m);
    EXPECT_LT(text.find("\"remarks\""), text.find("\"trigger_mappings\""));
    EXPECT_LT(text.find("\"trigger_mappings\""), text.find("\"time_mode\""));
    m.trigger_mappings.clear();
    EXPECT_EQ(json::to_text(m).find("trigger_mappings"), std::string::npos);
}

// Builds a marker with an empty mapping list, so that resolution has only the legacy members to go
// by. The id is fixed at m1, which is where the expected "legacy:m1" comes from; the time and the
// colour keep their defaults.
TimelineMarker legacy_marker(bool enabled, std::optional<CueId> cue_id) {
    TimelineMarker m;
    m.id = "m1";
    m.name = "Go";
    m.trigger_enabled = enabled;
    m.trigger_cue_id = std::move(cue_id);
    return m;
}

TEST(TimelineMarkerResolvedMappings, LegacyMembersGiveOneSynthesizedMapping) {
    const TimelineMarker m = legacy_marker(true, CueId("c2"));
    const auto resolved = m.resolved_trigger_mappings();
    ASSERT_EQ(resolved.size(), 1u);
    // The synthesized id is "legacy:" followed by the marker id, and the target fires the marker's
    // cue with the go action. Members not set here must equal the mapping's own defaults.
    triggers::TriggerMapping expected;
    expected.id = "legacy:m1";
    expected.enabled = true;
    expected.target =
        triggers::TriggerTarget{triggers::InternalCueTarget{CueId("c2"), triggers::InternalCueAction::go}};
    expected.retrigger_policy = triggers::RetriggerPolicy::ignore_while_active;
    expected.notes = "Synthesized from legacy trigger fields";
    EXPECT_EQ(resolved[0], expected);
    // Spells out the defaults that the struct comparison leaves implicit, such as the momentary
    // control mode and the delay of 0. This form lists members alphabetically, whereas
    // json::to_text above keeps the marker's member order.
    EXPECT_EQ(as_value_text(resolved[0]),
              R"({"control_mode":"momentary","delay_ms":0,"enabled":true,"feedback_enabled":false,)"
              R"("feedback_mode":"none","id":"legacy:m1","notes":"Synthesized from legacy trigger fields",)"
              R"("retrigger_policy":"ignore_while_active","target":{"action":"go","cue_id":"c2",)"
              R"("family":"internal_cue"}})");
    // Never stored: the marker is unchanged and resolves the same again.
    EXPECT_TRUE(m.trigger_mappings.empty());
    EXPECT_EQ(m.resolved_trigger_mappings(), resolved);

    // No trimming: a blank cue id still counts; an empty marker id gives "legacy:".
    TimelineMarker blank = legacy_marker(true, CueId(" "));
    blank.id = "";
    const auto blank_resolved = blank.resolved_trigger_mappings();
    ASSERT_EQ(blank_resolved.size(), 1u);
    EXPECT_EQ(blank_resolved[0].id, "legacy:");
}

TEST(TimelineMarkerResolvedMappings, NothingWithoutAUsableLegacyTrigger) {
    // Each line breaks one condition: the trigger is off, the cue id is absent, or the cue id is
    // empty. Only a truly empty id is turned away, as the single space in the test above still
    // resolves.
    EXPECT_TRUE(legacy_marker(false, CueId("c2")).resolved_trigger_mappings().empty());
    EXPECT_TRUE(legacy_marker(true, std::nullopt).resolved_trigger_mappings().empty());
    EXPECT_TRUE(legacy_marker(true, CueId("")).resolved_trigger_mappings().empty());
}

TEST(TimelineMarkerResolvedMappings, ExplicitMappingsWinOverLegacyMembers) {
    // Both sources are filled, so cue c2 would show up in the result if the legacy pair were
    // merged in. Comparing whole vectors also holds the order and the count: a, then b, and
    // nothing more.
    TimelineMarker m = legacy_marker(true, CueId("c2"));
    triggers::TriggerMapping first;
    first.id = "a";
    first.target = triggers::TriggerTarget{triggers::TimecodeTarget{"01:00:00:00"}};
    triggers::TriggerMapping second;
    second.id = "b";
    m.trigger_mappings = {first, second};
    EXPECT_EQ(m.resolved_trigger_mappings(), m.trigger_mappings);
}

}  // namespace
}  // namespace tiberlin::cue
