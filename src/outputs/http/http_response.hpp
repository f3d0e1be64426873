#pragma once
// What an outgoing HTTP request produced when a server answered, whatever the
// status: the status code, whether it is a 2xx, and a one-line message.

#include <cstdint>
#include <string>

#include "json/json.hpp"

namespace tiberlin::outputs::http {

struct HttpResponseSummary {
    std::uint16_t status = 0;
    bool success = false;
    std::string message;  // "HTTP 204 OK" or "HTTP 404 error"

    static HttpResponseSummary from_status(std::uint16_t status);

    bool operator==(const HttpResponseSummary&) const = default;
};

}  // namespace tiberlin::outputs::http

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(outputs::http::HttpResponseSummary, "HttpResponseSummary",
                       member("status", &T::status),
                       member("success", &T::success),
                       member("message", &T::message));

}  // namespace tiberlin::json

// Compiled once, in http_response.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::outputs::http::HttpResponseSummary)
