// How fast the process answers: 10,000 pings written in one go, all answered
// in order, and the round trip of one ping at a time. The figures are
// printed for comparison between builds; nothing is asserted about them.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace tiberlin::e2e {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Throughput, TenThousandPingsInOneGoAreAllAnsweredInOrder) {
    constexpr int kCount = 10'000;
    EngineProcess engine;
    std::string batch;
    batch.reserve(kCount * 56);
    for (int id = 1; id <= kCount; ++id) {
        batch += fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"engine.ping"}})", id);
        if (id < kCount) batch += '\n';
    }

    const auto start = Clock::now();
    engine.send(batch);
    for (int id = 1; id <= kCount; ++id) {
        auto line = engine.read_line(std::chrono::seconds(60));
        ASSERT_TRUE(line.has_value()) << "no reply for " << id;
        ASSERT_EQ(*line, fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":"pong"}})", id));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // One ping at a time: the median of the round trips.
    std::vector<double> round_trips;
    for (int id = kCount + 1; id <= kCount + 200; ++id) {
        const auto sent = Clock::now();
        ASSERT_TRUE(engine.request(static_cast<std::uint64_t>(id), "engine.ping").has_value());
        round_trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    std::nth_element(round_trips.begin(), round_trips.begin() + round_trips.size() / 2, round_trips.end());
    const double median_us = round_trips[round_trips.size() / 2];

    fmt::print("[ figures  ] {} pings in {:.3f} s: {:.0f} requests/s; single ping round trip median {:.0f} us\n",
               kCount, seconds, kCount / seconds, median_us);
    RecordProperty("requests_per_second", static_cast<int>(kCount / seconds));
    RecordProperty("median_round_trip_us", static_cast<int>(median_us));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
