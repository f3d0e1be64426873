/*
 * Lower-cases and trims UTF-8 text with ICU. Lower-casing goes through a UTF-16 copy, while
 * trimming decodes in place from both ends and returns a view. Both check the length first,
 * because it is narrowed to int32_t.
 */
#include "util/unicode.hpp"

#include <cstdint>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tiberlin::util {

// ICU indexes text with int32_t.
constexpr std::size_t kMaxIcuLength = static_cast<std::size_t>(INT32_MAX);

std::string to_lower_full(std::string_view utf8) {
    if (utf8.size() > kMaxIcuLength) throw std::length_error("text too long to lower-case");
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    // The root locale keeps the result independent of the machine's language; Turkish rules would
    // lower "I" to a dotless letter.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string_view trim_white_space(std::string_view utf8) noexcept {
    if (utf8.size() > kMaxIcuLength) return utf8;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());

    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;  // c < 0: ill-formed, kept
        // Moves only past a character known to be white space.
        begin = next;
    }
    std::int32_t end = length;
    // Stops at begin, so text that is all white space gives an empty view.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace tiberlin::util
