/*
 * Checks, encodes and repairs UTF-8. One routine judges a single sequence from its lead byte; the
 * scan steps through the text by the lengths it returns, and the repair alternates between copying
 * what the scan accepted and replacing what it stopped at.
 */
#include "util/utf8.hpp"

namespace tiberlin::util {

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80;  // bounds of the second byte
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; like stray
    // continuation bytes, they count as one ill-formed byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by less than A0 would be an overlong; ED followed by more than 9F would be a
        // surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size()) return {k, false};
        const unsigned char b = byte(at + k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {k, false};
    }
    return {length, true};
}

std::size_t first_invalid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Sequence sequence = utf8_sequence_at(text, i);
        if (!sequence.valid) return i;
        i += sequence.length;
    }
    return std::string_view::npos;
}

// U+20AC takes the three-byte branch: its top 4, middle 6 and low 6 bits give E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    std::size_t bad = first_invalid_utf8(bytes);
    while (bad != std::string_view::npos) {
        text.append(bytes.substr(0, bad));
        text.append("\xEF\xBF\xBD");
        // The length is at least one, so the loop ends. In 61 E2 82 7A the fault is at 1 with
        // length 2, so three bytes go and 7A is scanned next.
        bytes.remove_prefix(bad + utf8_sequence_at(bytes, bad).length);
        bad = first_invalid_utf8(bytes);
    }
    text.append(bytes);
    return text;
}

}  // namespace tiberlin::util
