#pragma once
// One outgoing request set up on a libcurl easy handle, ready to be performed
// on its own (curl_easy_perform) or inside a multi handle, and the reading of
// its outcome. Shared by the blocking client and the request service; only
// their sources include this header (it brings in curl.h).

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "outputs/http/http_response.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::http {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Everything the handle points into lives here, so the transfer owns its
// data for as long as libcurl may read it. Not movable once set up.
struct CurlTransfer {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    std::string target;
    std::string body;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    bool body_reached = false;  // the first body bytes ended the transfer

    CurlTransfer() = default;
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;
};

// Checks the request as send_http_request documents and sets up its handle,
// with `timeout_ms` as the whole transfer's limit. libcurl must have been
// initialised (curl_global_init).
Result<std::unique_ptr<CurlTransfer>> prepare_transfer(std::string_view url, cue::HttpMethod method,
                                                       const std::vector<cue::HttpHeader>& headers,
                                                       std::string_view body, std::uint64_t timeout_ms);

// What a performed transfer produced, given libcurl's result code: the
// response's summary, or "HTTP request failed: {reason}".
Result<HttpResponseSummary> transfer_outcome(const CurlTransfer& transfer, CURLcode done);

}  // namespace tiberlin::outputs::http
