#include "util/unicode.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tiberlin::util {
namespace {

TEST(ToLowerFull, MapsEveryScriptWithFullMappings) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},
        {"GO", "go"},
        {"ÄRGER", "ärger"},
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},  // final sigma where a word ends
        {"\u0130stanbul", "i\u0307stanbul"},  // one character becomes two: i + combining dot
        {"ＡＢＣ", "ａｂｃ"},         // full-width letters
        {"Straße 1/2", "straße 1/2"},
        {"already lower", "already lower"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(ToLowerFull, IllFormedInputIsReplacedNotFatal) {
    EXPECT_EQ(to_lower_full("A\xFF" "B"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(to_lower_full("\xC3"), "\xEF\xBF\xBD");  // truncated sequence
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"\u3000 x\t", "x"},
        {"", ""},
        {" \t\r\n", ""},
        {"\u00A0\u2003a b\u2028\u0085", "a b"},  // no-break, em space; line separator, NEL
        {"a\u3000b", "a\u3000b"},                // inner white space stays
        {"\u200Bx\u200B", "\u200Bx\u200B"},      // zero-width space is not White_Space
        {"\xFF \xFF", "\xFF \xFF"},              // ill-formed bytes stop the trim, kept
        {" \xE3\x80", "\xE3\x80"},               // truncated ideographic space
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(TrimWhiteSpace, ResultViewsTheInput) {
    const std::string text = "  cue  ";
    const std::string_view trimmed = trim_white_space(text);
    EXPECT_EQ(trimmed.data(), text.data() + 2);
    EXPECT_EQ(trimmed.size(), 3u);
}

}  // namespace
}  // namespace tiberlin::util
