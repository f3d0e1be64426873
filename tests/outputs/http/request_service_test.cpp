/*
 * Drives the request service, which runs many HTTP requests on one worker thread and reports each
 * result through the channel given with the request. The tests build it with small limits on
 * connections in flight and requests waiting, against a loopback server that either answers or
 * stays silent. With a silent server requests remain in flight for as long as a test needs, and
 * the server's record tells how many were really sent. Time-outs, a full queue, shutdown and a
 * failed thread start must each still yield a result.
 */
#include "support/threads.hpp"
#include "outputs/http/request_service.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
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

// An upper bound on waiting, so that a lost result fails a test and does not hang the run. Passing
// tests do not wait this long.
constexpr auto kServiceHangGuard = 10s;
// The longest time-out that validation accepts, far beyond the length of a test, so that these
// requests do not end by themselves.
constexpr std::uint64_t kLongTimeoutMs = 60000;

using tiberlin::testing::thread_names;

// Counts the threads with exactly this name, so a test can see the worker appear and be gone after
// the join.
std::size_t threads_named(std::string_view name) {
    const auto names = thread_names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

HttpRequest get(std::string url, std::uint64_t timeout_ms = 3000) {
    return HttpRequest{std::move(url), cue::HttpMethod::get, {}, "", timeout_ms};
}

// Success and failure are flattened into one string, so a test can compare mixed outcomes as plain
// text.
std::string text_of(const HttpRequestResult& result) { return result ? result->message : result.error(); }

// The next result's text, or "<none>" when nothing arrives in time.
std::string next_text(util::Receiver<HttpRequestResult>& rx) {
    auto result = rx.recv_for(kServiceHangGuard);
    return result.has_value() ? text_of(*result) : std::string("<none>");
}

// A server that reads each request and never answers it.
LoopbackHttpServer silent_server() {
    // The server can be neither copied nor moved. Returning it works because the returned
    // temporary is built directly in the caller's variable, which also keeps the address its
    // thread holds valid.
    return LoopbackHttpServer([](const ReceivedRequest&) { return Reply{"", true}; });
}

// Waits until the server has read `count` requests; false after the guard.
bool wait_for_requests(const LoopbackHttpServer& server, std::size_t count) {
    // The server records a request before answering it, so reaching the count means the requests
    // are in flight, not that they are finished. The steady clock keeps the guard unaffected by
    // changes of the system time.
    const auto until = std::chrono::steady_clock::now() + kServiceHangGuard;
    while (server.requests().size() < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

HttpRequestService::WorkerStart plain_start() {
    // Hands the std::thread back, so the service and not the test owns it and has to join it.
    return [](std::function<void()> job) { return std::thread(std::move(job)); };
}

TEST(HttpRequestService, EachRequestGetsItsOneResult) {
    LoopbackHttpServer server([](const ReceivedRequest& r) {
        if (r.target == "/echo") return Reply{response(r.body == "{\"go\":1}" ? 201 : 400)};
        return Reply{response(r.target == "/ok" ? 200 : 404)};
    });
    ASSERT_TRUE(server.ok());
    std::vector<std::string> texts;
    {
        HttpRequestService service;
        auto [tx, rx] = util::Channel<HttpRequestResult>::make();
        service.submit(get(server.url("/ok")), tx);
        service.submit(get(server.url("/missing")), tx);
        service.submit(get("not a url"), tx);
        service.submit(HttpRequest{server.url("/echo"), cue::HttpMethod::post, {}, "{\"go\":1}", 3000}, tx);
        // The last submit moves the sender away. The test then holds none, and the disconnect
        // checked below depends on the service alone.
        service.submit(HttpRequest{server.url("/"), cue::HttpMethod::get, {{"Bad:Name", "x"}}, "", 3000},
                       std::move(tx));
        for (int i = 0; i < 5; ++i) texts.push_back(next_text(rx));
        // One result per request, then the service holds no sender.
        EXPECT_TRUE(rx.recv_for(kServiceHangGuard).is_disconnected());
    }
    // Requests run side by side and may finish in any order, so the texts are sorted before they
    // are compared.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"HTTP 200 OK", "HTTP 201 OK", "HTTP 404 error",
                                               "HTTP request failed: invalid HTTP header name 'Bad:Name'",
                                               "Invalid URL"}));
}

TEST(HttpRequestService, ManyRequestsShareOneThreadAndAFixedNumberOfConnections) {
    LoopbackHttpServer server = silent_server();
    ASSERT_TRUE(server.ok());
    // Taken after the server has started, so its thread is already in the count and the service
    // may add just one.
    const std::size_t threads_before = thread_names().size();
    HttpRequestService service(HttpRequestService::Limits{4, 100}, plain_start());
    auto [tx, rx] = util::Channel<HttpRequestResult>::make();
    // Four of the forty fill the connections and 36 wait, well under the queue limit of 100, so
    // none is refused and the channel must still be empty at the end.
    for (int i = 0; i < 40; ++i) service.submit(get(server.url("/r" + std::to_string(i)), kLongTimeoutMs), tx);

    ASSERT_TRUE(wait_for_requests(server, 4));
    std::this_thread::sleep_for(200ms);  // room for a fifth connection, were there one
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(thread_names().size(), threads_before + 1);
    EXPECT_EQ(threads_named("http-requests"), 1u);
    EXPECT_TRUE(rx.try_recv().is_empty());
}

