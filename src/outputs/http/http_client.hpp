#pragma once
// Outgoing HTTP(S) requests: the checks of a request's settings and the
// blocking client. HTTP cues and http trigger targets send through the
// request service (request_service.hpp), which sets up every request the
// same way.
//
// Each request gets a client of its own (no connection is reused), the
// time-out as the whole request's limit, up to 10 redirects, the proxy
// settings of the environment (http_proxy, https_proxy, no_proxy...) and TLS
// with standard certificate checks. Only the response's status is read, never
// its body, so a large or slow body does not delay the result. Nothing here
// logs: failures are returned as texts.

#include <cstdint>
#include <stop_token>
#include <string_view>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "outputs/http/http_response.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::http {

using cue::HttpHeader;
using cue::HttpMethod;

inline constexpr std::uint64_t kMinHttpTimeoutMs = 100;
inline constexpr std::uint64_t kMaxHttpTimeoutMs = 60000;

// The first problem of a request's settings, in this order: the URL (blank,
// not an absolute URL, not http or https), the time-out (100 to 60000 ms),
// then each header (blank name, a line break in the name or the value). The
// method is not checked.
Result<void> validate_http_config(std::string_view url, HttpMethod method, const std::vector<HttpHeader>& headers,
                                  std::uint64_t timeout_ms);

// One blocking request, on the calling thread; libcurl is initialised on
// first use and stays so. The headers go out in order, as given (repeated
// names repeatedly, empty values as empty values); a header name that is not
// an HTTP token, or a value with control characters, fails the request
// before anything is sent. GET and DELETE never carry a body; POST, PUT and
// PATCH carry `body` unchanged when it is not empty (no content type is
// added), else an empty one ("Content-Length: 0"). A response with any
// status is a summary; no response is "HTTP request failed: {reason}".
// Given up at once when `cancel` is requested, with
// kHttpRequestCancelledText.
Result<HttpResponseSummary> send_http_request(std::string_view url, HttpMethod method,
                                              const std::vector<HttpHeader>& headers, std::string_view body,
                                              std::uint64_t timeout_ms, std::stop_token cancel = {});
inline constexpr std::string_view kHttpRequestCancelledText = "HTTP request failed: cancelled";

}  // namespace tiberlin::outputs::http
