#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <string_view>

#include "json/json.hpp"
#include "json/writer.hpp"

namespace tiberlin::util {
namespace {

// The writer and reader checks below meet the codec that uses these helpers.
using namespace tiberlin::json;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string r(int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += kReplacement;
    return out;
}

// Each ill-formed sequence is one U+FFFD: a stray byte, a truncated
// character as far as it could have gone, a lead that no character starts
// with (overlong, surrogate, beyond U+10FFFF) on its own.
struct LossyCase {
    std::string in;
    std::string out;
};
const LossyCase kLossyCases[] = {
    {"", ""},
    {"plain /cue/go", "plain /cue/go"},
    {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},  // é € 🎵 kept
    {"/cue/\xFF\xFEgo", "/cue/" + r(2) + "go"},
    {"\x80", r(1)},                             // a lone continuation byte
    {"a\xE2\x82" "b", "a" + r(1) + "b"},        // € cut after two bytes
    {"\xF0\x9F\x8E", r(1)},                     // 🎵 cut at the end
    {"\xF0\x9F\x8E\xF0\x9F\x8E\xB5", r(1) + "\xF0\x9F\x8E\xB5"},
    {"\xC0\xAF", r(2)},                         // overlong "/"
    {"\xE0\x80\xAF", r(3)},                     // overlong, three bytes
    {"\xED\xA0\x80", r(3)},                     // a surrogate
    {"\xF4\x90\x80\x80", r(4)},                 // beyond U+10FFFF
    {"\xF5\x80", r(2)},
    {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
};

TEST(LossyUtf8, EachIllFormedSequenceBecomesOneReplacement) {
    for (const LossyCase& c : kLossyCases) {
        const std::string out = lossy_utf8(c.in);
        EXPECT_EQ(out, c.out) << debug_quoted(c.in);
        EXPECT_EQ(first_invalid_utf8(out), std::string_view::npos);
        EXPECT_EQ(lossy_utf8(out), out);  // converting twice changes nothing
    }
}

// The writer is the last guard: a string that escaped conversion is still
// written as valid UTF-8 (the same replacements), and the line parses.
TEST(LossyUtf8, TheWriterNeverEmitsIllFormedText) {
    for (const LossyCase& c : kLossyCases) {
        Value object = Value::object();
        object[c.in] = Value(c.in + "\"\n");
        const std::string line = dump(object);
        EXPECT_EQ(first_invalid_utf8(line), std::string_view::npos) << debug_quoted(c.in);
        auto back = parse(line);
        ASSERT_TRUE(back.has_value()) << line;
        const Value* value = back->find(c.out);
        ASSERT_NE(value, nullptr) << line;
        EXPECT_EQ(*value, Value(c.out + "\"\n"));
    }
}

TEST(LossyUtf8, RandomBytesAlwaysComeOutValidAndWellFormedTextUnchanged) {
    std::mt19937 rng(20261213);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 24, '\0');
        for (char& b : bytes) b = static_cast<char>(rng() % 4 == 0 ? rng() % 0x80 : 0x80 + rng() % 0x80);
        const std::string out = lossy_utf8(bytes);
        ASSERT_EQ(first_invalid_utf8(out), std::string_view::npos) << debug_quoted(bytes);
        if (first_invalid_utf8(bytes) == std::string_view::npos) {
            EXPECT_EQ(out, bytes);
        }
        std::string escaped;
        write_escaped(escaped, bytes);
        ASSERT_EQ(first_invalid_utf8(escaped), std::string_view::npos) << debug_quoted(bytes);
        std::string expected;
        write_escaped(expected, out);
        EXPECT_EQ(escaped, expected);
    }
}

// One byte that needs a look, alone or among plain text, at every offset of
// texts shorter and longer than the run the writer passes over at once.
TEST(EscapedText, EachByteThatNeedsALookAtEveryOffset) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"", "\\\""},           {"\\", "\\\\"},     {"\n", "\\n"},    {std::string(1, '\0'), "\\u0000"},
        {"\x1f", "\\u001f"},     {"\x7f", "\x7f"},   {" ", " "},       {"\xC3\xA9", "\xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"}, {"\xE2\x99", "\xEF\xBF\xBD"},
    };
    for (const auto& [raw, written] : cases) {
        for (const std::size_t plain : {0u, 1u, 6u, 7u, 8u, 9u, 15u, 19u}) {
            for (std::size_t at = 0; at <= plain; ++at) {
                const std::string before(at, 'a');
                const std::string after(plain - at, 'z');
                std::string out = "kept";
                write_escaped(out, before + raw + after);
                EXPECT_EQ(out, "kept\"" + before + written + after + "\"") << at << ' ' << debug_quoted(raw);
            }
        }
    }
}

}  // namespace
}  // namespace tiberlin::util
