/*
 * Pins the JSON form of the control message types: OSC arguments tagged by type, HTTP methods and
 * headers, MIDI message names, and the default destinations. Accepted texts are read through a
 * shared helper and compared with built values, while refused texts are compared with exact
 * messages, so a change of wording breaks these tests as well. Writing is checked in two forms,
 * direct text and an intermediate value, which differ in how they show a 32-bit float.
 */
#include "cue/types/control_protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using tiberlin::testing::expect_refused;
using tiberlin::testing::expect_round_trip;
using tiberlin::testing::read_error;
using tiberlin::testing::read_everywhere;

TEST(OscArgument, ReadsEveryVariantInObjectAndArrayForm) {
    struct Case {
        const char* text;
        OscArgument expected;
    };
    // The tag may come after the value, an unknown member such as `name` is ignored, and an
    // integer literal is accepted for a float. In the array form the tag comes first and the value
    // second.
    const Case cases[] = {
        {R"({"type":"int","value":7})", OscArgument::of_int(7)},
        {R"({"value":7,"type":"int"})", OscArgument::of_int(7)},
        {R"({"type":"int","value":2147483647})", OscArgument::of_int(2147483647)},
        {R"({"type":"int","value":-2147483648})", OscArgument::of_int(std::numeric_limits<std::int32_t>::min())},
        {R"({"type":"float","value":1})", OscArgument::of_float(1.0f)},
        {R"({"type":"float","value":0.1})", OscArgument::of_float(0.1f)},
        {R"({"type":"string","value":""})", OscArgument::of_string("")},
        {R"({"type":"bool","value":false,"name":"ignored"})", OscArgument::of_bool(false)},
        {R"(["string","hello"])", OscArgument::of_string("hello")},
        {R"(["int",7])", OscArgument::of_int(7)},
    };
    for (const auto& c : cases) EXPECT_EQ(read_everywhere<OscArgument>(c.text), c.expected) << c.text;
}

TEST(OscArgument, FloatKeepsTheSignOfNegativeZero) {
    // Plain equality would miss a lost sign, because -0.0f == 0.0f is true, so the test looks at
    // the sign bit instead.
    const auto arg = read_everywhere<OscArgument>(R"({"type":"float","value":-0.0})");
    ASSERT_TRUE(std::holds_alternative<OscArgument::Float>(arg.kind));
    EXPECT_TRUE(std::signbit(std::get<OscArgument::Float>(arg.kind).value));
}

