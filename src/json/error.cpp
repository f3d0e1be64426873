/*
 * Builds the wording of JSON decoding errors. Unexpected::render turns the value that was found
 * into text, and invalid_type and invalid_value set that text before what was expected, while the
 * other builders work from names, lengths or spellings. String values pass through debug_quoted,
 * so quotes and control characters inside them appear as escapes.
 */
#include "json/error.hpp"

#include <fmt/format.h>

#include "json/number_text.hpp"
#include "util/utf8.hpp"

namespace tiberlin::json {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Decode one UTF-8 sequence; a broken byte is shown as an escape.
        char32_t c = byte;
        std::size_t len = 1;
        if (byte >= 0x80) {
            // Zero marks a continuation byte with no lead byte before it. That byte, or a lead
            // byte whose sequence would run past the end, is escaped alone and decoding resumes at
            // the next byte.
            len = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
            if (len == 0 || i + len > text.size()) {
                out += fmt::format("\\x{:02x}", byte);
                ++i;
                continue;
            }
            // The mask keeps the lead byte's payload bits. For C3 A9, len is 2 and the mask 0x1F,
            // which leaves 3; the loop then gives (3 << 6) | 0x29 = 0xE9.
            c = byte & (0xFF >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += len;
        // The characters shown by an escape of one letter, and their letters.
        static constexpr std::u32string_view kShort{U"\"\\\n\r\t\0", 6};
        // Matched to kShort by position, so both must change together. The explicit length of 6
        // there keeps the final NUL in the view.
        static constexpr std::string_view kLetters = "\"\\nrt0";
        if (const std::size_t at = kShort.find(c); at != std::u32string_view::npos) {
            out += '\\';
            out += kLetters[at];
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            util::append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string Unexpected::render() const {
    switch (kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return fmt::format("boolean `{}`", b);
        case Kind::unsigned_int:
            return fmt::format("integer `{}`", u);
        case Kind::signed_int:
            return fmt::format("integer `{}`", i);
        case Kind::floating:
            return fmt::format("floating point `{}`", float_for_message(f));
        case Kind::string:
            return "string " + debug_quoted(s);
        case Kind::sequence:
            return "sequence";
        case Kind::map:
            return "map";
        case Kind::unit:
            return "unit value";
    }
    return "value";
}

Error invalid_type(const Unexpected& found, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", found.render(), expected)};
}

Error invalid_value(const Unexpected& found, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", found.render(), expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error{fmt::format("invalid length {}, expected {}", length, expected)};
}

Error missing_field(std::string_view name) { return Error{fmt::format("missing field `{}`", name)}; }

Error duplicate_field(std::string_view name) { return Error{fmt::format("duplicate field `{}`", name)}; }

// Spellings are listed in the order given, and `spellings` must hold at least `count` entries. Two
// read "`a` or `b`", three read "one of `a`, `b`, `c`".
Error unknown_variant(std::string_view given, const std::string_view* spellings, std::size_t count) {
    if (count == 0) return Error{fmt::format("unknown variant `{}`, there are no variants", given)};
    std::string list;
    if (count == 1) {
        list = fmt::format("`{}`", spellings[0]);
    } else if (count == 2) {
        list = fmt::format("`{}` or `{}`", spellings[0], spellings[1]);
    } else {
        list = "one of ";
        for (std::size_t k = 0; k < count; ++k) {
            if (k) list += ", ";
            list += fmt::format("`{}`", spellings[k]);
        }
    }
    return Error{fmt::format("unknown variant `{}`, expected {}", given, list)};
}

// For example, "struct", "HttpHeader" and 2 give "struct HttpHeader with 2 elements"; only a count
// of 1 drops the "s".
std::string struct_expectation(std::string_view prefix, std::string_view name, std::size_t members) {
    return fmt::format("{} {} with {} element{}", prefix, name, members, members == 1 ? "" : "s");
}

}  // namespace tiberlin::json
