#pragma once
// Whether a request a browser sent for a web page comes from the listener's
// own host. A browser names the page's site in the Origin header of every
// request a script makes to another site ("null" for a page without one),
// and lets a page send simple requests to any address, loopback included;
// controllers, curl and show-control tools send no Origin at all.

#include <string_view>

namespace tiberlin::util {

// True when the host of `origin` ("scheme://host[:port]") is the listener's
// own: `local_address`, the address the connection arrived at (an IPv4 or
// IPv6 literal, an IPv4-mapped one counting as IPv4), "localhost" when that
// address is a loopback one, or `configured_host` when it names a host (not
// a wildcard address). Hosts compare without case; "null" and text that is
// no origin are never the listener's own.
bool origin_is_own_host(std::string_view origin, std::string_view local_address,
                        std::string_view configured_host = {});

}  // namespace tiberlin::util
