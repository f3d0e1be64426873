// How the process ends other than by end of input: a front end that closes
// its end of standard output, and the termination signals. Each time the
// process runs its orderly shutdown and exits with status 0 while its
// standard input is still open; a signal first answers every request
// already written. And a request line too long to be held is dropped as it
// arrives.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/replies.hpp"
#include "e2e/harness.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// A generous bound: only a hang reaches it. The goal is well under a second.
constexpr auto kExitBound = 5s;

TEST(ProcessEnd, AClosedStandardOutputEndsTheEngineWhileItsInputStaysOpen) {
    struct Case {
        const char* name;
        int pings;  // requests sent after the close, whose replies meet it
    };
    for (const Case& c : {Case{"idle", 0}, Case{"answering", 20}}) {
        SCOPED_TRACE(c.name);
        EngineProcess engine;
        ASSERT_TRUE(engine.request(1, "engine.ping").has_value());
        engine.close_stdout();
        const auto closed = Clock::now();
        for (int id = 2; id < 2 + c.pings; ++id) {
            engine.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"engine.ping"}})", id));
        }
        EXPECT_EQ(engine.wait_for_exit(kExitBound), 0) << engine.stderr_text();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count();
        fmt::print("[ figures  ] {}: exit {} ms after standard output closed\n", c.name, ms);

        const std::string log = engine.stderr_text();
        EXPECT_NE(log.find("Failed to write to stdout: "), std::string::npos) << log;
        EXPECT_NE(log.find("IPC server output closed, shutting down"), std::string::npos) << log;
        EXPECT_EQ(log.find("IPC server input closed"), std::string::npos) << log;
        EXPECT_NE(last_line(log).find("Tiberlin exiting cleanly"), std::string::npos) << log;
    }
}

TEST(ProcessEnd, TerminationSignalsRunTheOrderlyShutdown) {
    struct Case {
        int signal;
        const char* line;
    };
    for (const Case& c : {Case{SIGTERM, "Received SIGTERM, shutting down"}, Case{SIGINT, "Received SIGINT, shutting down"},
                          Case{SIGHUP, "Received SIGHUP, shutting down"}}) {
        SCOPED_TRACE(c.line);
        EngineProcess engine;
        ASSERT_TRUE(engine.request(1, "engine.ping").has_value());
        ASSERT_EQ(::kill(engine.pid(), c.signal), 0);
        const auto sent = Clock::now();
        EXPECT_EQ(engine.wait_for_exit(kExitBound), 0) << engine.stderr_text();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        fmt::print("[ figures  ] exit {} ms after the signal\n", ms);

        const std::string log = engine.stderr_text();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("IPC server input closed"), std::string::npos) << log;
        EXPECT_NE(last_line(log).find("Tiberlin exiting cleanly"), std::string::npos) << log;
        // Everything written before the signal arrived was answered; nothing
        // but JSON-RPC lines follows.
        while (auto line = engine.read_line(0ms)) EXPECT_EQ(line->rfind("{\"jsonrpc\":\"2.0\"", 0), 0u) << *line;
    }
}

