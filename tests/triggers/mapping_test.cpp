/*
 * Checks how trigger mappings, their sources and the continuous transform are read from JSON,
 * written back and compared, and what the transform computes. Two written forms are pinned: a
 * compact one with members in alphabetical order, and an indented one in the record's own order.
 * Refused documents are compared by exact message, so rewording an error breaks a case here.
 */
#include "triggers/mapping.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::triggers {
namespace {

using namespace tiberlin::testing;

// Missing and null optionals read the same, but writing treats them by member: an absent target is
// written as null, while source, continuous_transform and logical_control_id are left out. The id
// is required, yet it may be empty.
TEST(TriggerMapping, IdAloneReadsWithDefaultsAndOmitsAbsentOptionals) {
    const auto m = read_text<TriggerMapping>(R"({"id":"m1"})");
    TriggerMapping expected;
    expected.id = "m1";
    EXPECT_EQ(m, expected);
    EXPECT_EQ(as_value_text(m), R"({"control_mode":"momentary","delay_ms":0,"enabled":false,"feedback_enabled":false,)"
                          R"("feedback_mode":"none","id":"m1","notes":"","retrigger_policy":"allow","target":null})");
    EXPECT_EQ(json::to_text(m),
              "{\n  \"id\": \"m1\",\n  \"enabled\": false,\n  \"target\": null,\n  \"retrigger_policy\": \"allow\",\n"
              "  \"control_mode\": \"momentary\",\n  \"feedback_enabled\": false,\n  \"feedback_mode\": \"none\",\n"
              "  \"delay_ms\": 0,\n  \"notes\": \"\"\n}");
    EXPECT_EQ(read_text<TriggerMapping>(R"({"id":"m1","source":null,"target":null,"continuous_transform":null,)"
                                        R"("logical_control_id":null})"),
              expected);
    EXPECT_EQ(read_text<TriggerMapping>(R"({"id":""})").id, "");
}

TEST(TriggerMapping, ReadingRefusals) {
    struct Case {
        std::string_view doc;
        std::string_view error;
    };
    // Names are matched with their case, so ID does not count as id, and Allow is no variant. Null
    // is refused for members that merely have a default, such as enabled and notes. Numbers must
    // fit their type as written: 250.0 is not an integer, 300 exceeds the 255 of a u8, and -1e39
    // is beyond the 32-bit float limit of about 3.4e38.
    const Case cases[] = {
        {R"({"enabled":true})", "missing field `id`"},
        {R"({"ID":"m1"})", "missing field `id`"},
        {R"({"id":"m","enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"id":"m","notes":null})", "invalid type: null, expected a string"},
        {R"({"id":"m","retrigger_policy":"Allow"})",
         "unknown variant `Allow`, expected one of `allow`, `ignore_while_active`, `restart`, `queue_once`"},
        {R"({"id":"m","control_mode":"fader"})",
         "unknown variant `fader`, expected one of `momentary`, `toggle`, `continuous`, `relative_encoder`"},
        {R"({"id":"m","feedback_mode":"Automatic"})", "unknown variant `Automatic`, expected `none` or `automatic`"},
        {R"({"id":"m","delay_ms":250.0})", "invalid type: floating point `250.0`, expected u64"},
        {R"({"id":"m","delay_ms":"250"})", "invalid type: string \"250\", expected u64"},
        {R"({"id":"m","delay_ms":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":"m","source":"osc"})", "invalid type: string \"osc\", expected internally tagged enum TriggerSource"},
        {R"({"id":"m","source":{"profile_id":"p"}})", "missing field `family`"},
        {R"({"id":"m","source":{"family":"OSC"}})", "unknown variant `OSC`, expected one of `osc`, `midi`, `http`"},
        {R"({"id":"m","source":{"family":"osc","profile_id":"p"}})", "missing field `address`"},
        {R"({"id":"m","source":{"family":"midi","profile_id":"p","message_type":"note_on","channel":300,)"
         R"("data1":1,"data2":2}})",
         "invalid value: integer `300`, expected u8"},
        {R"({"id":"m","source":{"family":"midi","profile_id":"p","message_type":"note_on","channel":1,"data1":1}})",
         "missing field `data2`"},
        {R"({"id":"m","source":{"family":"http","profile_id":"p","path":"/go"}})", "missing field `method`"},
        {R"({"id":"m","source":{"family":"osc","profile_id":"p","address":"/x","arguments":[{"type":"float",)"
         R"("value":-1e39}]}})",
         "invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32"},
        {R"({"id":"m","continuous_transform":5})", "invalid type: integer `5`, expected struct ContinuousTransform"},
        {R"({"id":"m","continuous_transform":{"source_min":0,"target_min":0,"target_max":1}})",
         "missing field `source_max`"},
        {R"({"id":"m","continuous_transform":{"source_min":0,"source_max":1,"target_min":0,"target_max":1,)"
         R"("invert":1}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"("m1")", "invalid type: string \"m1\", expected struct TriggerMapping"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<TriggerMapping>(c.doc), c.error) << c.doc;
    // Reading from text adds a position: column 14 is the closing quote of the second id key,
    // where the repetition becomes known.
    EXPECT_EQ(text_error<TriggerMapping>(R"({"id":"a","id":"b"})"), "duplicate field `id` at line 1 column 14");
    // The message keeps its plain wording and does not say which element of the array failed.
    EXPECT_EQ(buffered_error<std::vector<TriggerMapping>>(R"([{"id":"a"},{"id":"b","enabled":"yes"}])"),
              "invalid type: string \"yes\", expected a boolean");
}

