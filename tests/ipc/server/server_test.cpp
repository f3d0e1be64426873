// The server in this process over pipes, with a tick the test controls:
// start-up, a failing tick (the lock is poisoned, ticking and serving go
// on), a front end that stops reading, and the shutdown orders.

#include "ipc/server/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "cue/list.hpp"
#include "cue/types/cue.hpp"
#include "ipc/types/event.hpp"
#include "json/json.hpp"
#include "support/capture_sink.hpp"
#include "support/virtual_midi.hpp"
#include "util/wakeup.hpp"

namespace tiberlin::ipc::server {
namespace {

using namespace std::chrono_literals;
using diagnostics::Level;

// Runs the request server on a thread of the test process and talks to it over two pipes, one
// carrying request lines in, the other carrying replies and events out. The fixture owns all four
// pipe ends and joins the thread when it is destroyed. The tick a test supplies runs outside the
// test's own thread, so whatever both touch is atomic or under a mutex. Tests fix the order of
// things by waiting on tick counts, log records or a doorway that holds device calls and file
// writes. The ready event is the first line out, so it is taken or skipped before replies are
// matched.
class InProcessServer {
public:
    explicit InProcessServer(std::function<void(core::Engine&)> tick, std::stop_token stop = {},
                             std::chrono::milliseconds pause = 1ms,
                             const std::function<void(core::EngineEnvironment&)>& adjust = {}) {
        // Some tests close the reading end while the server still writes. Without this the signal
        // would end the whole test process; with it the write fails with an error the server can
        // report.
        std::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        // The test keeps the writing end of the input pipe and the reading end of the output pipe;
        // the server gets the other two.
        input_ = in[1];
        output_ = out[0];
        server_input_ = in[0];
        server_output_ = out[1];
        ServerOptions options;
        options.input_fd = server_input_;
        options.output_fd = server_output_;
        options.tick = std::move(tick);
        options.tick_pause = [pause](const core::Engine&) { return pause; };
        options.stop = std::move(stop);
        core::EngineEnvironment environment = harness_.environment();
        // The changes must be made before the environment is moved into the engine, as on the next
        // line.
        if (adjust) adjust(environment);
        auto engine = std::make_unique<core::Engine>(std::move(environment));
        // Taken now because the engine itself is moved into the server's thread; the shared
        // pointer keeps the wakeup usable from the test.
        tick_wake_ = engine->environment().tick_wake;
        // The lambda is mutable because it moves the options and the engine on out of its own
        // captures.
        thread_ = std::thread([this, options = std::move(options), engine = std::move(engine)]() mutable {
            IpcServer::run(std::move(engine), std::move(options));
            // Set only after run has returned, so a true value means that the server's loop has
            // ended.
            finished_ = true;
        });
    }

