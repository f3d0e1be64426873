/*
 * Fixes the text forms of VideoTransitionType: lowercase names in JSON, capitalised ones from
 * debug_name, and the exact error for an unknown name.
 */
#include "video_transition/video_transition_type.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::video_transition {
namespace {

TEST(VideoTransitionType, ReadsAndWritesCutAndDissolve) {
    using tiberlin::testing::read_error;
    using tiberlin::testing::read_everywhere;
    EXPECT_EQ(read_everywhere<VideoTransitionType>(R"("cut")"), VideoTransitionType::cut);
    // Reading also accepts an object whose single key is the variant name with a null value,
    // though writing gives the plain string.
    EXPECT_EQ(read_everywhere<VideoTransitionType>(R"({"dissolve":null})"), VideoTransitionType::dissolve);
    EXPECT_EQ(json::to_text(VideoTransitionType::dissolve), R"("dissolve")");
    EXPECT_EQ(json::dump(json::to_value(VideoTransitionType::cut)), R"("cut")");
    // Matching is case-sensitive, so the debug name "Cut" is rejected just like "fade".
    EXPECT_EQ(read_error<VideoTransitionType>(R"("fade")"), "unknown variant `fade`, expected `cut` or `dissolve`");
    EXPECT_EQ(read_error<VideoTransitionType>(R"("Cut")"), "unknown variant `Cut`, expected `cut` or `dissolve`");
    EXPECT_EQ(json::debug_name(VideoTransitionType::cut), "Cut");
    EXPECT_EQ(json::debug_name(VideoTransitionType::dissolve), "Dissolve");
}

}  // namespace
}  // namespace tiberlin::video_transition
