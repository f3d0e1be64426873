// HTTP cues through the real binary: a burst of GOs to a device that never
// answers runs on the engine's one request thread, and closing standard input
// with those requests in flight still ends the process at once and cleanly.
// HTTP test requests wait for their device without holding up the requests
// that follow them.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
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

// The process's threads, by id, with their names.
std::map<std::string, std::string> threads_of(pid_t pid) {
    std::map<std::string, std::string> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return threads;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string name;
        std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
        // Gone since the listing: not running any more.
        if (std::getline(comm, name)) threads.emplace(entry->d_name, name);
    }
    ::closedir(dir);
    return threads;
}

// Counts the threads that stay: the same thread with the same name in this
// look and the one before, but the device listing's. Every few seconds the
// device watch waits for each audio system on a thread of its own (named
// "devio-list", as are the threads the system's library starts from it),
// and a new thread carries its creator's name until it names itself; a
// thread the engine keeps (one per GO would be the fault) is seen in both,
// looked at a moment apart.
class ThreadLooks {
public:
    explicit ThreadLooks(pid_t pid) : pid_(pid) {}

    // Looks closer together than a moment are skipped: a thread about to
    // name itself may be seen twice under its creator's name.
    void look() {
        const auto at = std::chrono::steady_clock::now();
        if (at - last_at_ < 20ms) return;
        last_at_ = at;
        std::map<std::string, std::string> now = threads_of(pid_);
        std::size_t count = 0;
        std::string names;
        for (const auto& [tid, name] : now) {
            const auto before = last_.find(tid);
            if (name == "devio-list" || before == last_.end() || before->second != name) continue;
            ++count;
            names += name + " ";
        }
        if (count > most_) most_ = count, busiest_ = names;
        last_ = std::move(now);
    }
    std::size_t most() const { return most_; }
    const std::string& busiest() const { return busiest_; }

private:
    pid_t pid_;
    std::map<std::string, std::string> last_;
    std::chrono::steady_clock::time_point last_at_{};
    std::size_t most_ = 0;
    std::string busiest_;  // the threads when most ran, to tell which one came
};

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
    // The most the idle engine runs at once: some of its own threads come
    // and go (the MIDI setup watch's look for a JACK server, twice a second;
    // the device look every 2 s, whose listing thread has its creator's name
    // until it names itself), so the watch spans more than one device look.
    ThreadLooks idle(*pid);
    for (int i = 0; i < 260; ++i) {
        idle.look();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(idle.most(), 0u);

    // Each GO of the armed cue sends its request again: the cue completes
    // (and the arming moves on) only once an answer arrives.
    constexpr int kGos = 500;
    for (int i = 0; i < kGos; ++i) {
        engine.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(100 + i) + R"(,"method":"engine.go"})");
    }
    ThreadLooks busy(*pid);
    const auto look = [&] { busy.look(); };
    look();
    int replies = 0;
    while (replies < kGos) {
        const auto line = engine.read_line();
        ASSERT_TRUE(line.has_value()) << "after " << replies << " replies";
        if (line->find(R"("id":)") != std::string::npos && line->find(R"("result":null)") != std::string::npos) {
            ++replies;
        }
        look();
    }
    // Requests are on the wire (and the rest waiting) while we look.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (device.requests().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(device.requests().empty());
    for (int i = 0; i < 20; ++i) {
        look();
        std::this_thread::sleep_for(10ms);
    }
    // The engine's own threads and the one request thread.
    EXPECT_LE(busy.most(), idle.most() + 1) << "idle at most: " << idle.busiest() << "; busy at most: " << busy.busiest();

    // Far sooner than the requests' 60 s time-out.
    EXPECT_EQ(engine.close_and_wait(20s), 0) << engine.stderr_text();
}

// A device that answers each request only once the test lets it.
class HeldDevice {
public:
    HeldDevice()
        : server_([this](const ReceivedRequest&) {
              std::unique_lock lock(mutex_);
              released_cv_.wait(lock, [this] { return released_; });
              return Reply{outputs::http::test::response(204)};
          }) {}
    ~HeldDevice() { release(); }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }
    LoopbackHttpServer& server() { return server_; }

private:
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    LoopbackHttpServer server_;  // last: its thread goes before the rest
};

std::string test_request_line(std::uint64_t id, const std::string& url) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"http.test_request","params":{"url":")" +
           url + R"(","timeout_ms":60000}})";
}

TEST(HttpRequests, AWaitingTestRequestDoesNotHoldUpTheRequestsAfterIt) {
    HeldDevice device;
    ASSERT_TRUE(device.server().ok());
    EngineProcess engine;
    engine.send(test_request_line(1, device.server().url("/slow")));
    // Answered while the device still holds the test request's response.
    EXPECT_EQ(engine.request(2, "engine.ping"), reply(2, R"("pong")"));
    EXPECT_EQ(engine.request(3, "engine.get_version").has_value(), true);
    for (const std::string& line : engine.events()) {
        EXPECT_EQ(line.find(R"("id":1,)"), std::string::npos) << "answered before its device: " << line;
    }

    device.release();
    std::optional<std::string> answer;
    while ((answer = engine.read_line()) && answer->find(R"("id":1,)") == std::string::npos) {
    }
    EXPECT_EQ(answer, reply(1, R"({"message":"HTTP 204 OK","status":204,"success":true})"));
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

TEST(HttpRequests, ClosingInputAnswersAWaitingTestRequestAsCancelledAndExits) {
    HeldDevice device;
    ASSERT_TRUE(device.server().ok());
    EngineProcess engine;
    engine.send(test_request_line(1, device.server().url("/slow")));
    // The device has the request: it is in flight when input closes.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (device.server().requests().empty() && std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(engine.request(2, "engine.ping"), reply(2, R"("pong")"));
    }
    ASSERT_FALSE(device.server().requests().empty());

    // Far sooner than the request's 60 s time-out, and answered on the way.
    EXPECT_EQ(engine.close_and_wait(20s), 0) << engine.stderr_text();
    std::optional<std::string> answer;
    while ((answer = engine.read_line(1s)) && answer->find(R"("id":1,)") == std::string::npos) {
    }
    EXPECT_EQ(answer, error(1, -32000, "HTTP request failed: cancelled at shutdown"));
}

}  // namespace
}  // namespace tiberlin::e2e
