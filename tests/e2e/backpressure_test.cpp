// A front end that stops reading while thousands of large replies are asked
// for: the engine holds back instead of queuing them all, and once reading
// resumes every reply arrives once, in order. Sized for the sanitizer build;
// bench/backpressure.py runs the full-size case against a Release build.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

// The peak resident size of the process so far, in KiB.
std::int64_t peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    }
    return -1;
}

TEST(BackPressure, AFrontEndThatStopsReadingHoldsTheEngineBackAndLosesNothing) {
    constexpr int kCues = 200;
    // More than the engine answers while nobody reads: without a bound it
    // would queue every reply it made in that time.
    constexpr int kRequests = 400;
    EngineProcess engine;

    std::string items;
    for (int i = 0; i < kCues; ++i) items += fmt::format(R"({}{{"cue_type":"memo","name":"Cue {}"}})", i ? "," : "", i);
    ASSERT_TRUE(engine.request(1, "cue.create_many", R"({"items":[)" + items + "]}").has_value());
    const auto first = engine.request(2, "engine.get_state");
    ASSERT_TRUE(first.has_value());
    const std::size_t reply_bytes = first->size();
    const std::int64_t baseline = peak_kib(engine.pid());
    ASSERT_GT(baseline, 0);

    std::string batch;
    for (int id = 3; id < 3 + kRequests; ++id) {
        batch += fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"engine.get_state"}})", id);
        if (id + 1 < 3 + kRequests) batch += '\n';
    }
    // Blocks while the engine holds back.
    std::thread front_end([&engine, &batch] { engine.send(batch); });

    // Nobody reads standard output for a while. Standard error is drained:
    // a full log pipe would hold the engine back by itself.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        engine.stderr_text();
        std::this_thread::sleep_for(20ms);
    }
    const std::int64_t held = peak_kib(engine.pid());
    const std::size_t served = count_of(engine.stderr_text(), "Received request: engine.get_state") - 1;

    for (int id = 3; id < 3 + kRequests; ++id) {
        const std::string prefix = fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{)", id);
        std::optional<std::string> line;
        // Events (none are expected) are skipped; a reply must be the next one.
        while ((line = engine.read_line(30s)) && line->starts_with(R"({"jsonrpc":"2.0","method":"event")")) {
        }
        ASSERT_TRUE(line.has_value()) << "no reply " << id;
        ASSERT_TRUE(line->starts_with(prefix)) << line->substr(0, 80);
    }
    front_end.join();
    const std::int64_t peak = peak_kib(engine.pid());
    EXPECT_EQ(engine.close_and_wait(), 0);
    EXPECT_EQ(engine.read_line(0ms), std::nullopt);

    const double unbounded_mib = static_cast<double>(reply_bytes) * kRequests / (1 << 20);
    fmt::print(
        "[ figures  ] get_state of {} cues: {} bytes; {} requests (unbounded: ~{:.0f} MiB); served while unread: {}; "
        "peak KiB: baseline {}, unread {}, end {}\n",
        kCues, reply_bytes, kRequests, unbounded_mib, served, baseline, held, peak);
    EXPECT_LT(served, static_cast<std::size_t>(kRequests) / 4) << "the engine must stop taking requests";
    // Queued output is bounded at a few MiB; the rest is the allocator's slack.
    EXPECT_LT(held - baseline, 48 * 1024) << "KiB";
}

}  // namespace
}  // namespace tiberlin::e2e
