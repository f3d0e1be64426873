// A front end that stops reading while thousands of large replies are asked
// for, or while a flood of inputs comes in: the engine holds back instead of
// queuing them all, and once reading resumes every reply arrives once, in
// order. Sized for the sanitizer build; bench/backpressure.py runs the
// full-size cases against a Release build.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/peers.hpp"
#include "e2e/replies.hpp"
#include "support/loopback.hpp"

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

// An OSC datagram of `address` without arguments.
std::string osc_datagram(const std::string& address) {
    std::string datagram = address;
    datagram.append(4 - address.size() % 4, '\0');
    datagram.append(",\0\0\0", 4);
    return datagram;
}

// A flood of inputs of new addresses while nobody reads: the engine's
// output stays bounded (the per-input events fold), and once reading resumes
// every reply and the cue event raised meanwhile arrive, once and in order.
// bench/backpressure.py --flood runs it for a minute against a Release build.
TEST(BackPressure, AnInputFloodWhileNobodyReadsStaysBoundedAndLosesNoReplyOrCueEvent) {
    constexpr auto kFlood = 3s;
    EngineProcess engine;
    StdoutLines out(engine);
    ASSERT_TRUE(result_of(out.request(1, "cue.create", R"({"name":"A","cue_type":"wait"})")).is_object());
    const std::uint16_t port = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(out.request(2, "trigger_inputs.set_config",
                          R"({"osc":{"enabled":true,"bind_address":"127.0.0.1","port":)" + std::to_string(port) +
                              R"(},"midi":{"enabled":false},"http":{"enabled":false,"port":0}})"),
              reply(2, "null"));
    // The listener is up once an input comes through.
    const std::size_t from = out.mark();
    const std::string hello = osc_datagram("/hello");
    testing::send_udp(port, std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()));
    ASSERT_TRUE(out.wait_for_text(R"("display_name":"/hello")", from)) << engine.stderr_text();

    // A round floods while nobody reads, then reads up to its last reply.
    // How far behind the engine falls depends on how fast it takes the flood
    // in, which a loaded machine slows: a round that never got 1 MiB behind
    // folded nothing, and the next one floods twice as long.
    std::atomic<std::uint64_t> sent{0};
    std::vector<std::uint64_t> replies;
    std::size_t cue_started = 0, inputs = 0, folded_lines = 0;
    std::uint64_t folded_inputs = 0;
    std::uint64_t id = 10;
    auto flood_for = kFlood;
    for (int round = 0; round < 4 && folded_lines == 0; ++round, flood_for *= 2) {
        std::atomic<bool> flooding{true};
        std::thread flood([port, &flooding, &sent] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(port);
            for (std::uint64_t n = sent; flooding; ++n) {
                const std::string datagram = osc_datagram("/flood/" + std::to_string(n));
                if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >
                    0) {
                    ++sent;
                }
            }
            ::close(fd);
        });
        // Requests meanwhile, their replies and the GO's cue events unread.
        const auto begun = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < begun + flood_for) {
            engine.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"method":"engine.ping"})");
            if (id == 13) engine.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"method":"engine.go"})");
            // Standard error is drained: a full log pipe would hold the engine back by itself.
            engine.stderr_text();
            std::this_thread::sleep_for(100ms);
        }
        flooding = false;
        flood.join();
        const std::uint64_t last_id = id++;
        engine.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(last_id) + R"(,"method":"engine.ping"})");

        // Reading again, up to the last reply.
        for (;;) {
            const auto line = engine.read_line(30s);
            ASSERT_TRUE(line.has_value()) << "no reply " << last_id;
            if (line->starts_with(R"({"jsonrpc":"2.0","id":)")) {
                replies.push_back(std::stoull(line->substr(22)));
                if (replies.back() == last_id) break;
                continue;
            }
            cue_started += line->find(R"("type":"cue_started")") != std::string::npos;
            inputs += line->find(R"("type":"trigger_monitor")") != std::string::npos;
            // Which of the per-input kinds fold first depends on how fast the
            // engine takes the flood in; none but those may fold.
            if (const std::size_t at = line->find(R"("coalesced_count":)"); at != std::string::npos) {
                ++folded_lines;
                folded_inputs += std::stoull(line->substr(at + 18));
                EXPECT_TRUE(line->find(R"("type":"trigger_monitor")") != std::string::npos ||
                            line->find(R"("type":"trigger_inbox_received")") != std::string::npos ||
                            line->find(R"("type":"runtime_event")") != std::string::npos)
                    << *line;
            }
        }
    }
    const std::uint64_t last_id = id - 1;
    std::vector<std::uint64_t> expected;
    for (std::uint64_t n = 10; n <= last_id; ++n) expected.push_back(n);
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(cue_started, 1u);
    EXPECT_EQ(engine.close_and_wait(), 0);

    const std::string log = engine.stderr_text();
    const std::size_t at = log.find("Standard output caught up: ");
    ASSERT_NE(at, std::string::npos) << "nothing was folded; inputs sent: " << sent;
    const std::size_t kib_at = log.find("at most ", at);
    ASSERT_NE(kib_at, std::string::npos);
    const std::uint64_t peak_kib = std::stoull(log.substr(kib_at + 8));
    fmt::print("[ figures  ] {} datagrams sent; {} monitor lines; {} folded lines for {} inputs; "
               "at most {} KiB queued\n",
               sent.load(), inputs, folded_lines, folded_inputs, peak_kib);
    EXPECT_GT(folded_lines, 0u);
    // The fold begins at 1 MiB; per-sender entries may take it to twice that.
    EXPECT_LE(peak_kib, 4096u);
}

}  // namespace
}  // namespace tiberlin::e2e
