/*
 * Pins the JSON form of the OSC, MIDI and HTTP target profiles and the lookup of a profile by id.
 * Each profile reads from an object or from an array in member order, and the tests compare the
 * resulting record, the written text or the exact error. The profiles differ in how they treat
 * their last member: the OSC port is required, the MIDI output name may be missing or null, and
 * the HTTP headers may be missing but not null. Ids need not be unique within a list, which is why
 * lookup order is checked as well.
 */
#include "cue/types/target_profiles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using tiberlin::testing::expect_refused;
using tiberlin::testing::expect_round_trip;
using tiberlin::testing::read_error;
using tiberlin::testing::read_everywhere;

TEST(OscTargetProfile, ReadsObjectAndFourElementArray) {
    const OscTargetProfile expected{"desk", "Lighting desk", "10.0.0.5", 8000};
    // The members come in reverse order with an unknown `x` last, so they must be matched by name
    // and the extra one dropped.
    EXPECT_EQ(read_everywhere<OscTargetProfile>(
                  R"({"port":8000,"host":"10.0.0.5","name":"Lighting desk","id":"desk","x":[1]})"),
              expected);
    EXPECT_EQ(read_everywhere<OscTargetProfile>(R"(["desk","Lighting desk","10.0.0.5",8000])"), expected);
    // Nothing beyond the JSON types is checked: empty texts and port 0 read.
    EXPECT_EQ(read_everywhere<OscTargetProfile>(R"({"id":"","name":"","host":"","port":0})"),
              (OscTargetProfile{"", "", "", 0}));
    // The largest port that fits in 16 bits; 65536 is refused in the next test.
    EXPECT_EQ(read_everywhere<OscTargetProfile>(R"({"id":"a","name":"b","host":"c","port":65535})").port, 65535);
}

