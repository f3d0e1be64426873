#pragma once

// Unicode text helpers over ICU, for UTF-8 text.
//
// Ill-formed UTF-8 never crashes these: to_lower_full replaces each
// ill-formed sequence with U+FFFD; trim_white_space stops at it (it is not
// white space) and keeps its bytes.

#include <string>
#include <string_view>

namespace tiberlin::util {

// Full lower-case mapping with the root locale (language-neutral): a
// character may map to several ("İ" becomes "i̇"), so the result can be
// longer than the input. Throws std::length_error beyond 2 GiB of text.
std::string to_lower_full(std::string_view utf8);

// `utf8` without the characters of the Unicode White_Space property at
// either end (tab, line breaks, space, no-break space, ideographic space...).
// The result views `utf8`. Text beyond 2 GiB is returned as it is.
std::string_view trim_white_space(std::string_view utf8) noexcept;

}  // namespace tiberlin::util
