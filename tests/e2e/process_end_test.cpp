// How the process ends other than by end of input: a front end that closes
// its end of standard output, and the termination signals. Each time the
// process runs its orderly shutdown and exits with status 0 while its
// standard input is still open.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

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
    for (const Case& c :
         {Case{SIGTERM, "Received SIGTERM, shutting down"}, Case{SIGINT, "Received SIGINT, shutting down"}}) {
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

}  // namespace
}  // namespace tiberlin::e2e
