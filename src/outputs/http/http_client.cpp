#include "outputs/http/http_client.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "outputs/http/curl_transfer.hpp"
#include "outputs/http/url_check.hpp"
#include "util/unicode.hpp"

namespace tiberlin::outputs::http {

namespace {

// The longest single wait of a cancellable request; a cancel wakes it sooner.
constexpr int kCancellableWaitMs = 1000;

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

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
                                              std::uint64_t timeout_ms, std::stop_token cancel) {
    if (auto valid = validate_http_config(url, method, headers, timeout_ms); !valid)
        return fail(std::move(valid.error()));
    global_init();
    auto transfer = prepare_transfer(url, method, headers, body, timeout_ms);
    if (!transfer) return fail(std::move(transfer.error()));
    CURL* easy = (*transfer)->easy.get();
    if (!cancel.stop_possible()) return transfer_outcome(**transfer, curl_easy_perform(easy));

    // A multi handle of its own, so that a cancel can wake its wait.
    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
        return fail("HTTP request failed: cannot set up the transfer");
    }
    CURLcode done = CURLE_OK;
    {
        const std::stop_callback wake(cancel, [m = multi.get()] { curl_multi_wakeup(m); });
        for (int running = 1;;) {
            if (cancel.stop_requested()) {
                curl_multi_remove_handle(multi.get(), easy);
                return fail(std::string(kHttpRequestCancelledText));
            }
            if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
                curl_multi_remove_handle(multi.get(), easy);
                return fail(fmt::format("HTTP request failed: {}", curl_multi_strerror(code)));
            }
            if (running == 0) break;
            // libcurl's own time-out ends the wait too.
            (void)curl_multi_poll(multi.get(), nullptr, 0, kCancellableWaitMs, nullptr);
        }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) done = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), easy);
    return transfer_outcome(**transfer, done);
}

}  // namespace tiberlin::outputs::http
