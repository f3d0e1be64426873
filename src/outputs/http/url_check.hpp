#pragma once
// Whether a text is an absolute URL, by the rules browsers use (the WHATWG
// URL standard): leading and trailing controls and spaces are ignored, tabs
// and line breaks anywhere are dropped, the scheme is case-insensitive, and
// the special schemes (http, https, ws, wss, ftp) need a valid host (IPv4 in
// any of its numeric forms, a bracketed IPv6 address, or a domain that passes
// IDNA) and a port of at most 65535.

#include <optional>
#include <string>
#include <string_view>

namespace tiberlin::outputs::http {

// The scheme in lower case, or none when the text is not an absolute URL.
std::optional<std::string> absolute_url_scheme(std::string_view url);

// The text as the URL parser reads it: outer controls and spaces trimmed,
// tabs and line breaks removed.
std::string url_input(std::string_view url);

}  // namespace tiberlin::outputs::http