    // The input is closed first, since its end is what makes run return; joining before that could
    // wait forever. The server's own ends are closed after the join, when its thread can no longer
    // use them. A test may have joined already, hence the check.
    ~InProcessServer() {
        close_input();
        if (thread_.joinable()) thread_.join();
        for (int fd : {output_, server_input_, server_output_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Writes all of it, waiting while the server's input is full.
    void send(const std::string& line) {
        // A pipe may accept only part of a long line, so the loop goes on from the offset reached.
        // A failed assertion leaves this function only, not the test that called it.
        const std::string data = line + "\n";
        std::size_t off = 0;
        while (off < data.size()) {
            const ssize_t n = ::write(input_, data.data() + off, data.size() - off);
            ASSERT_GT(n, 0);
            off += static_cast<std::size_t>(n);
        }
    }

    // Returns the next line without its newline. Bytes read beyond it stay in the buffer for the
    // next call, so several lines arriving in one read are handed out one by one. No value means
    // the time ran out, the output ended or a read failed; an unfinished line then stays buffered.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{output_, POLLIN, 0};
            // A timeout or an interrupted wait goes round again, where the remaining time is
            // worked out afresh and ends the loop once it is used up.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[65536];
            const ssize_t n = ::read(output_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    void close_input() {
        if (input_ >= 0) ::close(input_);
        // The reset makes a second call harmless: the destructor closes the input again, and by
        // then the old number could belong to another descriptor.
        input_ = -1;
    }
    // Leaves the output pipe without a reader, so the server's next write to it fails.
    void close_output_reader() {
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }
    // Waits for run to return.
    void join() { thread_.join(); }
    // What the trigger listeners ring when they queue an input.
    util::Wakeup& tick_wake() { return *tick_wake_; }
    bool finished() const { return finished_; }

private:
    core::testing::Harness harness_;
    std::shared_ptr<util::Wakeup> tick_wake_;
    int input_ = -1, output_ = -1, server_input_ = -1, server_output_ = -1;
    std::string buffer_;
    // Started in the constructor's body, when the flag declared below it has already been
    // initialised.
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

// Compared byte for byte, so the order of the members matters. Some ticks raise the same event
// again, as a mark that is easy to recognise.
constexpr const char* kReady = R"({"jsonrpc":"2.0","method":"event","params":{"type":"engine_ready"}})";

// Checks about once a millisecond for up to ten seconds and returns false if the condition never
// held. The condition is tested before the clock, so one that already holds succeeds at once.
bool wait_for(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(IpcServer, AQueuedTriggerInputWakesTheTickBeforeItsPauseEnds) {
    std::atomic<int> ticks{0};
    // With an hour between ticks, a second tick within the ten seconds of waiting can only come
    // from the wakeup.
    InProcessServer server([&](core::Engine&) { ++ticks; }, {}, std::chrono::hours(1));
    ASSERT_EQ(server.read_line(), kReady);
    ASSERT_TRUE(wait_for([&] { return ticks.load() >= 1; }));
    // The first tick's pause is an hour long.
    server.tick_wake().notify();
    EXPECT_TRUE(wait_for([&] { return ticks.load() >= 2; }));
    server.tick_wake().notify();
    // The second ring shows that waking works again after it has been used once.
    EXPECT_TRUE(wait_for([&] { return ticks.load() >= 3; }));
}

TEST(IpcServer, AFailingTickPoisonsTheLockWhileTicksAndRequestsGoOn) {
    // Declared before the server, so it is destroyed after the server's thread has been joined and
    // catches log lines up to the end.
    diagnostics::ScopedCapture capture;
    std::atomic<int> ticks{0};
    InProcessServer server([&ticks](core::Engine&) {
        // Only the second tick throws; waiting for six below proves that at least four more ran
        // after the failure.
        if (++ticks == 2) throw std::runtime_error("forced");
    });
    EXPECT_EQ(server.read_line(), kReady);
    ASSERT_TRUE(wait_for([&] { return ticks.load() >= 6; }));
    EXPECT_TRUE(capture->contains(Level::err, "Periodic tick failed: forced"));
    EXPECT_TRUE(capture->contains(Level::warn, "Engine mutex was poisoned; recovering data"));

    server.send(R"({"jsonrpc":"2.0","id":1,"method":"engine.ping"})");
    EXPECT_EQ(server.read_line(), R"({"jsonrpc":"2.0","id":1,"result":"pong"})");
    server.close_input();
    server.join();
    EXPECT_TRUE(capture->contains(Level::info, "IPC server input closed, shutting down"));
}

TEST(IpcServer, LinesQueuedBeforeInputClosesAreAllAnsweredInOrder) {
    diagnostics::ScopedCapture capture;
    InProcessServer server([](core::Engine&) {});
    std::string batch;
    for (int id = 1; id <= 200; ++id) {
        batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"engine.ping"})" + "\n";
        if (id % 50 == 0) batch += "   \n\n";  // blank lines are skipped
    }
    // send adds a newline of its own, so the last one of the batch is dropped.
    batch.pop_back();
    server.send(batch);
    // An id that is a string makes the request malformed, and a request without an id is served as
    // a notification. Neither gets a reply, so the 200 numbered replies are the whole output after
    // the ready event.
    server.send(R"({"jsonrpc":"2.0","id":"x","method":"engine.ping"})");
    server.send(R"({"jsonrpc":"2.0","method":"engine.ping"})");
    // What was already written stays readable in the pipe after its writing end is closed.
    server.close_input();

    EXPECT_EQ(server.read_line(), kReady);
    for (int id = 1; id <= 200; ++id) {
        ASSERT_EQ(server.read_line(), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":"pong"})");
    }
    server.join();
    // Every message was written before the writer ended; nothing follows.
    EXPECT_EQ(server.read_line(100ms), std::nullopt);
    EXPECT_TRUE(capture->contains(Level::warn, "Malformed JSON-RPC request: "));
    EXPECT_TRUE(capture->contains(Level::info, "Received request: engine.ping (id: None)"));
    EXPECT_TRUE(capture->contains(Level::info, "Received request: engine.ping (id: Some(200))"));

    // The last request was served before the shutdown began.
    const auto records = capture->records();
    // Each match overwrites the index, so the last request's position remains. Were the shutdown
    // line absent, its index would stay 0 and the comparison would fail.
    std::size_t last_request = 0, shutdown = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].message.starts_with("Received request")) last_request = i;
        if (records[i].message == "IPC server input closed, shutting down") shutdown = i;
    }
    EXPECT_LT(last_request, shutdown);
}

TEST(IpcServer, ARequestsLogLinesFollowItsReplyInTheOrderWritten) {
    diagnostics::ScopedCapture capture;
    InProcessServer server([](core::Engine&) {});
    EXPECT_EQ(server.read_line(), kReady);
    // GO in an empty show logs its start under the lock and is refused.
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"engine.go"})");
    EXPECT_EQ(server.read_line(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"No cues in show"}})");
    // Written without another request to follow.
    EXPECT_TRUE(wait_for([&] { return capture->contains(Level::info, "GO start"); }));
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"engine.ping"})");
    EXPECT_EQ(server.read_line(), R"({"jsonrpc":"2.0","id":2,"result":"pong"})");
    server.close_input();
    server.join();

    std::vector<std::string> lines;
    // Other log records may lie in between; only the relative order of these two kinds counts.
    for (const auto& record : capture->records()) {
        if (record.message.starts_with("Received request") || record.message == "GO start") {
            lines.push_back(record.message);
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Received request: engine.go (id: Some(1))", "GO start",
                                                "Received request: engine.ping (id: Some(2))"}));
}

