/*
 * Checks the process-wide table of lock holds: what is recorded under an owner's kind and name
 * comes back as a row with a count, a longest hold and quantile bounds. row_of asks for the rows
 * anew on every call, so a test sees the holds recorded just before it. Other tests cover the
 * warning log line, recording from several threads, and the owner a thread carries while scopes
 * nest.
 */
#include "diagnostics/lock_holds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "support/capture_sink.hpp"

namespace tiberlin::diagnostics {
namespace {

using namespace std::chrono_literals;

// The table is the process's: each test uses owner names of its own.
std::optional<LockHoldRow> row_of(std::string_view name) {
    for (const LockHoldRow& row : lock_hold_rows()) {
        if (row.owner.name == name) return row;
    }
    return std::nullopt;
}

TEST(LockHolds, EachOwnerKeepsItsCountLongestHoldAndHistogram) {
    constexpr std::string_view go = "hist.go";
    constexpr std::string_view stage = "hist.stage";
    record_lock_hold({"request", go}, 500ns);  // under 1 µs
    record_lock_hold({"request", go}, 3us);
    record_lock_hold({"request", go}, 700us);
    record_lock_hold({"tick stage", stage}, 2ms);

    const auto row = row_of(go);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->owner.kind, "request");
    EXPECT_EQ(row->count, 3u);
    EXPECT_EQ(row->longest, 700us);
    // Bounds are powers of two of microseconds.
    EXPECT_EQ(row->quantile_bound(0.3), 1us);
    // Half of three holds falls on the second, 3 µs, and the bound given is the next power of two,
    // 4 µs. The 0.3 quantile falls on the first, 500 ns, and 0.99 on the third, 700 µs, hence 1024
    // µs.
    EXPECT_EQ(row->quantile_bound(0.5), 4us);
    EXPECT_EQ(row->quantile_bound(0.99), 1024us);
    EXPECT_EQ(row->quantile_bound(1.0), 1024us);

    const std::vector<LockHoldRow> rows = lock_hold_rows();
    // At least two, not exactly: other tests in this process may have left rows.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const LockHoldRow& a, const LockHoldRow& b) { return a.longest > b.longest; }));
    EXPECT_EQ(row_of(stage)->count, 1u);

    reset_lock_holds();
    EXPECT_FALSE(row_of(go).has_value()) << "a reset owner has nothing to show";
    // The count and the longest hold start over: 10 µs, not the 700 µs from before the reset.
    record_lock_hold({"request", go}, 10us);
    EXPECT_EQ(row_of(go)->count, 1u);
    EXPECT_EQ(row_of(go)->longest, 10us);
}

TEST(LockHolds, AHoldLongerThanTheWarningIsLoggedWithItsOwner) {
    ScopedCapture capture;
    // A hold of exactly the limit is not logged; only a longer one is.
    record_lock_hold({"request", "warn.at_limit"}, kLockHoldWarning);
    EXPECT_FALSE(capture->contains(Level::warn, "Engine lock held"));
    record_lock_hold({"tick stage", "warn.state refresh"}, 61ms);
    EXPECT_TRUE(capture->contains(Level::warn, "Engine lock held for 61.0 ms by tick stage warn.state refresh"));
    // An hour-long hold lands in the last bucket, bounded by itself.
    const auto row = row_of("warn.state refresh");
    ASSERT_TRUE(row.has_value());
    // The hour is far past the power-of-two buckets, so the expected bound is the hold itself plus
    // 1 µs.
    record_lock_hold({"tick stage", "warn.state refresh"}, 1h);
    EXPECT_EQ(row_of("warn.state refresh")->quantile_bound(1.0), std::chrono::microseconds(1h) + 1us);
    EXPECT_NE(lock_hold_summary(1).find("tick stage warn.state refresh: 2 holds, longest 3600000.000 ms"),
              std::string::npos)
        << lock_hold_summary(1);
}

TEST(LockHolds, ThreadsRecordingNewOwnersAtOnceLoseNoHold) {
    constexpr std::string_view names[] = {"race.a", "race.b", "race.c", "race.d"};
    constexpr int kThreads = 8;
    constexpr int kEach = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts at a different place in the names, so threads 0 and 4 both open
            // with race.a. Every thread records each name 250 times, which makes 2000 per name.
            for (int i = 0; i < kEach; ++i) record_lock_hold({"request", names[(t + i) % 4]}, std::chrono::microseconds(i));
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::string_view name : names) {
        std::uint64_t count = 0;
        int rows = 0;
        for (const LockHoldRow& row : lock_hold_rows()) {
            if (row.owner.name != name) continue;
            count += row.count;
            ++rows;
        }
        // Counts are summed over all matching rows, so a second row for one owner fails here and a
        // lost hold fails below.
        EXPECT_EQ(rows, 1) << name;
        EXPECT_EQ(count, std::uint64_t{kThreads} * kEach / 4) << name;
    }
}

TEST(LockHolds, OwnerScopesNestAndGiveTheOuterOwnerBack) {
    EXPECT_EQ(current_lock_hold_owner().name, "other");
    {
        // The scope needs a name: an unnamed temporary would end on this line and give the owner
        // back at once.
        const LockHoldOwnerScope tick({"tick", "whole tick"});
        EXPECT_EQ(current_lock_hold_owner().kind, "tick");
        {
            const LockHoldOwnerScope request({"request", "engine.go"});
            EXPECT_EQ(current_lock_hold_owner().name, "engine.go");
        }
        EXPECT_EQ(current_lock_hold_owner().name, "whole tick");
        // Another thread has its own owner.
        std::thread([] { EXPECT_EQ(current_lock_hold_owner().name, "other"); }).join();
    }
    EXPECT_EQ(current_lock_hold_owner().kind, "engine");
}

}  // namespace
}  // namespace tiberlin::diagnostics