TEST(HttpRequestService, TimeOutsCountFromSubmission) {
    LoopbackHttpServer server = silent_server();
    ASSERT_TRUE(server.ok());
    // With a single connection the second request cannot be sent until the first has ended.
    HttpRequestService service(HttpRequestService::Limits{1, 10}, plain_start());

    // In flight: curl's own time-out.
    auto [held_tx, held_rx] = util::Channel<HttpRequestResult>::make();
    service.submit(get(server.url("/held"), 300), std::move(held_tx));
    ASSERT_TRUE(wait_for_requests(server, 1));
    // Waiting behind it, with a shorter time-out than the one in flight: it
    // ends while still waiting.
    auto [waiting_tx, waiting_rx] = util::Channel<HttpRequestResult>::make();
    // Its 100 ms run out while the first request, with 300 ms, still holds the connection. If the
    // clock started only on sending, this one would reach the silent server, and the count of 1 at
    // the end would fail.
    service.submit(get(server.url("/waiting"), 100), std::move(waiting_tx));

    EXPECT_EQ(next_text(waiting_rx), "HTTP request failed: timed out after 100 ms waiting to be sent");
    const std::string held = next_text(held_rx);
    EXPECT_TRUE(held.starts_with("HTTP request failed: ") && held.find("timed out") != std::string::npos) << held;
    EXPECT_EQ(server.requests().size(), 1u);  // the waiting one was never sent
}

TEST(HttpRequestService, AFullQueueRefusesTheRequestAtOnce) {
    diagnostics::ScopedCapture capture;
    LoopbackHttpServer server = silent_server();
    ASSERT_TRUE(server.ok());
    HttpRequestService service(HttpRequestService::Limits{1, 2}, plain_start());
    auto [tx, rx] = util::Channel<HttpRequestResult>::make();
    service.submit(get(server.url("/1"), kLongTimeoutMs), tx);
    // The first request must be in flight before the others come. Were it still waiting, it would
    // take one of the two queue places and /3 would be refused in place of /4.
    ASSERT_TRUE(wait_for_requests(server, 1));
    service.submit(get(server.url("/2"), kLongTimeoutMs), tx);
    service.submit(get(server.url("/3"), kLongTimeoutMs), tx);
    service.submit(get(server.url("/4"), kLongTimeoutMs), tx);

    // try_recv does not wait, so the refusal has to be in the channel by the time submit returns.
    // The second call shows that the three accepted requests were left alone.
    auto refused = rx.try_recv();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(text_of(*refused), "HTTP request failed: request queue full (2 waiting)");
    EXPECT_TRUE(rx.try_recv().is_empty());
    EXPECT_TRUE(capture->contains(diagnostics::Level::warn, "request queue full"));
}

TEST(HttpRequestService, ShutdownAbortsEverythingAndJoinsItsThread) {
    LoopbackHttpServer server = silent_server();
    ASSERT_TRUE(server.ok());
    HttpRequestService service(HttpRequestService::Limits{3, 100}, plain_start());
    auto [tx, rx] = util::Channel<HttpRequestResult>::make();
    for (int i = 0; i < 10; ++i) service.submit(get(server.url(), kLongTimeoutMs), tx);
    ASSERT_TRUE(wait_for_requests(server, 3));  // three in flight, seven waiting
    ASSERT_EQ(threads_named("http-requests"), 1u);

    service.shutdown();
    EXPECT_EQ(threads_named("http-requests"), 0u);
    // Ten results for ten requests, whether in flight or waiting, and all with the same text.
    // Receiving without waiting proves that shutdown delivered them before it returned.
    for (int i = 0; i < 10; ++i) {
        auto result = rx.try_recv();  // all there once shutdown returns
        ASSERT_TRUE(result.has_value()) << i;
        EXPECT_EQ(text_of(*result), kHttpCancelledText);
    }
    // Later requests are refused the same way; a second shutdown does nothing.
    service.submit(get(server.url()), std::move(tx));
    EXPECT_EQ(text_of(*rx.try_recv()), kHttpCancelledText);
    EXPECT_TRUE(rx.try_recv().is_disconnected());
    service.shutdown();
}

TEST(HttpRequestService, AThreadThatCannotStartFailsThatRequestOnly) {
    diagnostics::ScopedCapture capture;
    LoopbackHttpServer server([](const ReceivedRequest&) { return Reply{response(200)}; });
    ASSERT_TRUE(server.ok());
    // Declared before the service because the starter refers to it, so it outlives the service.
    std::atomic<int> attempts{0};
    HttpRequestService service(HttpRequestService::Limits{}, [&](std::function<void()> job) {
        // Only the first start throws, as std::thread does when the system has no thread to give.
        // Later calls start a real thread.
        if (attempts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(job));
    });

    auto [failed_tx, failed_rx] = util::Channel<HttpRequestResult>::make();
    service.submit(get(server.url()), std::move(failed_tx));
    auto failed = failed_rx.try_recv();
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(text_of(*failed).starts_with("Failed to start HTTP request thread: ")) << text_of(*failed);
    EXPECT_TRUE(failed_rx.try_recv().is_disconnected());
    EXPECT_TRUE(capture->contains(diagnostics::Level::err, "Failed to start HTTP request thread"));

    // The next request starts the thread again.
    auto [tx, rx] = util::Channel<HttpRequestResult>::make();
    service.submit(get(server.url()), std::move(tx));
    EXPECT_EQ(next_text(rx), "HTTP 200 OK");
    // Two attempts for two requests: the failed start is neither repeated for the first request
    // nor remembered against the second.
    EXPECT_EQ(attempts.load(), 2);
}

}  // namespace
}  // namespace tiberlin::outputs::http
