#include "outputs/http/http_response.hpp"

#include <fmt/format.h>

namespace tiberlin::outputs::http {

HttpResponseSummary HttpResponseSummary::from_status(std::uint16_t status) {
    const bool success = status >= 200 && status <= 299;
    return HttpResponseSummary{status, success, fmt::format("HTTP {} {}", status, success ? "OK" : "error")};
}

}  // namespace tiberlin::outputs::http

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::http::HttpResponseSummary)