// The requests written just before the signal are all executed and
// answered: the save among them writes its file, every time.
TEST(ProcessEnd, ASaveSentJustBeforeASignalIsAlwaysWritten) {
    constexpr int kTrials = 24;
    constexpr int kParallel = 4;
    constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    std::atomic<int> next{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> workers;
    for (int w = 0; w < kParallel; ++w) {
        workers.emplace_back([&] {
            for (int trial; (trial = next.fetch_add(1)) < kTrials;) {
                std::string failure;
                try {
                    // The first trial of each signal is leak-checked too; the
                    // repeats meet the save at other moments, and the exit leak
                    // scan is a large share of a short engine's CPU.
                    EngineProcess::Options options;
                    options.leak_check = static_cast<std::size_t>(trial) < std::size(kSignals);
                    EngineProcess engine(options);
                    const std::string path = (engine.root() / "show.lumatrel").string();
                    // A few edits queued ahead of the save, then the signal at once.
                    for (int id = 1; id <= 5; ++id) {
                        engine.send(fmt::format(
                            R"({{"jsonrpc":"2.0","id":{},"method":"cue.create","params":{{"name":"C{}","cue_type":"wait"}}}})",
                            id, id));
                    }
                    engine.send(fmt::format(R"({{"jsonrpc":"2.0","id":6,"method":"project.save","params":{{"path":"{}"}}}})",
                                            path));
                    const int signal = kSignals[trial % std::size(kSignals)];
                    ::kill(engine.pid(), signal);
                    const int status = engine.wait_for_exit(kExitBound);
                    std::string replies;
                    while (auto line = engine.read_line(0ms)) replies += *line + "\n";
                    std::error_code ec;
                    const auto size = std::filesystem::file_size(path, ec);
                    if (status != 0) {
                        failure = fmt::format("exit status {}", status);
                    } else if (ec || size == 0) {
                        failure = "the save was not written";
                    } else if (replies.find(R"("id":6,"result":null)") == std::string::npos) {
                        failure = "the save was not answered";
                    } else if (count_of(replies, R"("result":{)") < 5) {
                        failure = "not every edit was answered";
                    } else {
                        std::ifstream file(path);
                        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                        if (text.find("\"C5\"") == std::string::npos) failure = "the file lacks the last edit";
                    }
                    if (!failure.empty()) failure += "\n" + replies + engine.stderr_text();
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                if (failure.empty()) continue;
                std::lock_guard lock(mutex);
                failures.push_back(fmt::format("trial {}: {}", trial, failure));
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kTrials << " failed; the first:\n"
                                  << (failures.empty() ? "" : failures.front());
}

// A line longer than the limit (64 MiB) is dropped as it arrives, logged as
// a malformed request; the engine never holds it whole and serves the next
// line. A (blank) line of exactly the limit is read as any other.
TEST(ProcessEnd, ARequestLineOverTheLimitIsDroppedAsItArrives) {
    constexpr std::size_t kLimit = std::size_t{64} << 20;
    // Four times the limit: held whole it would add at least its own size.
    constexpr std::size_t kHuge = 4 * kLimit;
    EngineProcess engine;
    ASSERT_TRUE(engine.request(1, "engine.ping").has_value());
    const std::size_t idle_kib = engine.peak_resident_kib();

    // Written piece by piece while the engine reads; no line feed until the end.
    const std::string piece(std::size_t{1} << 20, 'x');
    std::string first = R"({"jsonrpc":"2.0","id":2,"method":"engine.ping","params":{"pad":")";
    first += piece.substr(first.size());
    engine.send_raw(first);
    for (std::size_t written = piece.size(); written < kHuge; written += piece.size()) engine.send_raw(piece);
    engine.send(R"("}})");
    EXPECT_EQ(engine.request(3, "engine.ping", "", 60s), R"({"jsonrpc":"2.0","id":3,"result":"pong"})");
    // What reading the line cost: the reader holds no more than the limit
    // (with the pieces its buffer grew through, which a sanitizer build
    // keeps resident in its quarantine: about twice the limit there).
    const std::size_t peak_kib = engine.peak_resident_kib();
    EXPECT_GT(idle_kib, 0u);
    EXPECT_LT(peak_kib - std::min(peak_kib, idle_kib), 3 * kLimit / 1024)
        << "peak resident " << peak_kib << " KiB, " << idle_kib << " KiB before the line";
    fmt::print("[ figures  ] peak resident {} MiB after a {} MiB line, {} MiB before it\n", peak_kib / 1024,
               kHuge >> 20, idle_kib / 1024);

    // A line of exactly the limit is still served (a blank one, answered by
    // nothing), and the next request is answered.
    engine.send(std::string(kLimit, ' '));
    EXPECT_EQ(engine.request(4, "engine.ping", "", 60s), R"({"jsonrpc":"2.0","id":4,"result":"pong"})");
    // Nothing answered the dropped line.
    for (const auto& line : engine.events()) EXPECT_EQ(line.find(R"("id":2)"), std::string::npos) << line.substr(0, 200);
    const std::string log = engine.stderr_text();
    EXPECT_EQ(count_of(log, fmt::format("Malformed JSON-RPC request: line longer than {} bytes dropped", kLimit)), 1u)
        << log.substr(0, 4000);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
