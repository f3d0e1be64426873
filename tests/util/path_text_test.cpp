/*
 * Checks that path_from_text turns text into a path unchanged, and refuses text that holds a NUL
 * with a fixed message.
 */
#include "util/path_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tiberlin::util {
namespace {

using namespace std::string_view_literals;

TEST(PathText, TextWithoutNulNamesItsPathByteForByte) {
    for (std::string_view text : {"/shows/gala.json"sv, "relative/a b.wav"sv, ""sv, "/shows/\xff\xfe.json"sv}) {
        auto path = path_from_text(text);
        ASSERT_TRUE(path) << text;
        EXPECT_EQ(path->native(), text);
    }
}

TEST(PathText, ANulAnywhereIsRefused) {
    // The sv suffix keeps each literal's full length; views built from a plain char pointer would
    // end at the first NUL.
    for (std::string_view text : {"/shows/victim\0.json"sv, "\0"sv, "/shows/a.json\0"sv, "\0/shows/a.json"sv}) {
        auto path = path_from_text(text);
        ASSERT_FALSE(path) << text.size();
        EXPECT_EQ(path.error(), "Invalid path: contains a NUL character");
    }
}

}  // namespace
}  // namespace tiberlin::util
