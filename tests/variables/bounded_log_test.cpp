/*
 * Checks a log that keeps a fixed number of newest entries, by default 100, and drops the oldest
 * on overflow. Reading, copying out and JSON all go from oldest to newest.
 */
#include "variables/bounded_log.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "json/json.hpp"

namespace tiberlin::variables {
namespace {

TEST(BoundedLog, KeepsTheNewestHundredOldestFirst) {
    BoundedLog<int> log;
    EXPECT_TRUE(log.empty());
    for (int i = 1; i <= 100; ++i) log.push(i);
    EXPECT_EQ(log.size(), 100u);
    EXPECT_EQ(log.front(), 1);

    log.push(101);
    EXPECT_EQ(log.size(), 100u);
    EXPECT_EQ(log.front(), 2);
    EXPECT_EQ(log.back(), 101);
    // After 350 pushes the entries 251 to 350 remain, so the order must survive several full
    // turnovers.
    for (int i = 102; i <= 350; ++i) log.push(i);
    const std::vector<int> kept = log.to_vector();
    ASSERT_EQ(kept.size(), 100u);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], static_cast<int>(251 + i));

    log.clear();
    EXPECT_TRUE(log.empty());
    // Nothing from before the clear may reappear in the output.
    log.push(7);
    EXPECT_EQ(json::dump(json::to_value(log)), "[7]");
}

TEST(BoundedLog, SmallCapacityAndWrittenOrder) {
    BoundedLog<std::string, 2> log;
    log.push("a");
    log.push("b");
    log.push("c");
    EXPECT_EQ(json::dump(json::to_value(log)), R"(["b","c"])");
    EXPECT_EQ(*log.rbegin(), "c");
}

}  // namespace
}  // namespace tiberlin::variables