TEST(OscArgument, RefusesValuesOutsideTheirVariant) {
    struct Case {
        const char* text;
        const char* error;
    };
    // An int is judged by how the number is written: 1.0 and 5e0 are refused as floating point
    // although both are whole. A float must fit 32 bits, so 1e39, beyond the largest float of
    // about 3.4e38, is refused instead of becoming infinity. Tags are case sensitive. In `["int"]`
    // the tag has already been taken off when elements are counted, which is why the message says
    // length 0.
    const Case cases[] = {
        {R"({"type":"int","value":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"type":"int","value":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"type":"int","value":1.0})", "invalid type: floating point `1.0`, expected i32"},
        {R"({"type":"int","value":5e0})", "invalid type: floating point `5.0`, expected i32"},
        {R"({"type":"float","value":1e39})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
        {R"({"type":"float","value":-1e39})",
         "invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32"},
        {R"({"type":"float","value":null})", "invalid type: null, expected f32"},
        {R"({"type":"string","value":null})", "invalid type: null, expected a string"},
        {R"({"type":"bool","value":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"type":"Int","value":1})", "unknown variant `Int`, expected one of `int`, `float`, `string`, `bool`"},
        {R"({"type":"double","value":1})",
         "unknown variant `double`, expected one of `int`, `float`, `string`, `bool`"},
        {R"({"type":"integer","value":1})",
         "unknown variant `integer`, expected one of `int`, `float`, `string`, `bool`"},
        {R"({"type":5,"value":1})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"type":"bool"})", "missing field `value`"},
        {R"({"value":true})", "missing field `type`"},
        {R"([])", "missing field `type`"},
        {R"(["int"])", "invalid length 0, expected struct variant OscArgument::Int with 1 element"},
        {R"("int")", "invalid type: string \"int\", expected internally tagged enum OscArgument"},
        {R"(7)", "invalid type: integer `7`, expected internally tagged enum OscArgument"},
        {R"({"bool":null})", "missing field `type`"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<OscArgument>(c.text), c.error) << c.text;
    // Only the refusal of a surplus element is checked here, not its message.
    expect_refused<OscArgument>(R"(["int",1,2])");
}

TEST(OscArgument, RepeatedTagOrValueIsRefusedInText) {
    // Repeats are refused even when both tags agree, so neither the first nor the last one
    // silently wins. Only the start of the message is compared, which leaves any text after it
    // free.
    auto twice_tag = json::from_text<OscArgument>(R"({"type":"int","type":"int","value":1})");
    ASSERT_FALSE(twice_tag.has_value());
    EXPECT_TRUE(twice_tag.error().starts_with("duplicate field `type`")) << twice_tag.error();
    auto twice_value = json::from_text<OscArgument>(R"({"type":"int","value":1,"value":2})");
    ASSERT_FALSE(twice_value.has_value());
    EXPECT_TRUE(twice_value.error().starts_with("duplicate field `value`")) << twice_value.error();
}

TEST(OscArgument, WritesTypeThenValueWithFloatsAsShortestThirtyTwoBitText) {
    // Direct text uses the shortest digits that give the same 32-bit float, here 0.1.
    EXPECT_EQ(json::to_text(OscArgument::of_float(0.1f)), "{\n  \"type\": \"float\",\n  \"value\": 0.1\n}");
    // Going through a value widens the float to a double, and 0.1f is then exactly distinguishable
    // from 0.1, so the longer digits 0.10000000149011612 appear.
    EXPECT_EQ(json::dump(json::to_value(OscArgument::of_float(0.1f))),
              R"({"type":"float","value":0.10000000149011612})");
    // A whole float keeps its `.0` in the text, so it still looks like a floating point number.
    EXPECT_EQ(json::to_text(OscArgument::of_float(1.0f)), "{\n  \"type\": \"float\",\n  \"value\": 1.0\n}");
    EXPECT_EQ(json::dump(json::to_value(OscArgument::of_int(-3))), R"({"type":"int","value":-3})");
    EXPECT_EQ(json::dump(json::to_value(OscArgument::of_bool(true))), R"({"type":"bool","value":true})");

    // An unknown member is dropped on the way through.
    const auto read = read_everywhere<OscArgument>(R"({"type":"string","value":"x","name":"n"})");
    EXPECT_EQ(json::dump(json::to_value(read)), R"({"type":"string","value":"x"})");
}

// JSON has no infinity, so the writer puts null, and the float variant refuses null. Such an
// argument is therefore lost between writing and reading, and the failure only shows on reading.
TEST(OscArgument, NonFiniteFloatIsWrittenAsNullWhichDoesNotReadBack) {
    const auto inf = OscArgument::of_float(std::numeric_limits<float>::infinity());
    const std::string text = json::to_text(inf);
    EXPECT_EQ(text, "{\n  \"type\": \"float\",\n  \"value\": null\n}");
    EXPECT_FALSE(json::from_text<OscArgument>(text).has_value());
}

TEST(OscArgument, RoundTripsAndComparesByVariantAndValue) {
    // The values sit at the edges: the smallest i32, the largest float, negative zero, and a
    // string whose quote and line break need escaping in JSON.
    for (const auto& arg : {OscArgument::of_int(0), OscArgument::of_int(std::numeric_limits<std::int32_t>::min()),
                            OscArgument::of_float(0.1f), OscArgument::of_float(-0.0f),
                            OscArgument::of_float(std::numeric_limits<float>::max()), OscArgument::of_string("\"é\n"),
                            OscArgument::of_bool(true)}) {
        expect_round_trip(arg);
    }
    EXPECT_EQ(OscArgument::of_float(0.5f), OscArgument::of_float(0.5f));
    // The variant is compared before the value, so an int 1 differs from a float 1.0.
    EXPECT_NE(OscArgument::of_int(1), OscArgument::of_float(1.0f));
    EXPECT_NE(OscArgument::of_string("1"), OscArgument::of_int(1));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal to itself, and the comparison of arguments passes that on. A round trip check
    // by equality could not work for it.
    EXPECT_NE(OscArgument::of_float(nan), OscArgument::of_float(nan));

    const std::vector<OscArgument> a{OscArgument::of_int(1), OscArgument::of_bool(true)};
    const std::vector<OscArgument> b{OscArgument::of_bool(true), OscArgument::of_int(1)};
    // The order of arguments is part of a list's identity.
    EXPECT_NE(a, b);
    auto list = json::from_text<std::vector<OscArgument>>(json::to_text(a));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, a);
}

TEST(OscArgument, OneBadArgumentFailsTheWholeList) {
    // The first element is valid, yet no partial list comes back. The error starts with the
    // message of the element that failed.
    auto list = json::from_text<std::vector<OscArgument>>(R"([{"type":"int","value":1},{"type":"int","value":1.5}])");
    ASSERT_FALSE(list.has_value());
    EXPECT_TRUE(list.error().starts_with("invalid type: floating point `1.5`, expected i32")) << list.error();
}

TEST(HttpMethod, ReadsAndWritesTheFiveLowerCaseNames) {
    // The enumerator is `delete_` because `delete` is a C++ keyword; the JSON name has no
    // underscore.
    const std::pair<HttpMethod, const char*> names[] = {{HttpMethod::get, "get"},
                                                        {HttpMethod::post, "post"},
                                                        {HttpMethod::put, "put"},
                                                        {HttpMethod::patch, "patch"},
                                                        {HttpMethod::delete_, "delete"}};
    for (const auto& [method, name] : names) {
        const std::string quoted = std::string("\"") + name + "\"";
        EXPECT_EQ(read_everywhere<HttpMethod>(quoted), method);
        EXPECT_EQ(json::to_text(method), quoted);
        // A method is also accepted as an object with the name as its only key and null as the
        // value, though it is written as a plain string.
        EXPECT_EQ(read_everywhere<HttpMethod>(std::string("{\"") + name + "\":null}"), method);
    }
    // Matching is exact, so the upper case spelling usual in HTTP requests is refused too.
    const std::pair<const char*, const char*> refused[] = {
        {R"("GET")", "GET"}, {R"("options")", "options"}, {R"("Delete")", "Delete"}, {R"("")", ""}};
    for (const auto& [text, given] : refused) {
        EXPECT_EQ(read_error<HttpMethod>(text), std::string("unknown variant `") + given +
                                                    "`, expected one of `get`, `post`, `put`, `patch`, `delete`");
    }
    expect_refused<HttpMethod>("1");
    expect_refused<HttpMethod>("null");
}

TEST(HttpMethod, DebugNames) {
    // Debug names are separate from the JSON names: they are capitalised, and `delete_` loses its
    // underscore.
    EXPECT_EQ(json::debug_name(HttpMethod::get), "Get");
    EXPECT_EQ(json::debug_name(HttpMethod::patch), "Patch");
    EXPECT_EQ(json::debug_name(HttpMethod::delete_), "Delete");
}

TEST(HttpHeader, ReadsObjectOrPairAndKeepsTextsAsGiven) {
    // Header texts are not trimmed or checked for content: an empty name and the spaces around ` a
    // b ` come through unchanged.
    EXPECT_EQ(read_everywhere<HttpHeader>(R"({"name":"","value":"x","extra":1})"), (HttpHeader{"", "x"}));
    EXPECT_EQ(read_everywhere<HttpHeader>(R"(["X-Token"," a b "])"), (HttpHeader{"X-Token", " a b "}));
    EXPECT_EQ(json::to_text(HttpHeader{"", ""}), "{\n  \"name\": \"\",\n  \"value\": \"\"\n}");
    expect_round_trip(HttpHeader{"Content-Type", "application/json"});

    EXPECT_EQ(read_error<HttpHeader>(R"({"name":"a"})"), "missing field `value`");
    EXPECT_EQ(read_error<HttpHeader>(R"({"value":"a"})"), "missing field `name`");
    // Unlike the tagged argument arrays, a header array has no tag to take off, so its one element
    // is counted as length 1.
    EXPECT_EQ(read_error<HttpHeader>(R"(["a"])"), "invalid length 1, expected struct HttpHeader with 2 elements");
    EXPECT_EQ(read_error<HttpHeader>(R"({"name":null,"value":"a"})"), "invalid type: null, expected a string");
    expect_refused<HttpHeader>(R"(["a","b","c"])");
}

TEST(MidiMessageType, ReadsTheFiveNamesExactly) {
    const std::pair<MidiMessageType, const char*> names[] = {{MidiMessageType::note_on, "note_on"},
                                                             {MidiMessageType::note_off, "note_off"},
                                                             {MidiMessageType::control_change, "control_change"},
                                                             {MidiMessageType::program_change, "program_change"},
                                                             {MidiMessageType::pitch_bend, "pitch_bend"}};
    for (const auto& [type, name] : names) {
        const std::string quoted = std::string("\"") + name + "\"";
        EXPECT_EQ(read_everywhere<MidiMessageType>(quoted), type);
        EXPECT_EQ(json::to_text(type), quoted);
    }
    // The underscore is required, and the message lists the accepted names in a fixed order.
    EXPECT_EQ(read_error<MidiMessageType>(R"("noteon")"),
              "unknown variant `noteon`, expected one of `note_on`, `note_off`, `control_change`, `program_change`, "
              "`pitch_bend`");
    // Debug names join the words without underscores, so note_on becomes NoteOn.
    EXPECT_EQ(json::debug_name(MidiMessageType::note_on), "NoteOn");
    EXPECT_EQ(json::debug_name(MidiMessageType::control_change), "ControlChange");
    EXPECT_EQ(json::debug_name(MidiMessageType::pitch_bend), "PitchBend");
}

TEST(ControlDefaults, GiveTheLoopbackDestinations) {
    EXPECT_EQ(default_osc_host(), "127.0.0.1");
    // The sizes repeat the check on length, so a stray terminator or extra character inside a
    // default would show.
    EXPECT_EQ(default_osc_host().size(), 9u);
    EXPECT_EQ(default_osc_address(), "/lumatrel/test");
    EXPECT_EQ(default_osc_address().size(), 14u);
    EXPECT_EQ(default_http_url(), "http://127.0.0.1:8080/");
    EXPECT_EQ(default_http_url().size(), 22u);
    EXPECT_EQ(kDefaultOscPort, 8000);
    // Each call gives a text of its own.
    std::string host = default_osc_host();
    // Changing the returned string must leave the next call's result as it was.
    host += "x";
    EXPECT_EQ(default_osc_host(), "127.0.0.1");
}

}  // namespace
}  // namespace tiberlin::cue