TEST(IpcServer, AClosedOutputEndsTheServerWhileInputStaysOpen) {
    // With no request there is no reply whose failed write could reveal the closed pipe, so the
    // server has to notice it by itself.
    for (const bool request : {false, true}) {
        SCOPED_TRACE(request ? "a reply meets the closed output" : "nothing to write");
        diagnostics::ScopedCapture capture;
        InProcessServer server([](core::Engine&) {});
        EXPECT_EQ(server.read_line(), kReady);
        server.close_output_reader();
        if (request) server.send(R"({"jsonrpc":"2.0","id":1,"method":"engine.ping"})");
        // The input is still open here, so nothing but the closed output can end the server.
        // Waiting on the flag first turns a server that does not end into a failed assertion
        // instead of a join that hangs.
        ASSERT_TRUE(wait_for([&] { return server.finished(); }));
        server.join();
        EXPECT_TRUE(capture->contains(Level::err, "Failed to write to stdout: "));
        EXPECT_TRUE(capture->contains(Level::info, "IPC server output closed, shutting down"));
        EXPECT_FALSE(capture->contains(Level::info, "IPC server input closed, shutting down"));
    }
}

TEST(IpcServer, AStopRequestEndsTheServerWhileInputStaysOpen) {
    diagnostics::ScopedCapture capture;
    std::stop_source stop;
    InProcessServer server([](core::Engine&) {}, stop.get_token());
    EXPECT_EQ(server.read_line(), kReady);
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"engine.ping"})");
    EXPECT_EQ(server.read_line(), R"({"jsonrpc":"2.0","id":1,"result":"pong"})");
    stop.request_stop();
    ASSERT_TRUE(wait_for([&] { return server.finished(); }));
    server.join();
    // The absent log line shows that the stop request, not the end of input, brought the server
    // down.
    EXPECT_FALSE(capture->contains(Level::info, "IPC server input closed, shutting down"));
    // The writer ended by running out of senders: the output is still open.
    EXPECT_EQ(server.read_line(100ms), std::nullopt);
}

