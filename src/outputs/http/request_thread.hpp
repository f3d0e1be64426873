#pragma once
// One HTTP request run away from the engine lock: a short-lived thread that
// performs the request and offers its result once on a channel, which the
// engine's periodic tick polls. Nobody joins the thread and nothing cancels
// the request; a result whose receiver is gone is dropped silently.

#include <cstdint>
#include <functional>
#include <optional>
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
    bool operator==(const HttpRequest&) const = default;
};

// What the thread reports: the summary of a response, or the failure text.
using HttpRequestResult = Result<HttpResponseSummary>;

// The name of the thread that runs an http trigger target's request:
// "http-trigger-{mapping id}", cut to what the system keeps of a thread name.
std::string http_trigger_thread_name(std::string_view mapping_id);

// Starts the thread (named `thread_name` when given; cue requests have no
// name). Exactly one result arrives on `result`: the request's, or, when the
// thread cannot start, "Failed to start HTTP request thread: {reason}" (also
// logged at error); the process carries on either way.
void spawn_http_request(HttpRequest request, util::Sender<HttpRequestResult> result,
                        std::optional<std::string> thread_name = std::nullopt);

// As above with the thread start supplied by the caller; `start` runs the job
// on a new thread or throws std::system_error. For tests of the start
// failure.
using ThreadStart = std::function<void(std::function<void()> job)>;
void spawn_http_request(HttpRequest request, util::Sender<HttpRequestResult> result,
                        std::optional<std::string> thread_name, const ThreadStart& start);

}  // namespace tiberlin::outputs::http
