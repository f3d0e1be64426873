/*
 * Checks the reading, writing and comparison of trigger targets, whose family member decides which
 * payload is expected. One helper builds a target of each family, and the round-trip, nesting and
 * equality tests share that list. Refusals are compared by exact message along two reading routes
 * that must agree. The last tests cover the narrower set of family names that can be parsed on
 * their own, and the display names of the parameter kinds.
 */
#include "triggers/targets.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::triggers {
namespace {

using namespace tiberlin::testing;

// Shared tail of the message for an unknown family. Names and order must match what the reader
// reports, so adding a family changes this text too.
const std::string kThirteen =
    "expected one of `internal_cue`, `ma3`, `qlab`, `osc`, `midi`, `http`, `resolume`, `timecode`, "
    "`actor_support`, `runtime_variable`, `runtime_action`, `flow_action`, `continuous_parameter`";

// A missing action becomes go, a missing body an empty string and missing arguments an empty list,
// and writing spells each of them out.
TEST(TriggerTarget, DefaultsAreFilledAndWrittenBack) {
    const auto cue = read_text<TriggerTarget>(R"({"family":"internal_cue","cue_id":"c1"})");
    EXPECT_EQ(cue, (TriggerTarget{InternalCueTarget{cue::CueId("c1"), InternalCueAction::go}}));
    EXPECT_EQ(as_value_text(cue), R"({"action":"go","cue_id":"c1","family":"internal_cue"})");

    const auto http = read_text<TriggerTarget>(R"({"family":"http","profile_id":"p","method":"put","path":"/a"})");
    EXPECT_EQ(as_value_text(http), R"({"body":"","family":"http","method":"put","path":"/a","profile_id":"p"})");

    // Members of other families are dropped; "family" may stand anywhere.
    const auto osc = read_text<TriggerTarget>(R"({"profile_id":"p","address":"/x","cue_id":"c9","family":"osc"})");
    EXPECT_EQ(osc, (TriggerTarget{OscTarget{"p", "/x", {}}}));
    EXPECT_EQ(json::to_text(osc),
              "{\n  \"family\": \"osc\",\n  \"profile_id\": \"p\",\n  \"address\": \"/x\",\n  \"arguments\": []\n}");

    // The position is kept as plain text and not checked as a timecode while reading, so even this
    // word is accepted.
    const auto tc = read_text<TriggerTarget>(R"({"family":"timecode","position":"banana"})");
    EXPECT_EQ(tc, (TriggerTarget{TimecodeTarget{"banana"}}));
    EXPECT_EQ(tag_of(tc.family), "timecode");
}

TEST(TriggerTarget, ReadingRefusals) {
    struct Case {
        std::string_view doc;
        std::string error;
    };
    // Where a document has several faults, the message shows which one wins: the midi case lacking
    // both profile_id and data2 names profile_id. Nested actions have a tag of their own, hence
    // the missing type for an empty flow_action. A u8 takes 0 to 255, so 256 and -1 are both
    // refused.
    const Case cases[] = {
        {R"({"family":"OSC","profile_id":"p","address":"/x"})", "unknown variant `OSC`, " + kThirteen},
        {R"({"profile_id":"p","address":"/x"})", "missing field `family`"},
        {R"(5)", "invalid type: integer `5`, expected internally tagged enum TriggerTarget"},
        {R"({"family":"midi","profile_id":"p","message_type":"note_on","channel":256,"data1":0,"data2":0})",
         "invalid value: integer `256`, expected u8"},
        {R"({"family":"midi","profile_id":"p","message_type":"note_on","channel":-1,"data1":0,"data2":0})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"family":"midi","profile_id":"p","message_type":"note_on","channel":1,"data1":0})",
         "missing field `data2`"},
        {R"({"family":"midi","message_type":"note_on","channel":1,"data1":0})", "missing field `profile_id`"},
        {R"({"family":"midi","profile_id":"p","message_type":"sysex","channel":1,"data1":0,"data2":0})",
         "unknown variant `sysex`, expected one of `note_on`, `note_off`, `control_change`, `program_change`, "
         "`pitch_bend`"},
        {R"({"family":"runtime_variable","variable_id":"v"})", "missing field `action`"},
        {R"({"family":"flow_action","action":{}})", "missing field `type`"},
        {R"({"family":"actor_support","cue_id":"c","track_id":"t"})", "missing field `action`"},
        {R"({"family":"actor_support","cue_id":"c","track_id":"t","action":"Toggle"})",
         "unknown variant `Toggle`, expected one of `toggle`, `activate`, `deactivate`"},
        {R"({"family":"continuous_parameter","target_id":"b","parameter":"volume"})",
         "unknown variant `volume`, expected one of `bus_gain`, `cue_gain`, `opacity`, `pan`"},
        {R"({"family":"internal_cue","cue_id":"c","action":"fire"})",
         "unknown variant `fire`, expected one of `go`, `stop`, `pause`, `resume`, `restart`, `arm`"},
        {R"({"family":"timecode","position":null})", "invalid type: null, expected a string"},
        // A float argument beyond 32 bits is refused, never stored as infinity.
        {R"({"family":"osc","profile_id":"p","address":"/x","arguments":[{"type":"float","value":1e39}]})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error<TriggerTarget>(c.doc), c.error) << c.doc;
        // The buffered route must word each refusal exactly like the direct one above.
        EXPECT_EQ(buffered_error<TriggerTarget>(c.doc), c.error) << c.doc;
    }
    // A repeated family is noticed at once, so column 24 is the closing quote of the second key.
    // The repeated position below is reported at column 51, the closing brace.
    EXPECT_EQ(text_error<TriggerTarget>(R"({"family":"osc","family":"osc"})"),
              "duplicate field `family` at line 1 column 24");
    // The payload is held back until the family is known, so its errors are
    // located at the end of the object.
    EXPECT_EQ(text_error<TriggerTarget>(R"({"family":"timecode","position":"a","position":"b"})"),
              "duplicate field `position` at line 1 column 51");
}

// The order matters: NestedActionsKeepTheirOwnTags takes entries 10 and 11 as the runtime action
// and the flow action. Inserting an entry before them shifts those indexes.
std::vector<TriggerTarget> one_of_each_family() {
    return {
        TriggerTarget{InternalCueTarget{cue::CueId("c1"), InternalCueAction::arm}},
        TriggerTarget{Ma3Target{"", "/gma3/cmd"}},
        TriggerTarget{QlabTarget{"q", "/go"}},
        TriggerTarget{OscTarget{"p", "/x", {cue::OscArgument::of_bool(true), cue::OscArgument::of_int(-3)}}},
        TriggerTarget{MidiTarget{"m", cue::MidiMessageType{}, 10, 64, 127}},
        TriggerTarget{HttpTarget{"h", cue::HttpMethod{}, "/hook", "{\"a\":1}"}},
        TriggerTarget{ResolumeTarget{"r", "/composition/layers/1/clear"}},
        TriggerTarget{TimecodeTarget{"10:00:00;02"}},
        TriggerTarget{ActorSupportTarget{cue::CueId("c2"), "t1", ActorSupportAction::deactivate}},
        TriggerTarget{
            TriggerTarget::RuntimeVariable{"v1", variables::VariableAction{variables::VariableAction::Increment{2.5}}}},
        TriggerTarget{
            TriggerTarget::RuntimeAction{variables::RuntimeAction{variables::RuntimeAction::ResetAllVariables{}}}},
        TriggerTarget{TriggerTarget::FlowAction{cue::FlowControl{cue::FlowControl::JumpToCue{cue::CueId("c5")}}}},
        TriggerTarget{ContinuousParameterTarget{"bus-1", ContinuousParameterKind::opacity}},
    };
}

TEST(TriggerTarget, EveryFamilyRoundTripsInTheArrayFormToo) {
    const auto targets = one_of_each_family();
    // Fails as soon as the variant gains an alternative that the list lacks, so a new family
    // cannot be left out of the round trip unnoticed.
    ASSERT_EQ(targets.size(), std::variant_size_v<TriggerTarget::Family>);
    for (const auto& t : targets) {
        SCOPED_TRACE(std::string(tag_of(t.family)));
        expect_round_trip(t);
        // The array form: the family first, then the members in order.
        json::Value as_array = json::Value::array({json::Value(tag_of(t.family))});
        const json::Value object = json::to_value(t);
        const std::string text = json::to_text(t);
        // The member order has to come from the written text, since the array form has no names to
        // go by. Content gives the members in that order, and the value tree serves to look each
        // one up by name.
        auto content = json::from_text<json::Content>(text);
        ASSERT_TRUE(content.has_value());
        const auto& members = std::get<json::Content::Object>(content->data);
        json::Value::Array items{json::Value(tag_of(t.family))};
        // Starts at 1 because family is written first and already stands at the front of items.
        // The timecode target thus becomes ["timecode","10:00:00;02"].
        for (std::size_t i = 1; i < members.size(); ++i) items.push_back(*object.find(members[i].first));
        auto from_array = json::from_value<TriggerTarget>(json::Value(items));
        ASSERT_TRUE(from_array.has_value()) << from_array.error();
        EXPECT_EQ(*from_array, t);
    }
}

// The length counts payload elements alone: once the family is taken off, one of the four that
// HttpTarget needs remains.
TEST(TriggerTarget, ShortArrayPayloadNamesItsOwnRecord) {
    EXPECT_EQ(json::from_value<TriggerTarget>(*json::parse(R"(["http","p"])")).error(),
              "invalid length 1, expected struct HttpTarget with 4 elements");
}

// Three tags meet here: family on the target, action inside a runtime action and type inside a
// flow control. For the runtime action, the outer action holds the nested object and the inner one
// is its tag.
TEST(TriggerTarget, NestedActionsKeepTheirOwnTags) {
    const auto targets = one_of_each_family();
    EXPECT_EQ(as_value_text(targets[10]), R"({"action":{"action":"reset_all_variables"},"family":"runtime_action"})");
    EXPECT_EQ(as_value_text(targets[11]), R"({"action":{"cue_id":"c5","type":"jump_to_cue"},"family":"flow_action"})");
    const auto next = read_text<TriggerTarget>(R"({"action":{"type":"next_cue"},"family":"flow_action"})");
    EXPECT_EQ(next, (TriggerTarget{TriggerTarget::FlowAction{cue::FlowControl{cue::FlowControl::NextCue{}}}}));
}

// The same two arguments in swapped order are unequal, so order counts. Comparing two separate
// builds of the list shows that equality looks at contents.
TEST(TriggerTarget, EqualityIsPerFamilyAndMember) {
    const auto a = cue::OscArgument::of_int(1);
    const auto b = cue::OscArgument::of_string("1");
    EXPECT_NE((TriggerTarget{OscTarget{"p", "/x", {a, b}}}), (TriggerTarget{OscTarget{"p", "/x", {b, a}}}));
    // Same members, different family.
    EXPECT_NE((TriggerTarget{Ma3Target{"p", "/x"}}), (TriggerTarget{QlabTarget{"p", "/x"}}));
    const auto targets = one_of_each_family();
    EXPECT_EQ(one_of_each_family(), targets);
}

// Being readable as a target is not enough: flow_action, runtime_variable and continuous_parameter
// are valid families above, yet refused here. Matching respects case, and each refused name gets
// the same message.
TEST(TriggerTargetFamily, OnlyTheEightCreatableNamesParse) {
    EXPECT_EQ(parse_trigger_target_family("internal_cue"), TriggerTargetFamily::internal_cue);
    EXPECT_EQ(parse_trigger_target_family("timecode"), TriggerTargetFamily::timecode);
    for (std::string_view refused : {"flow_action", "runtime_variable", "continuous_parameter", "OSC", ""}) {
        auto r = parse_trigger_target_family(refused);
        ASSERT_FALSE(r.has_value()) << refused;
        EXPECT_EQ(r.error(), "Unsupported family");
    }
}

// Display names differ from the JSON spelling: a document says bus_gain where this gives BusGain.
TEST(ContinuousParameterKind, DisplayNames) {
    EXPECT_EQ(json::debug_name(ContinuousParameterKind::bus_gain), "BusGain");
    EXPECT_EQ(json::debug_name(ContinuousParameterKind::cue_gain), "CueGain");
    EXPECT_EQ(json::debug_name(ContinuousParameterKind::opacity), "Opacity");
    EXPECT_EQ(json::debug_name(ContinuousParameterKind::pan), "Pan");
}

}  // namespace
}  // namespace tiberlin::triggers