// A large batch edit lets the tick in between its slices: the tick finds
// the batch part way done, and what it raises there reaches the front end
// before the batch's reply; the request sent behind the batch is still
// answered after it.
TEST(IpcServer, TheTickRunsBetweenTheSlicesOfALargeBatch) {
    // Thirty slices leave many gaps in which a tick can find the list partly filled.
    constexpr std::size_t kItems = 30 * core::kBatchSliceItems;
    std::atomic<bool> raised{false};
    std::atomic<std::size_t> part_way{0};
    InProcessServer server([&](core::Engine& engine) {
        const std::size_t cues = engine.show().cue_list().size();
        // An empty list means the batch has not begun to show, a full one that it is done; only
        // sizes in between prove that the tick ran inside it.
        if (cues == 0 || cues == kItems) return;
        part_way = cues;
        // exchange returns the old value, so the event is raised once however many ticks fall
        // inside the batch, and the expected order holds a single tick.
        if (!raised.exchange(true)) engine.emit_event(events::EngineReady{});
    });
    EXPECT_EQ(server.read_line(), kReady);
    std::string items;
    for (std::size_t i = 0; i < kItems; ++i) {
        items += std::string(i ? "," : "") + R"({"cue_type":"memo","name":"Cue )" + std::to_string(i) + R"("})";
    }
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"cue.create_many","params":{"items":[)" + items + "]}}");
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"engine.ping"})");

    std::vector<std::string> order;
    std::size_t created = 0;
    // Lines of other kinds match no branch and are passed over. A timeout breaks out, and the
    // shorter list then fails the comparison below.
    while (order.size() < 3) {
        const auto line = server.read_line(120s);
        if (!line) break;
        // The start-up event was read earlier, so this one comes from the tick.
        if (*line == kReady) {
            order.push_back("tick");
        } else if (line->starts_with(R"({"jsonrpc":"2.0","id":1,"result":[)")) {
            order.push_back("batch");
            // Counts the cues in the reply by their type member, starting each search one
            // character past the last match.
            for (std::size_t at = line->find(R"("cue_type":"memo")"); at != std::string::npos;
                 at = line->find(R"("cue_type":"memo")", at + 1)) {
                ++created;
            }
        } else if (line->starts_with(R"({"jsonrpc":"2.0","id":2,)")) {
            order.push_back("ping");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"tick", "batch", "ping"}));
    EXPECT_EQ(created, kItems);
    EXPECT_GT(part_way.load(), 0u);
    EXPECT_LT(part_way.load(), kItems);
}

