#include "outputs/http/http_client.hpp"

#include <fmt/format.h>

#include <mutex>
#include <string>

#include "outputs/http/curl_transfer.hpp"
#include "outputs/http/url_check.hpp"
#include "util/unicode.hpp"

namespace tiberlin::outputs::http {

namespace {

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Callers of the blocking client need no set-up of their own; the library
// stays initialised for the rest of the process.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<void> validate_http_config(std::string_view url, HttpMethod /*method*/, const std::vector<HttpHeader>& headers,
                                  std::uint64_t timeout_ms) {
    if (util::trim_white_space(url).empty()) return fail("URL cannot be empty");
    const auto scheme = absolute_url_scheme(url);
    if (!scheme) return fail("Invalid URL");
    if (*scheme != "http" && *scheme != "https") return fail("URL scheme must be http or https");
    if (timeout_ms < kMinHttpTimeoutMs) return fail("Timeout must be at least 100ms");
    if (timeout_ms > kMaxHttpTimeoutMs) return fail("Timeout must be at most 60000ms");
    for (const auto& header : headers) {
        if (util::trim_white_space(header.name).empty()) return fail("Header name cannot be empty");
        if (has_line_break(header.name)) {
            return fail(fmt::format("Header name contains invalid characters: {}", header.name));
        }
        if (has_line_break(header.value)) {
            return fail(fmt::format("Header value contains invalid characters: {}", header.value));
        }
    }
    return {};
}

Result<HttpResponseSummary> send_http_request(std::string_view url, HttpMethod method,
                                              const std::vector<HttpHeader>& headers, std::string_view body,
                                              std::uint64_t timeout_ms) {
    if (auto valid = validate_http_config(url, method, headers, timeout_ms); !valid)
        return fail(std::move(valid.error()));
    global_init();
    auto transfer = prepare_transfer(url, method, headers, body, timeout_ms);
    if (!transfer) return fail(std::move(transfer.error()));
    const CURLcode done = curl_easy_perform((*transfer)->easy.get());
    return transfer_outcome(**transfer, done);
}

}  // namespace tiberlin::outputs::http
