/*
 * Covers spawn_http_request, which gives each request a thread of its own and sends one result on
 * the channel passed in. The caller supplies the function that starts the thread, so a test can
 * collect threads for joining or make the start fail. Most tests pair a loopback server with
 * JoinedThreads, declared in that order, so that the threads are joined while the server is still
 * there to answer. Dropped senders show as a disconnected channel, which is how the tests check
 * that nothing more will come.
 */
#include "support/threads.hpp"
#include "outputs/http/request_thread.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "outputs/http/loopback_http_server.hpp"
#include "support/capture_sink.hpp"

namespace tiberlin::outputs::http {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::Reply;
using test::response;

constexpr auto kHangGuard = 10s;

using tiberlin::testing::thread_names;

HttpRequest get_request(std::string url) { return HttpRequest{std::move(url), cue::HttpMethod::get, {}, "", 3000}; }

// Starts each job on a thread of its own and joins them all when it goes, so
// that no request thread outlives its test (or runs on into the process's
// exit). Declare it after the server the requests go to.
class JoinedThreads {
public:
    JoinedThreads() = default;
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;
    ~JoinedThreads() {
        // Blocks until each request has ended, by an answer or by its 3000 ms time-out, so a test
        // cannot finish with a request still running.
        for (auto& thread : threads_) thread.join();
    }
    ThreadStart start() {
        // The returned function keeps a pointer to this object and must not be used after it is
        // gone. There is no lock around the list, so starts must not overlap.
        return [this](std::function<void()> job) { threads_.emplace_back(std::move(job)); };
    }

private:
    std::vector<std::thread> threads_;
};

TEST(HttpRequestThread, SendsItsOneResultOnTheChannel) {
    LoopbackHttpServer server([](const ReceivedRequest& r) { return Reply{response(r.target == "/ok" ? 200 : 404)}; });
    ASSERT_TRUE(server.ok());

    JoinedThreads threads;
    auto [tx, rx] = util::Channel<HttpRequestResult>::make();
    spawn_http_request(get_request(server.url("/ok")), tx, std::nullopt, threads.start());
    spawn_http_request(get_request(server.url("/missing")), tx, std::nullopt, threads.start());
    // The sender is moved on the last spawn, leaving only the threads' copies. The channel can
    // then disconnect once the three threads are done.
    spawn_http_request(get_request("not a url"), std::move(tx), std::nullopt, threads.start());

    std::vector<std::string> messages;
    for (int i = 0; i < 3; ++i) {
        auto result = rx.recv_for(kHangGuard);
        ASSERT_TRUE(result.has_value());
        messages.push_back(result->has_value() ? (*result)->message : result->error());
    }
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"HTTP 200 OK", "HTTP 404 error", "Invalid URL"}));
    // One result per thread, then the channel disconnects.
    EXPECT_TRUE(rx.recv_for(kHangGuard).is_disconnected());
}

TEST(HttpRequestThread, TriggerThreadsCarryTheMappingInTheirName) {
    std::mutex mutex;
    std::vector<std::string> seen_while_waiting;
    LoopbackHttpServer server([&](const ReceivedRequest&) {
        std::lock_guard lock(mutex);
        // Sampled inside the responder, because the request thread cannot end before it has its
        // answer. A look taken after the result came in might find the thread already gone.
        seen_while_waiting = thread_names();  // the request thread is blocked on this answer
        return Reply{response(200)};
    });
    ASSERT_TRUE(server.ok());

    EXPECT_EQ(http_trigger_thread_name("m1"), "http-trigger-m1");
    // "http-trigger-" takes 13 of the 15 bytes, so m1 fits whole and mapping-42 keeps only "ma".
    // In the next case é is two bytes long and would end at byte 16, so it is left out entirely
    // and 14 bytes remain.
    EXPECT_EQ(http_trigger_thread_name("mapping-42"), "http-trigger-ma");  // the 15 bytes a name keeps
    EXPECT_EQ(http_trigger_thread_name("mé"), "http-trigger-m");           // never half a character

    JoinedThreads threads;
    auto [tx, rx] = util::Channel<HttpRequestResult>::make();
    spawn_http_request(get_request(server.url()), std::move(tx), http_trigger_thread_name("m1"), threads.start());
    auto result = rx.recv_for(kHangGuard);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << result->error();
    // The server thread wrote the list under this mutex, so it is read under it as well.
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(seen_while_waiting.begin(), seen_while_waiting.end(), "http-trigger-m1"),
              seen_while_waiting.end());
}

TEST(HttpRequestThread, AResultNobodyWaitsForIsDropped) {
    // These three are declared before the server, whose responder refers to them, so they are
    // still there when its thread is joined.
    std::mutex mutex;
    std::condition_variable answered_cv;
    bool answered = false;
    LoopbackHttpServer server([&](const ReceivedRequest&) {
        {
            std::lock_guard lock(mutex);
            // The flag is set under the mutex and checked by the wait below, so an answer given
            // before the test starts waiting is not missed.
            answered = true;
        }
        answered_cv.notify_all();
        return Reply{response(200)};
    });
    ASSERT_TRUE(server.ok());
    JoinedThreads threads;
    {
        auto [tx, rx] = util::Channel<HttpRequestResult>::make();
        spawn_http_request(get_request(server.url()), std::move(tx), std::nullopt, threads.start());
    }  // the receiver is gone before the request ends
    // Being the last local, the lock is released before the threads are joined. The responder
    // needs the same mutex, so if the wait timed out, a lock still held during the join would keep
    // it from answering.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(answered_cv.wait_for(lock, kHangGuard, [&] { return answered; }));
    // The thread is joined when `threads` goes, with its result dropped.
}

TEST(HttpRequestThread, AThreadThatCannotStartIsThatRequestsFailure) {
    diagnostics::ScopedCapture capture;
    auto [tx, rx] = util::Channel<HttpRequestResult>::make();
    // The starter throws before a thread exists, so no server is needed and the address is never
    // contacted. The failure must be reported by the calling thread itself, which is why the
    // result can be taken without waiting.
    spawn_http_request(get_request("http://127.0.0.1:9/"), std::move(tx), std::nullopt, [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    auto result = rx.try_recv();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(result->error().starts_with("Failed to start HTTP request thread: ")) << result->error();
    // The sender was moved into the call, so a disconnect shows that the failed start let go of it
    // and left no copy behind.
    EXPECT_TRUE(rx.try_recv().is_disconnected());
    EXPECT_TRUE(capture->contains(diagnostics::Level::err, "Failed to start HTTP request thread"));
}

}  // namespace
}  // namespace tiberlin::outputs::http