// A batch large enough to be made in an arena answers, byte for byte, the
// codec's texts of the cues the list holds, and so does a small batch made
// the plain way; the state then shows the same texts.
TEST(IpcServer, ALargeBatchAnswersWithTheCodecsTextsOfItsCues) {
    // Three items above the arena threshold, so the first batch takes the arena path; the second,
    // of five, is the small one.
    const std::size_t large = core::kBatchArenaItems + 3;
    // Guards the texts, which the tick fills and the test reads.
    std::mutex mutex;
    std::vector<std::string> codec_texts;
    InProcessServer server([&](core::Engine& engine) {
        const cue::CueList& list = engine.show().cue_list();
        // Only when both batches are complete is the list copied, and the check below keeps later
        // ticks from copying it again.
        if (list.size() != large + 5) return;
        const std::lock_guard lock(mutex);
        if (!codec_texts.empty()) return;
        for (const cue::Cue& c : list.cues()) codec_texts.push_back(json::dump(json::to_value(c)));
    });
    EXPECT_EQ(server.read_line(), kReady);
    const std::vector<std::string> kinds = {"memo", "group", "audio", "osc", "http", "timer", "video", "unknown"};
    const auto items_of = [&](std::size_t count) {
        std::string items;
        for (std::size_t i = 0; i < count; ++i) {
            items += std::string(i ? "," : "") + R"({"cue_type":")" + kinds[i % kinds.size()] + R"(","name":"Cue \")" +
                     std::to_string(i) + R"(\" \u00e9\t"})";
        }
        return items;
    };
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"cue.create_many","params":{"items":[)" + items_of(large) + "]}}");
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"cue.create_many","params":{"items":[)" + items_of(5) + "]}}");
    server.send(R"({"jsonrpc":"2.0","id":3,"method":"engine.get_state"})");
    std::vector<std::string> replies;
    while (replies.size() < 3) {
        const auto line = server.read_line(120s);
        ASSERT_TRUE(line.has_value());
        // The id expected next is one more than the replies held, so with none yet it is 1. Events
        // do not match the prefix and are skipped.
        const std::string prefix = R"({"jsonrpc":"2.0","id":)" + std::to_string(replies.size() + 1) + R"(,"result":)";
        // Cuts off the prefix and the closing brace of the reply, leaving the bare text of the
        // result.
        if (line->starts_with(prefix)) replies.push_back(line->substr(prefix.size(), line->size() - prefix.size() - 1));
    }
    // The tick may copy the list only after the replies have arrived, so they alone do not show
    // that the texts are there.
    ASSERT_TRUE(wait_for([&] {
        const std::lock_guard lock(mutex);
        return !codec_texts.empty();
    }));
    const std::lock_guard lock(mutex);
    std::string expected = "[";
    for (std::size_t i = 0; i < large; ++i) expected += (i ? "," : "") + codec_texts[i];
    EXPECT_EQ(replies[0], expected + "]");
    expected = "[";
    // The second reply covers the texts from index large on, so the comma is left out at that
    // index rather than at 0.
    for (std::size_t i = large; i < codec_texts.size(); ++i) expected += (i > large ? "," : "") + codec_texts[i];
    EXPECT_EQ(replies[1], expected + "]");
    expected = R"("cue_list":{"cues":[)";
    for (std::size_t i = 0; i < codec_texts.size(); ++i) expected += (i ? "," : "") + codec_texts[i];
    // The state holds more than the cue list, so the expected part is searched for inside it.
    EXPECT_NE(replies[2].find(expected + "]}"), std::string::npos);
}

TEST(IpcServer, AFrontEndThatStopsReadingHoldsTheLoopBackWhileTicksGoOn) {
    constexpr int kRequests = 120;
    diagnostics::ScopedCapture capture;
    std::atomic<int> ticks{0};
    // Every tick raises an event: it must never wait for room.
    InProcessServer server([&ticks](core::Engine& engine) {
        ++ticks;
        engine.emit_event(events::EngineReady{});
    });
    // A show whose state is large.
    std::string items;
    // Two hundred cues make each state reply long, so unread replies soon fill the output.
    for (int i = 0; i < 200; ++i) {
        items += std::string(i ? "," : "") + R"({"cue_type":"memo","name":"Cue )" + std::to_string(i) + R"("})";
    }
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"cue.create_many","params":{"items":[)" + items + "]}}");
    const std::string reply_start = R"({"jsonrpc":"2.0","id":)";
    // Skips the events that the ticks keep raising. The timeout applies to each line read, not to
    // the whole call.
    auto next_reply = [&](std::chrono::milliseconds timeout = 10s) -> std::optional<std::string> {
        while (auto line = server.read_line(timeout)) {
            if (line->starts_with(reply_start)) return line;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(next_reply().has_value());

    // Sent from a thread of its own, because a server that is held back stops reading and the
    // writes may then block; the test goes on measuring meanwhile.
    std::thread front_end([&server] {
        for (int id = 2; id < 2 + kRequests; ++id) {
            server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"engine.get_state"})");
        }
    });
    // Nobody reads for a while; ticks, with their events, go on.
    std::this_thread::sleep_for(300ms);
    // Counted only after the pause, so the ten further ticks must happen while the output is still
    // unread.
    const int ticks_before = ticks.load();
    // A loaded machine ticks slower; only ticks that stop altogether fail this.
    EXPECT_TRUE(wait_for([&] { return ticks.load() > ticks_before + 10; }));
    int served = 0;
    for (const auto& record : capture->records()) {
        // The comparison adds 1 for each state request logged. Fewer than 120 means the loop
        // stopped taking requests.
        served += record.message.starts_with("Received request: engine.get_state");
    }
    EXPECT_LT(served, kRequests) << "the loop must hold back while the output waits";

    // Reading again: every reply once, in order.
    for (int id = 2; id < 2 + kRequests; ++id) {
        auto line = next_reply();
        ASSERT_TRUE(line.has_value()) << id;
        ASSERT_TRUE(line->starts_with(reply_start + std::to_string(id) + ",\"result\":{")) << line->substr(0, 80);
    }
    // Joined only after all replies were read: until the server has room to write, the sender may
    // still be waiting to finish.
    front_end.join();
    server.close_input();
    EXPECT_EQ(next_reply(200ms), std::nullopt);
    server.join();
}