TEST(OscTargetProfile, RefusesMissingMembersAndPortsOutsideSixteenBits) {
    struct Case {
        const char* text;
        const char* error;
    };
    // When several members are missing, the first in member order is named: without `name` and
    // `host` the error is about `name`. A port of 80.0 is refused although it is a whole number,
    // since the reader goes by how the number is written and does not convert it.
    const Case cases[] = {
        {R"({"id":"a","name":"b","host":"c"})", "missing field `port`"},
        {R"({"id":"a","name":"b","port":1})", "missing field `host`"},
        {R"({"id":"a","port":1})", "missing field `name`"},
        {R"({"id":"a","name":"b","host":"c","port":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"id":"a","name":"b","host":"c","port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"id":"a","name":"b","host":"c","port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"id":"a","name":"b","host":"c","port":80.0})", "invalid type: floating point `80.0`, expected u16"},
        {R"({"id":"a","name":"b","host":null,"port":1})", "invalid type: null, expected a string"},
        {R"(["a","b","c"])", "invalid length 3, expected struct OscTargetProfile with 4 elements"},
        {R"("a")", "invalid type: string \"a\", expected struct OscTargetProfile"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<OscTargetProfile>(c.text), c.error) << c.text;
    // One element too many must fail as well; this check does not pin the wording.
    expect_refused<OscTargetProfile>(R"(["a","b","c",1,2])");
}

TEST(MidiOutputProfile, OutputNameIsOptionalButWrittenAsNull) {
    const auto without = read_everywhere<MidiOutputProfile>(R"({"id":"m","name":"Keys","output_id":"port-1"})");
    // A missing name and an explicit null both become an empty optional, so the two inputs cannot
    // be told apart afterwards.
    EXPECT_EQ(without, (MidiOutputProfile{"m", "Keys", "port-1", std::nullopt}));
    EXPECT_EQ(read_everywhere<MidiOutputProfile>(R"({"id":"m","name":"Keys","output_id":"port-1","output_name":null})"),
              without);
    EXPECT_EQ(read_everywhere<MidiOutputProfile>(R"(["m","Keys","port-1",null])"), without);
    EXPECT_EQ(json::to_text(without),
              "{\n  \"id\": \"m\",\n  \"name\": \"Keys\",\n  \"output_id\": \"port-1\",\n  \"output_name\": null\n}");
    // Member order and key order happen to agree for this record, so both writers give the same
    // sequence.
    EXPECT_EQ(json::dump(json::to_value(without)),
              R"({"id":"m","name":"Keys","output_id":"port-1","output_name":null})");

    EXPECT_EQ(read_error<MidiOutputProfile>(R"({"id":"m","name":"Keys"})"), "missing field `output_id`");
    // The array form needs output_name, null at least.
    EXPECT_EQ(read_error<MidiOutputProfile>(R"(["m","Keys","port-1"])"),
              "invalid length 3, expected struct MidiOutputProfile with 4 elements");
}

TEST(HttpEndpointProfile, HeadersDefaultToEmptyAndAreAlwaysWritten) {
    const HttpEndpointProfile bare{"api", "API", "http://h/", {}};
    EXPECT_EQ(read_everywhere<HttpEndpointProfile>(R"({"id":"api","name":"API","base_url":"http://h/"})"), bare);
    // The array may stop before the headers, unlike the MIDI array, which must spell out its null.
    EXPECT_EQ(read_everywhere<HttpEndpointProfile>(R"(["api","API","http://h/"])"), bare);
    EXPECT_EQ(json::to_text(bare),
              "{\n  \"id\": \"api\",\n  \"name\": \"API\",\n  \"base_url\": \"http://h/\",\n  \"headers\": []\n}");

    // Headers in one list may mix the object and array forms, and the order of the list is kept.
    const auto with = read_everywhere<HttpEndpointProfile>(R"(["api","API","",[{"name":"A","value":"1"},["B","2"]]])");
    EXPECT_EQ(with.headers, (std::vector<HttpHeader>{{"A", "1"}, {"B", "2"}}));

    // The fault is in the second header. The error names the member but not the position in the
    // list.
    EXPECT_EQ(read_error<HttpEndpointProfile>(
                  R"({"id":"api","name":"API","base_url":"u","headers":[{"name":"A","value":"1"},{"name":"B"}]})"),
              "missing field `value`");
    // The default covers a missing member only; null is a value of the wrong type.
    EXPECT_EQ(read_error<HttpEndpointProfile>(R"({"id":"api","name":"API","base_url":"u","headers":null})"),
              "invalid type: null, expected a sequence");
    // The message asks for 4 elements although 3 are enough, because it states the full member
    // count.
    EXPECT_EQ(read_error<HttpEndpointProfile>(R"(["api","API"])"),
              "invalid length 2, expected struct HttpEndpointProfile with 4 elements");
    expect_refused<HttpEndpointProfile>(R"(["api","API","u",[],1])");
}

TEST(TargetProfiles, RoundTripAndKeepDuplicateIdsInAList) {
    // Quotes inside the name must be escaped on writing and restored on reading.
    expect_round_trip(OscTargetProfile{"desk", "Desk \"A\"", "::1", 0});
    expect_round_trip(MidiOutputProfile{"m", "", "", std::string("IAC Bus 1")});
    expect_round_trip(MidiOutputProfile{"m", "n", "o", std::nullopt});
    // Two headers named "A" must both survive, in order; storing them in a map keyed by name would
    // lose one.
    expect_round_trip(HttpEndpointProfile{"h", "n", "https://x/", {{"A", "1"}, {"A", "2"}}});

    auto list = json::from_text<std::vector<OscTargetProfile>>(
        R"([{"id":"x","name":"one","host":"h","port":1},{"id":"x","name":"two","host":"h","port":2}])");
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 2u);
    // With two profiles under id "x" the first in the list wins. The pointer leads into the list,
    // so it is valid only while the list lives and is not reallocated.
    const OscTargetProfile* found = find_profile(*list, "x");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "one");
    // Ids are compared with case, and no match gives a null pointer.
    EXPECT_EQ(find_profile(*list, "X"), nullptr);

    const std::vector<HttpEndpointProfile> http{{"a", "A", "u", {}}, {"b", "B", "v", {}}};
    ASSERT_NE(find_profile(http, "b"), nullptr);
    EXPECT_EQ(find_profile(http, "b")->base_url, "v");
    // An empty list is no special case: it gives null. Passing a temporary works here because the
    // result is only compared, not followed.
    EXPECT_EQ(find_profile(std::vector<MidiOutputProfile>{}, "a"), nullptr);
}

TEST(TargetProfiles, OneBadProfileFailsTheWholeList) {
    auto list = json::from_text<std::vector<OscTargetProfile>>(
        R"([{"id":"a","name":"b","host":"c","port":1},{"id":"a","name":"b","host":"c","port":70000}])");
    ASSERT_FALSE(list.has_value());
    // The first profile is valid but is not returned on its own. Only the start is compared
    // because the text reader appends the position of the fault.
    EXPECT_TRUE(list.error().starts_with("invalid value: integer `70000`, expected u16")) << list.error();
}

}  // namespace
}  // namespace tiberlin::cue
