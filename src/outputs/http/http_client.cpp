#include "outputs/http/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "outputs/http/url_check.hpp"
#include "util/unicode.hpp"

namespace tiberlin::outputs::http {

namespace {

constexpr long kMaxRedirects = 10;

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// RFC 9110 token characters: what a header name may hold.
bool is_token(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Visible characters, spaces and tabs; bytes from 0x80 pass as opaque text.
bool is_field_value(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (iequals(header.name, name)) return true;
    }
    return false;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The body is never read: the first body bytes end the transfer, after the
// status has been recorded.
struct BodyStop {
    bool reached = false;
    static std::size_t on_body(char*, std::size_t, std::size_t count, void* user) {
        static_cast<BodyStop*>(user)->reached = true;
        return count == 0 ? 1 : 0;  // anything but `count` aborts
    }
};

Result<void> append_header(HeaderList& list, std::string line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return fail("out of memory for request headers");
    (void)list.release();
    list.reset(grown);
    return {};
}

// The request's header lines. curl's own Content-Type (form encoding, for a
// body) and Expect (a wait for "100 Continue" on larger bodies) are removed
// unless the caller sets them.
Result<HeaderList> header_lines(const std::vector<HttpHeader>& headers, bool with_body) {
    HeaderList list;
    for (const auto& header : headers) {
        // "Name;" is curl's form for a header with an empty value; "Name:"
        // would remove the header instead.
        std::string line =
            header.value.empty() ? fmt::format("{};", header.name) : fmt::format("{}: {}", header.name, header.value);
        if (auto r = append_header(list, std::move(line)); !r) return fail(std::move(r.error()));
    }
    if (with_body && !has_header(headers, "Content-Type")) {
        if (auto r = append_header(list, "Content-Type:"); !r) return fail(std::move(r.error()));
    }
    if (with_body && !has_header(headers, "Expect")) {
        if (auto r = append_header(list, "Expect:"); !r) return fail(std::move(r.error()));
    }
    return list;
}

std::string build_error(CURLcode code) {
    return fmt::format("Failed to build HTTP client: {}", curl_easy_strerror(code));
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

    // What the client refuses in a header: checked before anything is sent,
    // so that a name holding ':' can never smuggle in a header of its own.
    for (const auto& header : headers) {
        if (!is_token(header.name)) {
            return fail(fmt::format("HTTP request failed: invalid HTTP header name '{}'", header.name));
        }
        if (!is_field_value(header.value)) {
            return fail(fmt::format("HTTP request failed: invalid HTTP header value for '{}'", header.name));
        }
    }

    global_init();
    Easy easy(curl_easy_init());
    if (!easy) return fail("Failed to build HTTP client: curl_easy_init failed");
    CURL* h = easy.get();

    const bool with_body = method == HttpMethod::post || method == HttpMethod::put || method == HttpMethod::patch;
    auto lines = header_lines(headers, with_body);
    if (!lines) return fail(fmt::format("Failed to build HTTP client: {}", lines.error()));

    const std::string target = url_input(url);
    std::array<char, CURL_ERROR_SIZE> error_text{};
    BodyStop body_stop;
    CURLcode set = CURLE_OK;
    const auto option = [&set](CURLcode code) {
        if (set == CURLE_OK) set = code;
    };
    option(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data()));
    option(curl_easy_setopt(h, CURLOPT_URL, target.c_str()));
    option(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    option(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms)));
    option(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    option(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects));
    option(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    option(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    option(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &BodyStop::on_body));
    option(curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_stop));
    option(curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines->get()));
    switch (method) {
        case HttpMethod::get:
            option(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
            break;
        case HttpMethod::delete_:
            option(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE"));
            break;
        case HttpMethod::post:
        case HttpMethod::put:
        case HttpMethod::patch:
            // An empty body goes out as "Content-Length: 0", as a POST
            // without content should.
            option(curl_easy_setopt(h, CURLOPT_POST, 1L));
            option(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
            option(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data()));
            if (method != HttpMethod::post) {
                option(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method == HttpMethod::put ? "PUT" : "PATCH"));
            }
            break;
    }
    if (set != CURLE_OK) return fail(build_error(set));

    const CURLcode done = curl_easy_perform(h);
    if (done != CURLE_OK && !(done == CURLE_WRITE_ERROR && body_stop.reached)) {
        const std::string reason = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(done);
        return fail(fmt::format("HTTP request failed: {}", reason));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponseSummary::from_status(static_cast<std::uint16_t>(status));
}

}  // namespace tiberlin::outputs::http
