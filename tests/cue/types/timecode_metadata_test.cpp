/*
 * Pins how a cue's timecode metadata is read and written, with most attention on the chase policy,
 * which follows looser rules than the other members. Its text is matched without regard to case,
 * and unknown text falls back to `none` instead of failing, while a value that is neither text nor
 * null fails the record. The tests run this through the text, value and buffered readers, which
 * must agree. The remaining members follow strict JSON types, and a missing one takes its default.
 */
#include "cue/types/timecode_metadata.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using namespace tiberlin::testing;

TEST(TimecodeMetadata, EmptyObjectReadsDefaultsAndWritesAllSixMembers) {
    const auto m = read_text<TimecodeMetadata>("{}");
    EXPECT_EQ(m, TimecodeMetadata{});
    // Unset optional members are written as null, so the output has the same keys whatever is set.
    EXPECT_EQ(as_value_text(m), R"({"chase_policy":"none","enabled":false,"end_timecode":null,"note":null,"offset_ms":0,)"
                          R"("start_timecode":null})");
    EXPECT_EQ(json::to_text(m),
              "{\n  \"enabled\": false,\n  \"start_timecode\": null,\n  \"end_timecode\": null,\n"
              "  \"offset_ms\": 0,\n  \"note\": null,\n  \"chase_policy\": \"none\"\n}");

    // The start and end timecodes are stored as plain text: "banana" must come back unchanged.
    TimecodeMetadata full{true, "banana", "01:00:10;02", -1500, "walk-in", TimecodeChasePolicy::resync};
    expect_round_trip(full);
    expect_round_trip(TimecodeMetadata{});
}

TEST(TimecodeMetadata, ChasePolicyIsReadLenientlyOnEveryPath) {
    struct Case {
        std::string_view json;
        TimecodeChasePolicy expected;
    };
    // Only letter case is forgiven. A typing slip such as "start-only" therefore reads without an
    // error and turns chasing off.
    const Case cases[] = {
        {R"("START_ONLY")", TimecodeChasePolicy::start_only},
        {R"("RESYNC")", TimecodeChasePolicy::resync},
        {R"("Follow")", TimecodeChasePolicy::follow},
        {R"("follow")", TimecodeChasePolicy::follow},
        // Not trimmed, no other spellings: these fall back to none.
        {R"(" follow")", TimecodeChasePolicy::none},
        {R"("start-only")", TimecodeChasePolicy::none},
        {R"("None")", TimecodeChasePolicy::none},
        {R"("")", TimecodeChasePolicy::none},
        {R"("chase")", TimecodeChasePolicy::none},
        {"null", TimecodeChasePolicy::none},
    };
    for (const auto& c : cases) {
        const std::string doc = "{\"chase_policy\":" + std::string(c.json) + "}";
        EXPECT_EQ(read_text<TimecodeMetadata>(doc).chase_policy, c.expected) << doc;
        // The same document goes through the other two readers, so a policy rule added to just one
        // of them would fail here.
        auto value = json::from_value<TimecodeMetadata>(*json::parse(doc));
        ASSERT_TRUE(value.has_value()) << doc;
        EXPECT_EQ(value->chase_policy, c.expected) << doc;
        auto buffered = json::from_content<TimecodeMetadata>(*json::from_text<json::Content>(doc));
        ASSERT_TRUE(buffered.has_value()) << doc;
        EXPECT_EQ(buffered->chase_policy, c.expected) << doc;
    }
    // Written back in the stored spelling.
    EXPECT_EQ(as_value_text(read_text<TimecodeMetadata>(R"({"chase_policy":"START_ONLY"})")).find("\"start_only\"") !=
                  std::string::npos,
              true);
    // The array form reads the policy through the same rule.
    EXPECT_EQ(read_text<TimecodeMetadata>(R"([false,null,null,0,null,"Resync"])").chase_policy,
              TimecodeChasePolicy::resync);
}

TEST(TimecodeMetadata, ChasePolicyThatIsNoTextFailsTheRecord) {
    // Null is absent from this list because it reads as `none`. The last entry is the object form
    // of an enum, which this member refuses.
    for (std::string_view bad : {"true", "1", "[]", R"({"follow":null})"}) {
        const std::string doc = "{\"chase_policy\":" + std::string(bad) + "}";
        EXPECT_EQ(value_error<TimecodeMetadata>(doc), "expected string for chase_policy") << doc;
        EXPECT_EQ(buffered_error<TimecodeMetadata>(doc), "expected string for chase_policy") << doc;
        EXPECT_TRUE(text_error<TimecodeMetadata>(doc).starts_with("expected string for chase_policy at line 1 column "))
            << doc;
    }
    // The value is taken whole first: malformed JSON fails as JSON.
    EXPECT_EQ(text_error<TimecodeMetadata>(R"({"chase_policy":[1,]})"), "trailing comma at line 1 column 20");
}

TEST(TimecodeMetadata, MemberTypesAndArrayLengths) {
    EXPECT_EQ(read_text<TimecodeMetadata>(R"({"offset_ms":-1500})").offset_ms, -1500);
    EXPECT_EQ(value_error<TimecodeMetadata>(R"({"offset_ms":1.5})"),
              "invalid type: floating point `1.5`, expected i64");
    // A missing `enabled` defaults to false, but an explicit null is refused.
    EXPECT_EQ(value_error<TimecodeMetadata>(R"({"enabled":null})"), "invalid type: null, expected a boolean");
    EXPECT_EQ(text_error<TimecodeMetadata>(R"({"note":"a","note":"b"})"), "duplicate field `note` at line 1 column 18");
    EXPECT_EQ(read_text<TimecodeMetadata>(R"({"mystery":[1,2],"note":"x"})").note, "x");

    // Only the policy, the last element, is left out here, and it becomes `none`.
    const auto five = read_text<TimecodeMetadata>(R"([true,"01:00:00:00",null,250,"n"])");
    EXPECT_EQ(five, (TimecodeMetadata{true, "01:00:00:00", std::nullopt, 250, "n", TimecodeChasePolicy::none}));
    // Unlike the policy, the third element has no default in the array form, so reading stops
    // after two elements. Column 11 is the closing bracket.
    EXPECT_EQ(text_error<TimecodeMetadata>("[true,null]"),
              "invalid length 2, expected struct TimecodeMetadata with 6 elements at line 1 column 11");
    // Too many elements give a different message, which reports the total length of 7 and does not
    // name the record.
    EXPECT_EQ(value_error<TimecodeMetadata>(R"([true,null,null,0,null,"none",1])"),
              "invalid length 7, expected fewer elements in array");
}

// The debug name is for display and differs from the stored spelling: `start_only` shows as
// "StartOnly", which would read back as `none` because the underscore is missing.
TEST(TimecodeChasePolicy, DebugNamesAreCamelCase) {
    EXPECT_EQ(json::debug_name(TimecodeChasePolicy::start_only), "StartOnly");
    EXPECT_EQ(json::debug_name(TimecodeChasePolicy::resync), "Resync");
    EXPECT_EQ(json::debug_name(TimecodeChasePolicy::none), "None");
}

}  // namespace
}  // namespace tiberlin::cue
