#pragma once
// An HTTP request to run away from the engine lock and the one result it
// offers on a channel, which the engine's periodic tick polls; and a single
// request run on a thread that the caller starts (and joins), with an owner
// of such threads. Cues send through the request service
// (request_service.hpp) instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "outputs/http/http_response.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::http {

struct HttpRequest {
    std::string url;
    cue::HttpMethod method = cue::HttpMethod::get;
    std::vector<cue::HttpHeader> headers;
    std::string body;
    std::uint64_t timeout_ms = 0;
};

// What the thread reports: the summary of a response, or the failure text.
using HttpRequestResult = Result<HttpResponseSummary>;

// The name of the thread that runs an http trigger target's request:
// "http-trigger-{mapping id}", cut to what the system keeps of a thread name.
std::string http_trigger_thread_name(std::string_view mapping_id);

// Names the calling thread; Linux keeps names of up to 15 bytes only.
void name_this_thread(const std::string& name);

// Runs the request as a job that `start` puts on a new thread (named
// `thread_name` when given); the caller owns that thread and joins it.
// `start` throws (std::system_error) when it cannot start one. Exactly one
// result arrives on `result`: the request's, or, when the thread cannot
// start, "Failed to start HTTP request thread: {reason}" (also logged at
// error); the process carries on either way.
// A request whose `cancel` is requested ends at once with
// kHttpRequestCancelledText.
using ThreadStart = std::function<void(std::function<void()> job)>;
void spawn_http_request(HttpRequest request, util::Sender<HttpRequestResult> result,
                        std::optional<std::string> thread_name, const ThreadStart& start,
                        std::stop_token cancel = {});

// Owns request threads: each one it starts is joined, once it has ended,
// when a later one starts, and at the latest when this goes, which cancels
// the requests still running first. Used from one thread at a time.
class HttpRequestThreads {
public:
    HttpRequestThreads();
    ~HttpRequestThreads();
    HttpRequestThreads(const HttpRequestThreads&) = delete;
    HttpRequestThreads& operator=(const HttpRequestThreads&) = delete;

    // Runs the job on a new thread; throws std::system_error when none can
    // start. A ThreadStart for spawn_http_request.
    void start(std::function<void()> job);
    // What the requests run by these threads are to be cancelled by.
    std::stop_token cancel_token() const { return cancel_.get_token(); }

private:
    struct Owned;
    std::stop_source cancel_;
    std::vector<std::unique_ptr<Owned>> threads_;
};

}  // namespace tiberlin::outputs::http
