#pragma once

#include <string>
#include <string_view>

namespace tiberlin::json {

// Index of the first byte that does not belong to well-formed UTF-8 (no
// overlongs, no surrogates, nothing above U+10FFFF), or npos.
std::size_t first_invalid_utf8(std::string_view text);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tiberlin::json