// Holds whoever passes it while it is shut, until the test opens it; after
// a generous deadline it lets them through anyway, so that a fault shows as
// a wrong order rather than a hang.
class Doorway {
public:
    void shut() {
        std::lock_guard lock(mutex_);
        shut_ = true;
    }
    void open() {
        {
            // The inner scope releases the lock before the waiters are notified, so they can take
            // it at once.
            std::lock_guard lock(mutex_);
            shut_ = false;
        }
        changed_.notify_all();
    }
    // An open doorway lets callers through uncounted. The count is of arrivals while shut and
    // never goes down, so held() still reports them after the doorway has opened.
    void pass() {
        std::unique_lock lock(mutex_);
        if (!shut_) return;
        ++held_;
        // The predicate guards against spurious wakeups; when the 20 seconds run out the caller
        // simply goes on.
        changed_.wait_for(lock, 20s, [this] { return !shut_; });
    }
    int held() {
        std::lock_guard lock(mutex_);
        return held_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool shut_ = false;
    int held_ = 0;
};

// An output inventory with no devices whose probe waits at the doorway and then fails. The
// failure's text is the one the test expects in the error reply.
class SlowDevices final : public audio::OutputDeviceInventory {
public:
    explicit SlowDevices(Doorway& doorway) : doorway_(doorway) {}
    audio::OutputDeviceConfig output_inventory() override { return {}; }
    Result<audio::AudioOutputInfo> probe_output_device_info(const std::optional<std::string>&) override {
        doorway_.pass();
        return fail("No default output device available");
    }

private:
    Doorway& doorway_;
};

// A MIDI system whose clients take as long as the test wants to be made,
// as a MIDI server's probe client does.
class SlowMidi final : public platform::midi::MidiSystem {
public:
    // The two port names come back in the expected replies: Desk In is a destination and so listed
    // as an output, Pads Out is a source and so listed as an input.
    explicit SlowMidi(Doorway& doorway) : doorway_(doorway) {
        midi_->add_destination("Desk In");
        midi_->add_source("Pads Out");
    }
    Result<std::unique_ptr<platform::midi::MidiOutputClient>> create_output_client(std::string_view name) override {
        // The wait comes before the virtual system is asked, so making the client is what takes
        // long, not using it.
        doorway_.pass();
        return midi_->create_output_client(name);
    }
    Result<std::unique_ptr<platform::midi::MidiInputClient>> create_input_client(std::string_view name) override {
        doorway_.pass();
        return midi_->create_input_client(name);
    }
    // Passed straight on without the doorway, so watching for changes is neither delayed nor
    // counted.
    Result<std::unique_ptr<platform::midi::MidiSetupWatch>> watch_setup(
        std::string_view name, platform::midi::MidiSetupCallback on_change) override {
        return midi_->watch_setup(name, std::move(on_change));
    }

private:
    Doorway& doorway_;
    std::shared_ptr<platform::midi::VirtualMidiSystem> midi_ = std::make_shared<platform::midi::VirtualMidiSystem>();
};

// Asking a device or the MIDI server holds neither the engine nor the
// request loop: a ping sent behind the request is answered while the device
// keeps it waiting, and the request's own reply follows, as it always read.
TEST(IpcServer, RequestsThatAskADeviceDoNotHoldUpTheRequestsBehindThem) {
    struct Case {
        const char* method;
        const char* result;
    };
    // Each result is the part of the reply that follows the id, so the whole line is that text
    // between {"jsonrpc":"2.0","id":1, and a closing brace.
    const Case cases[] = {
        {"audio.get_output_info", R"("error":{"code":-32000,"message":"No default output device available"})"},
        {"midi.list_outputs", R"("result":{"devices":[{"id":"midiout_desk_in_0","name":"Desk In"}]})"},
        {"trigger_inputs.list_midi_ports", R"("result":[["pads_out_0","Pads Out"]])"},
        {"mtc.input.list_ports", R"("result":[["Pads Out","Pads Out"]])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The devices keep a reference to it, so it is declared before the server and outlives it.
        Doorway doorway;
        InProcessServer server([](core::Engine&) {}, {}, 1ms,
                               [&doorway](core::EngineEnvironment& environment) {
                                   environment.output_devices = std::make_shared<SlowDevices>(doorway);
                                   environment.midi_system = std::make_shared<SlowMidi>(doorway);
                               });
        ASSERT_EQ(server.read_line(), kReady);
        // Shut only after the ready event, so that start-up up to that point is not held.
        doorway.shut();
        server.send(std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + c.method + R"("})");
        server.send(R"({"jsonrpc":"2.0","id":2,"method":"engine.ping"})");
        const auto first = server.read_line(30s);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(first->starts_with(R"({"jsonrpc":"2.0","id":2,"result":)")) << *first;
        // Shows that the request really was waiting at the device. It is polled because the ping's
        // reply can arrive before the other request gets that far.
        EXPECT_TRUE(wait_for([&doorway] { return doorway.held() == 1; }));
        doorway.open();
        EXPECT_EQ(server.read_line(30s), std::string(R"({"jsonrpc":"2.0","id":1,)") + c.result + "}");
    }
}

// A server whose show files are written only when the doorway lets them:
// each write is held as it begins.
class HeldWrites {
public:
    // The hooks reach the directory and the doorway through this, so both are declared before the
    // server: they are built before it starts and destroyed after it has been joined.
    HeldWrites()
        : server_([](core::Engine&) {}, {}, 1ms,
                  [this](core::EngineEnvironment& environment) {
                      environment.autosave_dir = dir_.path() / "autosave";
                      environment.show_file_write_fault = [this](util::AtomicWriteStep step) {
                          // Only the first step of a write waits, so each write counts once at the
                          // doorway and not once per step. The hook returns 0 throughout: it
                          // delays writes but does not make them fail.
                          if (step == util::AtomicWriteStep::CreateTemp) doorway_.pass();
                          return 0;
                      };
                  }) {
        EXPECT_EQ(server_.read_line(), kReady);
    }

