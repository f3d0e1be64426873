#include "inputs/duplicate_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tiberlin::inputs {
namespace {

using namespace std::chrono_literals;

// A flood of distinct inputs leaves only the last window's arrivals held.
TEST(DuplicateWindow, HoldsOnlyRecentArrivalsAndTakesInterleavedOnesAsCopies) {
    DuplicateWindow window;
    const util::MonoTime start{std::chrono::hours(1)};
    for (int i = 0; i < 10'000; ++i) {
        EXPECT_FALSE(window.is_copy("key" + std::to_string(i), start + i * 1ms));
    }
    EXPECT_LE(window.remembered(), 2 * (kDuplicateWindow / 1ms) + 2);
    // Another listener's arrival stamped a moment before the last one.
    EXPECT_TRUE(window.is_copy("key9999", start + 9'990ms));
    window.clear();
    EXPECT_FALSE(window.is_copy("key9999", start + 9'999ms));
}

}  // namespace
}  // namespace tiberlin::inputs
