// HTTP cues through the real binary: a burst of GOs to a device that never
// answers runs on the engine's one request thread, and closing standard input
// with those requests in flight still ends the process at once and cleanly.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "outputs/http/loopback_http_server.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;
using outputs::http::test::LoopbackHttpServer;
using outputs::http::test::ReceivedRequest;
using outputs::http::test::Reply;

// The engine this test started: the one child process of this one.
std::optional<pid_t> engine_pid() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    std::optional<pid_t> found;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat_file("/proc/" + name + "/stat");
        std::string stat;
        if (!std::getline(stat_file, stat)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid()) {
            found = static_cast<pid_t>(std::stol(name));
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::size_t thread_count(pid_t pid) {
    std::size_t count = 0;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (dir == nullptr) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

TEST(HttpRequests, ABurstOfGosToASilentDeviceKeepsTheThreadCountAndExitsCleanly) {
    // Reads each request and never answers; its connections stay open.
    LoopbackHttpServer device([](const ReceivedRequest&) { return Reply{"", true}; });
    ASSERT_TRUE(device.ok());

    EngineProcess engine;
    const json::Value created = result_of(engine.request(1, "cue.create", R"({"name":"Hook","cue_type":"http"})"));
    const json::Value* id = created.find("id");
    ASSERT_TRUE(id != nullptr && id->as_string());
    ASSERT_EQ(engine.request(2, "cue.update",
                             R"({"id":")" + *id->as_string() + R"(","http_url":")" + device.url("/go") +
                                 R"(","http_timeout_ms":60000})"),
              reply(2, "null"));
    const auto pid = engine_pid();
    ASSERT_TRUE(pid.has_value());
    const std::size_t idle_threads = thread_count(*pid);
    ASSERT_GT(idle_threads, 0u);

    // Each GO of the armed cue sends its request again: the cue completes
    // (and the arming moves on) only once an answer arrives.
    constexpr int kGos = 500;
    for (int i = 0; i < kGos; ++i) {
        engine.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(100 + i) + R"(,"method":"engine.go"})");
    }
    std::size_t max_threads = thread_count(*pid);
    int replies = 0;
    while (replies < kGos) {
        const auto line = engine.read_line();
        ASSERT_TRUE(line.has_value()) << "after " << replies << " replies";
        if (line->find(R"("id":)") != std::string::npos && line->find(R"("result":null)") != std::string::npos) {
            ++replies;
        }
        max_threads = std::max(max_threads, thread_count(*pid));
    }
    // Requests are on the wire (and the rest waiting) while we look.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (device.requests().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(device.requests().empty());
    for (int i = 0; i < 20; ++i) {
        max_threads = std::max(max_threads, thread_count(*pid));
        std::this_thread::sleep_for(10ms);
    }
    // The engine's own threads and the one request thread.
    EXPECT_LE(max_threads, idle_threads + 1) << "idle: " << idle_threads;

    // Far sooner than the requests' 60 s time-out.
    EXPECT_EQ(engine.close_and_wait(20s), 0) << engine.stderr_text();
}

}  // namespace
}  // namespace tiberlin::e2e
