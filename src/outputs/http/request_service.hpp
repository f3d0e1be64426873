#pragma once
// Where outgoing HTTP requests run, away from the engine lock: one thread
// drives a libcurl multi handle with at most `max_active` transfers at once;
// further requests wait their turn in a queue of at most `max_queued`. No
// request gets a thread of its own.
//
// Every submitted request gets exactly one result on its channel: the
// response's summary or a failure text, as send_http_request gives them, or
// one of the service's own failures below. A request's time-out counts from
// its submission, so time spent waiting in the queue is part of it.
//
// The service owns libcurl's global state: it initialises it with the first
// request (libcurl 7.84 and later set up thread-safely) and cleans it up
// when shut down, after its thread has been joined. Shutting down aborts the
// transfers in flight and empties the queue; each of those requests gets
// kHttpCancelledText (dropped silently where the receiver is already gone).

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "outputs/http/request_thread.hpp"
#include "util/channel.hpp"

namespace tiberlin::outputs::http {

// The result of a request still queued or in flight at shutdown, and of one
// submitted after it.
inline constexpr std::string_view kHttpCancelledText = "HTTP request failed: cancelled at shutdown";

class HttpRequestService {
public:
    struct Limits {
        std::size_t max_active = 64;   // transfers in flight at once (at least 1)
        std::size_t max_queued = 1024;  // waiting beyond those
    };
    // Runs the job on a new thread and returns it, or throws (std::system_error).
    using WorkerStart = std::function<std::thread(std::function<void()> job)>;

    HttpRequestService();
    // `start` replaces std::thread's constructor, for tests of a thread that
    // cannot start.
    HttpRequestService(Limits limits, WorkerStart start);
    ~HttpRequestService();  // shutdown()
    HttpRequestService(const HttpRequestService&) = delete;
    HttpRequestService& operator=(const HttpRequestService&) = delete;

    // Queues the request; never blocks on the network. The thread starts with
    // the first request. Refusals arrive on `result` at once:
    // - the first problem of the request's settings (validate_http_config);
    // - "HTTP request failed: request queue full ({max_queued} waiting)";
    // - "Failed to start HTTP request thread: {reason}" when the thread
    //   cannot start (logged at error; a later request tries again);
    // - kHttpCancelledText once shut down.
    // A request whose time-out ends while it waits fails with "HTTP request
    // failed: timed out after {timeout_ms} ms waiting to be sent".
    void submit(HttpRequest request, util::Sender<HttpRequestResult> result);

    // Aborts everything in flight and queued, joins the thread and cleans up
    // libcurl. Later calls do nothing.
    void shutdown();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tiberlin::outputs::http