// Members unknown to the family are ignored, and missing arguments or body come back as an empty
// array or string. The expected text is searched for rather than compared whole, because the
// mapping writes its other members around the source.
TEST(TriggerMapping, SourcesReadDefaultsAndWriteEveryMember) {
    const auto osc = read_text<TriggerMapping>(
        R"({"id":"m","source":{"address":"/go","family":"osc","profile_id":"in","unknown":1}})");
    ASSERT_TRUE(osc.source);
    // This relies on Osc being the first alternative of the variant, so reordering the
    // alternatives breaks it.
    EXPECT_EQ(osc.source->family.index(), 0u);
    EXPECT_NE(as_value_text(osc).find(R"("source":{"address":"/go","arguments":[],"family":"osc","profile_id":"in"})"),
              std::string::npos);

    const auto http = read_text<TriggerMapping>(
        R"({"id":"m","source":{"family":"http","profile_id":"","method":"post","path":"/x"}})");
    EXPECT_NE(as_value_text(http).find(R"("source":{"body":"","family":"http","method":"post","path":"/x","profile_id":""})"),
              std::string::npos);

    const auto midi = read_text<TriggerMapping>(
        R"({"id":"m","source":{"family":"midi","profile_id":"p","message_type":"control_change","channel":0,)"
        R"("data1":7,"data2":127}})");
    ASSERT_TRUE(midi.source);
    EXPECT_EQ(std::get<TriggerSource::Midi>(midi.source->family).channel, 0);
    // In files "family" comes first among the source's members.
    EXPECT_NE(json::to_text(midi).find("\"source\": {\n    \"family\": \"midi\",\n    \"profile_id\": \"p\""),
              std::string::npos);
}

// Each pair differs in a single member, down to the value inside an argument or a body of one
// space against an empty one.
TEST(TriggerMapping, SourceEqualityComparesEveryMember) {
    TriggerSource::Osc a{"p", "/go", {cue::OscArgument::of_int(1)}};
    TriggerSource::Osc b{"p", "/go", {cue::OscArgument::of_int(2)}};
    EXPECT_NE(TriggerSource{a}, TriggerSource{b});
    TriggerSource::Http h1{"p", cue::HttpMethod{}, "/x", ""};
    TriggerSource::Http h2{"p", cue::HttpMethod{}, "/x", " "};
    EXPECT_NE(TriggerSource{h1}, TriggerSource{h2});
    EXPECT_EQ(TriggerSource{h1}, TriggerSource{h1});

    TriggerMapping with;
    with.id = "m";
    TriggerMapping without = with;
    // An empty string is still a present value, so it must not equal an absent one.
    with.logical_control_id = "";
    EXPECT_NE(with, without);
}

