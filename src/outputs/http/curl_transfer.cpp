#include "outputs/http/curl_transfer.hpp"

#include <fmt/format.h>

#include "outputs/http/http_client.hpp"
#include "outputs/http/url_check.hpp"
#include "util/ascii.hpp"

namespace tiberlin::outputs::http {

namespace {

constexpr long kMaxRedirects = 10;

using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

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

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (util::equal_ignoring_ascii_case(header.name, name)) return true;
    }
    return false;
}

// The body is never read: the first body bytes end the transfer, after the
// status has been recorded.
std::size_t on_body(char*, std::size_t, std::size_t count, void* user) {
    static_cast<CurlTransfer*>(user)->body_reached = true;
    return count == 0 ? 1 : 0;  // anything but `count` aborts
}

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

Result<std::unique_ptr<CurlTransfer>> prepare_transfer(std::string_view url, HttpMethod method,
                                                       const std::vector<HttpHeader>& headers,
                                                       std::string_view body, std::uint64_t timeout_ms) {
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

    auto transfer = std::make_unique<CurlTransfer>();
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy) return fail("Failed to build HTTP client: curl_easy_init failed");
    CURL* h = transfer->easy.get();

    const bool with_body = method == HttpMethod::post || method == HttpMethod::put || method == HttpMethod::patch;
    auto lines = header_lines(headers, with_body);
    if (!lines) return fail(fmt::format("Failed to build HTTP client: {}", lines.error()));
    transfer->headers = std::move(*lines);
    transfer->target = url_input(url);
    transfer->body = std::string(body);

    CURLcode set = CURLE_OK;
    const auto option = [&set](CURLcode code) {
        if (set == CURLE_OK) set = code;
    };
    option(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer->error_text.data()));
    option(curl_easy_setopt(h, CURLOPT_URL, transfer->target.c_str()));
    option(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    // A connection of its own for every request, as with a client of its
    // own, even when transfers share a multi handle's connection cache.
    option(curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L));
    option(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
    option(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms)));
    option(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    option(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects));
    option(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    option(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    option(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
    option(curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer.get()));
    option(curl_easy_setopt(h, CURLOPT_HTTPHEADER, transfer->headers.get()));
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
            option(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size())));
            option(curl_easy_setopt(h, CURLOPT_POSTFIELDS, transfer->body.c_str()));
            if (method != HttpMethod::post) {
                option(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method == HttpMethod::put ? "PUT" : "PATCH"));
            }
            break;
    }
    if (set != CURLE_OK) return fail(build_error(set));
    return transfer;
}

Result<HttpResponseSummary> transfer_outcome(const CurlTransfer& transfer, CURLcode done) {
    if (done != CURLE_OK && !(done == CURLE_WRITE_ERROR && transfer.body_reached)) {
        const std::string reason =
            transfer.error_text[0] != '\0' ? std::string(transfer.error_text.data()) : curl_easy_strerror(done);
        return fail(fmt::format("HTTP request failed: {}", reason));
    }
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return HttpResponseSummary::from_status(static_cast<std::uint16_t>(status));
}

}  // namespace tiberlin::outputs::http
