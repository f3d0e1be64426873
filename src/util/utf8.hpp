#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tiberlin::util {

// Index of the first byte that does not belong to well-formed UTF-8 (no
// overlongs, no surrogates, nothing above U+10FFFF), or npos.
std::size_t first_invalid_utf8(std::string_view text);

// The sequence at `text[at]` (`at` < size): its length and whether it is a
// well-formed character. An ill-formed one is its longest prefix that could
// have begun a character (at least one byte), so that each ill-formed
// sequence counts once, as Unicode's "maximal subpart" practice has it.
struct Utf8Sequence {
    std::size_t length = 1;
    bool valid = false;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Text from outside the engine (network input, device and port names, file
// names) made valid UTF-8: each ill-formed sequence becomes one U+FFFD and
// well-formed text is kept byte for byte. Every such text passes through
// here where it enters the engine, so identities, matching and every reply
// see the same converted text.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tiberlin::util
