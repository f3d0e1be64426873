/*
 * Checks how the record codec reads and writes JSON, down to the wording and position of its
 * errors. Input reaches a record in three ways: straight from text, from a parsed value, or from
 * buffered Content. The same text may be accepted by one and refused by another, and errors from
 * the direct way carry a line and column while those from a value or Content do not. Three helpers
 * take a text through one way each, expect a refusal and return its message. The writer tests set
 * indented text in declared order against a compact form with sorted names.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/test_records.hpp"

namespace tiberlin::json {
namespace {

using namespace testing;

// If the text is accepted after all, the failed check is recorded and an empty string returned,
// because a successful result has no error to read.
template <class T>
std::string text_error(std::string_view text) {
    auto r = from_text<T>(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

// The text must be well-formed JSON: the check on v does not end the function, and v is read right
// after it. By then the parser has merged repeated names, so this way sees no duplicates.
template <class T>
std::string value_error(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    auto r = from_value<T>(*v);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

// Content keeps repeated names, which is why a duplicate is still refused on this way but not on
// the one through a value.
template <class T>
std::string buffered_error(std::string_view text) {
    auto c = from_text<Content>(text);
    EXPECT_TRUE(c.has_value()) << text;
    auto r = from_content<T>(*c);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

TEST(RecordReader, IntegerMembersTakeOnlyIntegersInTheirWidth) {
    // The column is where the refused value ends: in {"m":256} the digits take columns 6 to 8.
    EXPECT_EQ(text_error<U8Box>(R"({"m":256})"), "invalid value: integer `256`, expected u8 at line 1 column 8");
    EXPECT_EQ(text_error<U8Box>(R"({"m":1.5})"), "invalid type: floating point `1.5`, expected u8 at line 1 column 8");
    EXPECT_EQ(text_error<U8Box>(R"({"m":-1})"), "invalid value: integer `-1`, expected u8 at line 1 column 7");
    EXPECT_EQ(text_error<U8Box>(R"({"m":"5"})"), "invalid type: string \"5\", expected u8 at line 1 column 8");
    EXPECT_EQ(text_error<U8Box>(R"({"m":null})"), "invalid type: null, expected u8 at line 1 column 9");
    EXPECT_EQ(text_error<U64Box>(R"({"m":1e3})"),
              "invalid type: floating point `1000.0`, expected u64 at line 1 column 8");
    EXPECT_EQ(value_error<U8Box>(R"({"m":256})"), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(from_text<U64Box>(R"({"m":18446744073709551615})")->m, UINT64_MAX);
}

TEST(RecordReader, DuplicatesAndMissingMembersDependOnTheInput) {
    EXPECT_EQ(text_error<Pair>(R"({"a":1,"a":2})"), "duplicate field `a` at line 1 column 10");
    EXPECT_EQ(buffered_error<Pair>(R"({"a":1,"a":2})"), "duplicate field `a`");
    // parse keeps one member per name and the last one wins, so a is 2 and no error arises.
    auto merged = from_value<Pair>(*parse(R"({"a":1,"a":2})"));
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->a, 2);

    EXPECT_EQ(text_error<Named>("{}"), "missing field `id` at line 1 column 2");
    EXPECT_EQ(value_error<Named>("{}"), "missing field `id`");
    EXPECT_EQ(text_error<Named>("{\n  \"name\": \"x\"\n}"), "missing field `id` at line 3 column 1");
    EXPECT_EQ(text_error<Named>(R"({"id":"a"})"), "missing field `name` at line 1 column 10");
    EXPECT_EQ(text_error<Named>("5"), "invalid type: integer `5`, expected struct Named at line 1 column 1");
}

TEST(RecordReader, UnknownMembersAreSkippedButMustBeWellFormed) {
    auto r = from_text<Named>(R"({"ID":[1,{"x":null}],"id":"a","name":"b","extra":{"y":[true,false]}})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (Named{"a", "b"}));
    EXPECT_EQ(text_error<Named>(R"({"x":[1,}, "id":"a","name":"b"})"), "expected value at line 1 column 9");
}

TEST(EnumReader, SpellingsObjectsAndRefusals) {
    EXPECT_EQ(*from_text<Curve>(R"("exponential")"), Curve::exponential);
    EXPECT_EQ(*from_text<Curve>(R"({"linear":null})"), Curve::linear);
    EXPECT_EQ(*from_value<Curve>(*parse(R"({"linear":null})")), Curve::linear);
    EXPECT_EQ(*from_content<Curve>(*from_text<Content>(R"({"linear":{}})")), Curve::linear);

    // Each row gives both messages, because they differ in more than the position: the direct
    // reader just says that it expected a value, while the reader of a parsed value names what it
    // found.
    struct Case {
        std::string_view text;
        std::string text_error;
        std::string value_error;
    };
    const Case cases[] = {
        {R"("X")", "unknown variant `X`, expected `linear` or `exponential` at line 1 column 3",
         "unknown variant `X`, expected `linear` or `exponential`"},
        {"3", "expected value at line 1 column 1", "invalid type: integer `3`, expected string or map"},
        {"true", "expected value at line 1 column 1", "invalid type: boolean `true`, expected string or map"},
        {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
        {R"(["linear"])", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
        {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
        {R"({"linear":null,"exponential":null})", "expected value at line 1 column 14",
         "invalid value: map, expected map with a single key"},
        {R"({"linear":1})", "invalid type: integer `1`, expected unit at line 1 column 11",
         "invalid type: integer `1`, expected unit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_error<Curve>(c.text), c.text_error) << c.text;
        EXPECT_EQ(value_error<Curve>(c.text), c.value_error) << c.text;
    }
    EXPECT_EQ(value_error<Mode>(R"("Manual")"),
              "unknown variant `Manual`, expected one of `manual`, `auto_continue`, `auto_follow`");
    EXPECT_EQ(debug_name(Mode::auto_continue), "AutoContinue");
}

TEST(TaggedReader, TagAnywhereArrayFormAndErrors) {
    // The tag comes last, so the reader has to keep target until it knows which variant the object
    // is.
    auto late = from_text<Action>(R"({"target":"c1","type":"go_to"})");
    ASSERT_TRUE(late.has_value()) << late.error();
    EXPECT_EQ(std::get<GoTo>(late->action).target, "c1");
    auto unit = from_text<Action>(R"({"type":"halt","ignored":[1,2]})");
    ASSERT_TRUE(unit.has_value()) << unit.error();
    EXPECT_TRUE(std::holds_alternative<Halt>(unit->action));
    auto arr = from_text<Action>(R"(["repeat",3,null])");
    ASSERT_TRUE(arr.has_value()) << arr.error();
    EXPECT_EQ(std::get<Repeat>(arr->action).times, 3u);

    EXPECT_EQ(text_error<Action>(R"({"target":"c1"})"), "missing field `type` at line 1 column 15");
    EXPECT_EQ(text_error<Action>(R"({"type":"halt","type":"halt"})"), "duplicate field `type` at line 1 column 21");
    EXPECT_EQ(text_error<Action>(R"({"type":"go_to"})"), "missing field `target` at line 1 column 16");
    EXPECT_EQ(text_error<Action>(R"({"type":"jump"})"),
              "unknown variant `jump`, expected one of `go_to`, `halt`, `repeat` at line 1 column 14");
    EXPECT_EQ(text_error<Action>("[]"), "missing field `type` at line 1 column 2");
    // The length counts the elements after the tag, so an array with nothing but the tag has
    // length 0.
    EXPECT_EQ(text_error<Action>(R"(["repeat"])"),
              "invalid length 0, expected struct variant Action::Repeat with 2 elements at line 1 column 10");
    EXPECT_EQ(text_error<Action>(R"(["halt",1])"),
              "invalid length 1, expected unit variant Action::Halt at line 1 column 10");
    EXPECT_TRUE(from_text<Action>(R"(["halt"])").has_value());
    EXPECT_EQ(text_error<Action>(R"(["repeat",1,null,4])"),
              "invalid length 3, expected 2 elements in sequence at line 1 column 19");
    EXPECT_EQ(text_error<Action>(R"("halt")"),
              "invalid type: string \"halt\", expected internally tagged enum Action at line 1 column 6");
    EXPECT_EQ(value_error<Action>(R"({"type":"go_to","target":5})"), "invalid type: integer `5`, expected a string");
}

TEST(ArrayForm, LengthRulesPerInput) {
    // Pair: `a` required, `b` defaulted.
    EXPECT_EQ(*from_text<Pair>("[1]"), (Pair{1, 7}));
    EXPECT_EQ(*from_text<Pair>("[1,2]"), (Pair{1, 2}));
    EXPECT_EQ(text_error<Pair>("[]"), "invalid length 0, expected struct Pair with 2 elements at line 1 column 2");
    // Each way reports the extra element differently: the text reader stops at it, in column 6,
    // once both members are filled, while the other two give the full length 3.
    EXPECT_EQ(text_error<Pair>("[1,2,3]"), "trailing characters at line 1 column 6");
    EXPECT_EQ(value_error<Pair>("[1,2,3]"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(buffered_error<Pair>("[1,2,3]"), "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(text_error<U8Box>("[]"), "invalid length 0, expected struct U8Box with 1 element at line 1 column 2");
    // An optional member without a default of its own must be present in the array form.
    EXPECT_EQ(text_error<Everything>(R"(["x"])"),
              "invalid length 1, expected struct Everything with 15 elements at line 1 column 5");
    auto two = from_text<Everything>(R"(["x",null])");
    ASSERT_TRUE(two.has_value()) << two.error();
    // Defaults for missing members are the reader's own, not those of the C++ type: a
    // default-built Everything is written with route null and mode manual in the writer test
    // below.
    EXPECT_EQ(two->route, std::optional<std::string>("master"));
    EXPECT_EQ(two->mode, Mode::auto_follow);
}

TEST(DepthLimit, DeepNestingIsRefusedEverywhere) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string deep = nested(300);
    // The limit must hold wherever a nested value can stand, even if it is then thrown away: in a
    // known member, in a skipped one, and beside the tag of a variant. Only the start of the
    // message is compared, so the position is not fixed.
    EXPECT_TRUE(text_error<Deep>(R"({"known":)" + deep + "}").starts_with("recursion limit exceeded"));
    EXPECT_TRUE(text_error<Named>(R"({"skipped":)" + deep + "}").starts_with("recursion limit exceeded"));
    EXPECT_TRUE(text_error<Action>(R"({"type":"halt","x":)" + deep + "}").starts_with("recursion limit exceeded"));
    EXPECT_TRUE(parse(deep).error().starts_with("recursion limit exceeded"));
    // The exact limit: 127 nested arrays are read, 128 are refused.
    EXPECT_TRUE(parse(nested(127)).has_value());
    EXPECT_FALSE(parse(nested(128)).has_value());
    auto ok = from_text<Deep>(R"({"known":)" + nested(100) + "}");
    EXPECT_TRUE(ok.has_value());
}

TEST(FloatMembers, IntegersWidenAndF32OverflowIsRefused) {
    EXPECT_EQ(from_text<F32Box>(R"({"m":1})")->m, 1.0f);
    // 1e39 fits a double but lies above the largest float, about 3.4e38, so it is refused at the
    // member instead of becoming infinity. 1e400 below does not fit even a double and fails as a
    // number.
    EXPECT_EQ(text_error<F32Box>(R"({"m":1e39})"),
              "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 "
              "column 9");
    EXPECT_EQ(value_error<F32Box>(R"({"m":-1e39})"),
              "invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32");
    EXPECT_EQ(text_error<F32Box>(R"({"m":1e400})"), "number out of range at line 1 column 10");
}

TEST(Writers, OrderOmissionsAndNumberWidening) {
    Everything e;
    e.id = "x";
    e.gain = 0.1f;
    e.tags = {"a"};
    // The direct text writes the float as 0.1, while the way through a value widens it to double,
    // so the compact form shows 0.10000000149011612. Both write 12 of the 15 members; the other
    // three are left out for this record.
    const std::string text = to_text(e);
    EXPECT_EQ(text,
              "{\n  \"id\": \"x\",\n  \"notes\": null,\n  \"small\": 0,\n  \"big\": 0,\n  \"ratio\": 0.0,\n"
              "  \"gain\": 0.1,\n  \"flag\": false,\n  \"curve\": \"linear\",\n  \"mode\": \"manual\",\n"
              "  \"route\": null,\n  \"tags\": [\n    \"a\"\n  ],\n  \"renamed\": \"\"\n}");
    const std::string compact = dump(to_value(e));
    EXPECT_EQ(compact, R"({"big":0,"curve":"linear","flag":false,"gain":0.10000000149011612,"id":"x","mode":"manual",)"
                       R"("notes":null,"ratio":0.0,"renamed":"","route":null,"small":0,"tags":["a"]})");
    EXPECT_EQ(to_text(*parse(R"({"a":[],"b":{}})")), "{\n  \"a\": [],\n  \"b\": {}\n}");
    EXPECT_EQ(dump(*parse(R"({"b":{},"a":[]})")), R"({"a":[],"b":{}})");
    // 0x7F and letters beyond ASCII pass unescaped. The expected text is built from three literals
    // because a raw string cannot hold the \x7f escape.
    EXPECT_EQ(dump(Value("q\"\\\n\r\t\b\f\x01\x7f é")), R"("q\"\\\n\r\t\b\f\u0001)"
                                                        "\x7f"
                                                        R"( é")");
}

TEST(Writers, FlattenedRecordWritesItsMembersFirst) {
    const Flattened f{Pair{1, 2}, "e"};
    EXPECT_EQ(to_text(f), "{\n  \"a\": 1,\n  \"b\": 2,\n  \"extra\": \"e\"\n}");
}

TEST(SecondName, CountsAsTheSameMember) {
    EXPECT_EQ(from_text<Everything>(R"({"id":"x","old_name":"r"})")->renamed, "r");
    // The message gives the member's main name although the first occurrence used old_name; column
    // 34 is the end of the second name.
    EXPECT_EQ(text_error<Everything>(R"({"id":"x","old_name":"r","renamed":"s"})"),
              "duplicate field `renamed` at line 1 column 34");
}

}  // namespace
}  // namespace tiberlin::json
