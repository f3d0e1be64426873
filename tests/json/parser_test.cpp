/*
 * Checks what the JSON readers report for broken text, what they build from sound text, and that
 * arbitrary bytes end in either a value or a described error. The first two tests compare exact
 * messages and values from parse. The last feeds seeded random and damaged inputs along three
 * routes: straight from text into a record, through a parsed Value, and through a buffered
 * Content.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/test_records.hpp"

namespace tiberlin::json {
namespace {

using namespace testing;

TEST(Parser, SyntaxErrorTextsAndPositions) {
    struct Case {
        std::string_view text;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(Parser, StringsAndValues) {
    // The two surrogate escapes join into the single code point U+1F3B5, four bytes in UTF-8. The
    // escaped slash becomes a plain slash.
    EXPECT_EQ(*parse(R"("\ud83c\udfb5 \u00e9\n\/")")->as_string(), "\xF0\x9F\x8E\xB5 \xC3\xA9\n/");
    auto v = parse(R"({"b":[1,-2,2.5,true,null],"a":{"x":"y"}})");
    ASSERT_TRUE(v.has_value());
    // The input names "b" first, yet the dump starts with "a": the order of keys in the text is
    // not kept.
    EXPECT_EQ(dump(*v), R"({"a":{"x":"y"},"b":[1,-2,2.5,true,null]})");
    EXPECT_EQ(*v->find("b"), Value::array({1, -2, 2.5, true, nullptr}));
}

// Random and mutated inputs must never crash a reader; every failure is a text.
TEST(Parser, HostileBytesNeverCrashAnyReader) {
    // The seeds cover an object with named members, an array giving the fifteen members of
    // Everything in declaration order, and a tagged Action.
    const std::string seeds[] = {
        R"({"id":"x","notes":null,"small":3,"curve":{"linear":null},"actions":[{"type":"repeat","times":2,"label":"l"}],"pair":[1,2]})",
        R"(["x",null,1,2,0.5,1.5,true,"exponential","manual","r",{"a":1},["t"],[["go_to","c"]],9,"q"])",
        R"({"type":"go_to","target":"\u00e9\ud83c\udfb5"})",
    };
    // The literal is split because a hex escape takes in as many hex digits as follow it, and
    // "abu" begins with two of them.
    const char alphabet[] =
        "{}[],:\"\\0123456789.eE+-tfnul \n\xff\x01"
        "abu";
    std::mt19937 rng(7);
    for (int k = 0; k < 10000; ++k) {
        std::string s = seeds[k % std::size(seeds)];
        // One input in ten is up to 63 bytes of pure alphabet. The others stay close to a seed, so
        // that they get past the first characters and reach deeper parts of the readers.
        if (k % 10 == 0) {
            s.resize(rng() % 64);
            // The subtraction leaves out the literal's terminating zero byte.
            for (auto& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
        } else {
            const int edits = 1 + static_cast<int>(rng() % 4);
            // Erasing can empty the string, and the remainder by a size of zero on the next line
            // would be undefined.
            for (int e = 0; e < edits && !s.empty(); ++e) {
                const std::size_t at = rng() % s.size();
                switch (rng() % 3) {
                    case 0:
                        s[at] = alphabet[rng() % (sizeof alphabet - 1)];
                        break;
                    case 1:
                        s.erase(at, 1 + rng() % 3);
                        break;
                    default:
                        s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                }
            }
        }
        // Damaged text may still be valid, so success is accepted as well. What is required of a
        // failure is a message that is not empty.
        auto e = from_text<Everything>(s);
        if (!e) {
            EXPECT_FALSE(e.error().empty());
        }
        auto a = from_text<Action>(s);
        if (!a) {
            EXPECT_FALSE(a.error().empty());
        }
        // The record readers get a Value just when the text was valid JSON. Their results are
        // dropped, since returning at all is the point.
        if (auto v = parse(s)) {
            (void)from_value<Everything>(*v);
            (void)from_value<Action>(*v);
        }
        if (auto c = from_text<Content>(s)) {
            (void)from_content<Everything>(*c);
            (void)from_content<Action>(*c);
        }
    }
}

}  // namespace
}  // namespace tiberlin::json