    InProcessServer& server() { return server_; }
    Doorway& doorway() { return doorway_; }
    std::filesystem::path path(const char* name) const { return dir_.path() / name; }

    void send(std::uint64_t id, const std::string& method, const std::string& params = "") {
        // Empty params leave the member out altogether rather than sending an empty value.
        server_.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"" +
                     (params.empty() ? "" : ",\"params\":" + params) + "}");
    }
    // The next reply line; events are skipped.
    std::optional<std::string> reply() {
        while (auto line = server_.read_line(30s)) {
            // Events carry a method right after the version, where replies carry an id.
            if (!line->starts_with(R"({"jsonrpc":"2.0","method")")) return line;
        }
        return std::nullopt;
    }
    // The trailing comma closes the number, so the start for id 2 does not match a reply to id 20.
    static std::string reply_start(std::uint64_t id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ","; }

private:
    core::testing::TempDir dir_;
    Doorway doorway_;
    InProcessServer server_;
};

// The path is put in without escaping, so it must contain no quotes or backslashes.
std::string save_params(const std::filesystem::path& path) { return R"({"path":")" + path.string() + "\"}"; }

// A save or an autosave holds up neither the engine nor the request loop
// while it writes: a ping sent behind it is answered first, and its own
// reply follows once the file is written.
TEST(IpcServer, FileWorkIsDoneBesideTheRequestLoop) {
    for (const char* method : {"engine.autosave", "project.save"}) {
        SCOPED_TRACE(method);
        HeldWrites writes;
        writes.send(1, "cue.create", R"({"name":"A","cue_type":"memo"})");
        ASSERT_TRUE(writes.reply().has_value());
        // Shut only after the cue exists, so that nothing but the file work under test is held.
        writes.doorway().shut();
        writes.send(2, method, std::string(method) == "project.save" ? save_params(writes.path("show.lumatrel")) : "");
        writes.send(3, "engine.ping");
        EXPECT_EQ(writes.reply(), R"({"jsonrpc":"2.0","id":3,"result":"pong"})");
        EXPECT_TRUE(wait_for([&writes] { return writes.doorway().held() == 1; }));
        writes.doorway().open();
        const auto saved = writes.reply();
        ASSERT_TRUE(saved.has_value());
        // The two methods may return different results, so only success is checked, not the value.
        EXPECT_TRUE(saved->starts_with(HeldWrites::reply_start(2) + R"("result":)")) << *saved;
    }
}

