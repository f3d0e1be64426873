/*
 * Decides whether an Origin text names the listener's own host. The host is cut out of the text
 * and lower-cased, then compared as plain text with the local address, "localhost" and the
 * configured host, in that order; no name is looked up.
 */
#include "util/request_origin.hpp"

#include "util/ascii.hpp"

namespace tiberlin::util {

namespace {

// The host of "scheme://host[:port][/...]", IPv6 without its brackets and a
// name without a trailing dot; empty when there is none.
std::string_view origin_host(std::string_view origin) {
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    std::string_view rest = origin.substr(scheme_end + 3);
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        return close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
    }
    // Credentials never appear in an origin; text with them is not one.
    if (rest.find('@') != std::string_view::npos) return {};
    std::string_view host = rest.substr(0, rest.find_first_of(":/?#"));
    if (host.ends_with('.')) host.remove_suffix(1);
    return host;
}

std::string_view without_v4_mapping(std::string_view address) {
    constexpr std::string_view kMapped = "::ffff:";
    if (address.size() > kMapped.size() && ascii_lowered(address.substr(0, kMapped.size())) == kMapped &&
        address.find('.') != std::string_view::npos) {
        address.remove_prefix(kMapped.size());
    }
    return address;
}

bool is_loopback(std::string_view address) { return address.starts_with("127.") || address == "::1"; }

bool is_wildcard(std::string_view host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

}  // namespace

bool origin_is_own_host(std::string_view origin, std::string_view local_address, std::string_view configured_host) {
    const std::string host = ascii_lowered(origin_host(origin));
    // "null" has no "://" and ends here; an empty host must not go on to match an empty local
    // address.
    if (host.empty()) return false;
    const std::string_view local = without_v4_mapping(local_address);
    if (host == ascii_lowered(local)) return true;
    if (is_loopback(local) && host == "localhost") return true;
    // origin_host drops IPv6 brackets, so they go here too. This precedes the wildcard test, which
    // then catches "[::]" as "::".
    if (configured_host.starts_with('[') && configured_host.ends_with(']') && configured_host.size() > 2) {
        configured_host = configured_host.substr(1, configured_host.size() - 2);
    }
    return !is_wildcard(configured_host) && host == ascii_lowered(configured_host);
}

}  // namespace tiberlin::util