// One mapping is reused and only its source is replaced at first, so the three source families are
// each tried with the other members set away from their defaults.
TEST(TriggerMapping, FullMappingRoundTrips) {
    TriggerMapping m;
    m.id = "m7";
    m.enabled = true;
    m.target = TriggerTarget{InternalCueTarget{cue::CueId("c1"), InternalCueAction::restart}};
    m.source = TriggerSource{
        TriggerSource::Osc{"in", "/fader/1", {cue::OscArgument::of_float(0.1f), cue::OscArgument::of_string("x")}}};
    m.retrigger_policy = RetriggerPolicy::queue_once;
    m.control_mode = ControlMode::relative_encoder;
    m.continuous_transform = ContinuousTransform{0.0, 127.0, -60.0, 6.0, true};
    m.feedback_enabled = true;
    m.feedback_mode = FeedbackMode::automatic;
    m.logical_control_id = "fader-1";
    m.delay_ms = 250;
    m.notes = "house";
    expect_round_trip(m);
    m.source = TriggerSource{TriggerSource::Midi{"apc", cue::MidiMessageType{}, 16, 60, 127}};
    expect_round_trip(m);
    m.source = TriggerSource{TriggerSource::Http{"hook", cue::HttpMethod{}, "/go", "{}"}};
    expect_round_trip(m);
    // Bounds out of order are stored as read; they are refused at dispatch.
    m.continuous_transform = ContinuousTransform{5.0, 1.0, 3.0, -3.0, false};
    expect_round_trip(m);
}

// The input's share of the source range is limited to 0..1, flipped when invert is set, then laid
// over the target range: 63.5 in 0..127 is 0.5, and -60 + 0.5 * 66 = -27. Inverted, 0.25 becomes
// 0.75 and yields 75, while -0.5 is limited to 0, flips to 1 and yields 100.
TEST(ContinuousTransform, ApplyMapsClampsAndInverts) {
    struct Case {
        ContinuousTransform t;
        double in;
        double out;
    };
    const ContinuousTransform unit{0, 1, 0, 100, false};
    const ContinuousTransform unit_inverted{0, 1, 0, 100, true};
    // With source_min equal to source_max the share would need a division by zero. The result is
    // then target_min whatever the input, or target_max when inverted.
    const ContinuousTransform degenerate{5, 5, 10, 20, false};
    const ContinuousTransform degenerate_inverted{5, 5, 10, 20, true};
    const Case cases[] = {
        {unit, 0.25, 25},
        {unit_inverted, 0.25, 75},
        {unit, 1.5, 100},
        {unit, -0.5, 0},
        {unit_inverted, -0.5, 100},
        {{10, 20, 0, 1, false}, 15, 0.5},
        {{0, 127, -60, 6, false}, 63.5, -27},
        {degenerate, 5, 10},
        {degenerate, -1000, 10},
        {degenerate, 1e9, 10},
        {degenerate_inverted, 5, 20},
        {degenerate_inverted, 0, 20},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.t.apply(c.in), c.out) << c.t.source_min << ".." << c.t.source_max << " -> " << c.t.target_min
                                                 << ".." << c.t.target_max << " inv " << c.t.invert << " at " << c.in;
    }
}

// Integers and exponents are accepted as bounds, but each bound is written as a float, so 0 comes
// back as 0.0 and 1e2 as 100.0. A missing invert reads as false and is written even then.
TEST(ContinuousTransform, ReadsAnyNumberAndWritesAllFiveMembers) {
    const auto t =
        read_text<ContinuousTransform>(R"({"source_min":0,"source_max":1.5,"target_min":-1,"target_max":1e2})");
    EXPECT_EQ(t, (ContinuousTransform{0, 1.5, -1, 100, false}));
    EXPECT_EQ(as_value_text(t), R"({"invert":false,"source_max":1.5,"source_min":0.0,"target_max":100.0,"target_min":-1.0})");
}

}  // namespace
}  // namespace tiberlin::triggers