// Two saves of one file land in the order they were asked for, whatever
// was edited between them, and a load of the file waits for both.
TEST(IpcServer, SavesLandInTheirOrderAndALoadOfTheirFileWaitsForThem) {
    HeldWrites writes;
    writes.send(1, "cue.create", R"({"name":"First","cue_type":"memo"})");
    const auto created = writes.reply();
    ASSERT_TRUE(created.has_value());
    const auto parsed = json::parse(*created);
    ASSERT_TRUE(parsed.has_value()) << *created;
    // Looked up step by step, because an error reply has no result and the id must be a string
    // before it is read as one.
    const json::Value* cue_id_value = parsed->find("result") ? parsed->find("result")->find("id") : nullptr;
    ASSERT_TRUE(cue_id_value && cue_id_value->as_string()) << *created;
    const std::string cue_id = *cue_id_value->as_string();
    const std::filesystem::path show = writes.path("show.lumatrel");

    writes.doorway().shut();
    // Sent without waiting for replies, so the edit, the second save and the load all queue up
    // behind a first save that cannot finish yet.
    writes.send(2, "project.save", save_params(show));
    writes.send(3, "cue.update", R"({"id":")" + cue_id + R"(","name":"Second"})");
    writes.send(4, "project.save", save_params(show));
    writes.send(5, "project.load", save_params(show));
    // The edit is served while the first save is held.
    const auto edited = writes.reply();
    ASSERT_TRUE(edited.has_value());
    EXPECT_TRUE(edited->starts_with(HeldWrites::reply_start(3))) << *edited;
    EXPECT_TRUE(wait_for([&writes] { return writes.doorway().held() == 1; }));
    writes.doorway().open();
    // The three replies must come in the order asked, each with a null result.
    for (const std::uint64_t id : {2, 4, 5}) {
        EXPECT_EQ(writes.reply(), HeldWrites::reply_start(id) + R"("result":null})");
    }
    writes.send(6, "engine.get_state");
    const auto state = writes.reply();
    ASSERT_TRUE(state.has_value());
    // The load replaces the show with what the file holds. Second can appear only if the later
    // save landed last and the load came after it; a load that ran between the two saves would
    // bring back First.
    EXPECT_NE(state->find(R"("name":"Second")"), std::string::npos);
    EXPECT_EQ(state->find(R"("name":"First")"), std::string::npos);
}

// Input that closes right behind a save ends the server only once the save
// is written and answered.
TEST(IpcServer, TheEndWaitsForTheSavesAskedFor) {
    HeldWrites writes;
    writes.send(1, "cue.create", R"({"name":"A","cue_type":"memo"})");
    ASSERT_TRUE(writes.reply().has_value());
    writes.doorway().shut();
    writes.send(2, "project.save", save_params(writes.path("show.lumatrel")));
    writes.server().close_input();
    EXPECT_TRUE(wait_for([&writes] { return writes.doorway().held() == 1; }));
    // Gives a server that does not wait for the save time to end, which the next check would then
    // catch.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writes.server().finished());
    writes.doorway().open();
    writes.server().join();
    // The reply was written before the server ended and is still in the pipe, so it can be read
    // after the join.
    EXPECT_EQ(writes.reply(), HeldWrites::reply_start(2) + R"("result":null})");
    EXPECT_TRUE(std::filesystem::exists(writes.path("show.lumatrel")));
}

}  // namespace
}  // namespace tiberlin::ipc::server
