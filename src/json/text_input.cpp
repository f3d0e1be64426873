/*
 * Parses JSON by pulling tokens off one cursor, pos_. head() reads a scalar whole but only opens a
 * container; the caller then alternates has_element() or next_key() with reading a value until the
 * container is reported closed, and calls finish_document() last. Each open container has a frame
 * that says whether its first item is still to come, which decides if a comma is due. A key leaves
 * its colon pending, and the next value read takes it. Failures come back as errors with their
 * position already in the message.
 */
#include "json/text_input.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "util/utf8.hpp"

namespace tiberlin::json {

namespace {

// Takes an int so that skip_ws()'s -1 for the end of the text can be passed and is simply no
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string TextInput::position_suffix(std::size_t index) const {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t k = 0; k < index && k < src_.size(); ++k) {
        if (src_[k] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format(" at line {} column {}", line, column);
}

Error TextInput::error_here(std::string_view message) const {
    return Error{std::string(message) + position_suffix(pos_), true};
}

// Counts the next byte as if it had been consumed; at the end of the text there is none, and the
// last byte is named instead.
Error TextInput::error_peek(std::string_view message) const {
    return Error{std::string(message) + position_suffix(std::min(pos_ + 1, src_.size())), true};
}

// Adds the position once: an error built by this reader, or located at an inner level, passes
// through unchanged.
Error TextInput::locate(Error e) {
    if (!e.located) {
        e.message += position_suffix(pos_);
        e.located = true;
    }
    return e;
}

int TextInput::skip_ws() {
    while (pos_ < src_.size()) {
        const char c = src_[pos_];
        // Through unsigned char, so that bytes from 0x80 up stay positive and can't be mistaken
        // for the -1 of the end or for kClosed. The byte is not consumed.
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++pos_;
    }
    return -1;
}

// Called at the start of every value read. It does nothing for array elements and the top-level
// value, since only next_key() and enum_head() set the flag.
Read<void> TextInput::colon() {
    if (!pending_colon_) return {};
    pending_colon_ = false;
    const int c = skip_ws();
    if (c == ':') {
        ++pos_;
        return {};
    }
    if (c < 0) return std::unexpected(error_peek("EOF while parsing an object"));
    return std::unexpected(error_peek("expected `:`"));
}

// What follows the word is not looked at: of `nullx` the x stays for the next read. A wrong letter
// is consumed before it is compared, so error_here() points at it.
Read<void> TextInput::parse_ident(std::string_view word) {
    ++pos_;  // first letter, already seen
    for (std::size_t k = 1; k < word.size(); ++k) {
        if (pos_ >= src_.size()) return std::unexpected(error_here("EOF while parsing a value"));
        if (src_[pos_++] != word[k]) return std::unexpected(error_here("expected ident"));
    }
    return {};
}

// Chooses the narrowest fitting type: u64 without a sign, i64 with one, and f64 for a fraction, an
// exponent or an integer that fits neither. The caller has seen a '-' or a digit at pos_ but not
// consumed it.
Read<Head> TextInput::parse_number() {
    const std::size_t start = pos_;
    const bool negative = src_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= src_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    const char first = src_[pos_++];
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (first == '0') {
        // A leading zero must stand alone: `0` and `0.5` go on, `01` is refused.
        if (pos_ < src_.size() && is_digit(src_[pos_])) return std::unexpected(error_peek("invalid number"));
    } else if (is_digit(first)) {
        magnitude = static_cast<std::uint64_t>(first - '0');
        while (pos_ < src_.size() && is_digit(src_[pos_])) {
            const auto d = static_cast<std::uint64_t>(src_[pos_] - '0');
            // Asks whether magnitude * 10 + d would pass UINT64_MAX without computing it. With
            // magnitude 1844674407370955161, d = 5 gives a bound of the same value and fits
            // exactly; d = 6 lowers the bound by one and overflows. The remaining digits are still
            // consumed, as strtod reads the whole number again below.
            if (!overflow && (magnitude > (UINT64_MAX - d) / 10)) overflow = true;
            if (!overflow) magnitude = magnitude * 10 + d;
            ++pos_;
        }
    } else {
        return std::unexpected(error_here("invalid number"));
    }
    bool is_float = overflow;
    if (pos_ < src_.size() && src_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= src_.size()) return std::unexpected(error_peek("EOF while parsing a value"));
        if (!is_digit(src_[pos_])) return std::unexpected(error_peek("invalid number"));
        while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
        if (pos_ >= src_.size()) return std::unexpected(error_here("EOF while parsing a value"));
        // Consumes the byte before judging it, so that error_here() points at the offending byte
        // and not at the one before.
        if (!is_digit(src_[pos_++])) return std::unexpected(error_here("invalid number"));
        while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    }
    Head h;
    if (!is_float) {
        if (!negative) {
            h.type = Type::u64;
            h.u = magnitude;
            return h;
        }
        // An integer has no negative zero, so `-0` becomes an f64 to keep its sign.
        if (magnitude == 0) {
            h.type = Type::f64;
            h.f = -0.0;
            return h;
        }
        // The bound is 2^63, the magnitude of INT64_MIN. Negating while still unsigned avoids
        // signed overflow for that value: 5 becomes 2^64 - 5, which converts to -5. Anything
        // larger falls through to f64.
        if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            h.type = Type::i64;
            h.i = static_cast<std::int64_t>(0 - magnitude);
            return h;
        }
    }
    // strtod needs a terminated copy; number texts are short.
    std::string text(src_.substr(start, pos_ - start));
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    // Only values too large for a double are refused, such as 1e400. One too small, such as
    // 1e-400, is accepted as strtod rounds it.
    if (std::isinf(value)) return std::unexpected(error_here("number out of range"));
    h.type = Type::f64;
    h.f = value;
    return h;
}

// Takes exactly four digits of either case, so the result is at most 0xFFFF. `00e9` goes 0, 0, 14,
// then 14 * 16 + 9 = 233.
Read<unsigned> TextInput::parse_hex4() {
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos_ >= src_.size()) return std::unexpected(error_here("EOF while parsing a string"));
        const char c = src_[pos_++];
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::unexpected(error_here("invalid escape"));
        }
        value = value * 16 + d;
    }
    return value;
}

// The backslash is already consumed. The decoded bytes are appended to scratch_, behind the part
// of the string parse_string() has put there.
Read<void> TextInput::parse_escape() {
    if (pos_ >= src_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const char c = src_[pos_++];
    // The escapes of one character, and what each stands for.
    static constexpr std::string_view kEscapes = "\"\\/bfnrt";
    // Matched to kEscapes by index, so both must keep the same order and length: 'n' is at 5 in
    // the first, the newline at 5 here.
    static constexpr std::string_view kEscaped = "\"\\/\b\f\n\r\t";
    if (const std::size_t at = kEscapes.find(c); at != std::string_view::npos) {
        scratch_.push_back(kEscaped[at]);
        return {};
    }
    if (c != 'u') return std::unexpected(error_here("invalid escape"));
    auto first = parse_hex4();
    if (!first) return std::unexpected(first.error());
    unsigned code = *first;
    if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (pos_ >= src_.size()) return std::unexpected(error_here("EOF while parsing a string"));
        if (src_[pos_++] != '\\') return std::unexpected(error_here("unexpected end of hex escape"));
        if (pos_ >= src_.size()) return std::unexpected(error_here("EOF while parsing a string"));
        if (src_[pos_++] != 'u') return std::unexpected(error_here("unexpected end of hex escape"));
        auto second = parse_hex4();
        if (!second) return std::unexpected(second.error());
        if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
    }
    util::append_utf8(scratch_, code);
    return {};
}

// Use or copy the result before the next string or key is read: each call clears scratch_, which
// an earlier result with escapes still points into.
Read<std::string_view> TextInput::parse_string() {
    // The opening quote is consumed. Unescaped strings are returned as views
    // into the source; escapes go through the scratch buffer.
    std::size_t start = pos_;
    bool escaped = false;
    scratch_.clear();
    while (true) {
        bool high = false;
        while (pos_ < src_.size()) {
            const auto c = static_cast<unsigned char>(src_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            // Plain ASCII runs skip the UTF-8 check. Checking run by run misses nothing: a run
            // ends only at an ASCII byte or the end of the text, so a sequence cut short there is
            // already invalid within its run.
            high |= c >= 0x80;
            ++pos_;
        }
        if (high) {
            const std::size_t bad = util::first_invalid_utf8(src_.substr(start, pos_ - start));
            if (bad != std::string_view::npos) {
                // Puts the cursor just past the bad byte, which is where error_here() expects it
                // in order to name that byte.
                pos_ = start + bad + 1;
                return std::unexpected(error_here("invalid unicode code point"));
            }
        }
        if (pos_ >= src_.size()) return std::unexpected(error_here("EOF while parsing a string"));
        const char c = src_[pos_];
        if (c == '"') {
            std::string_view segment = src_.substr(start, pos_ - start);
            ++pos_;
            if (!escaped) return segment;
            scratch_.append(segment);
            return std::string_view(scratch_);
        }
        if (c == '\\') {
            // Saves the plain run before the escape; parse_escape() then appends the decoded
            // character, and the next run starts after it.
            scratch_.append(src_.substr(start, pos_ - start));
            ++pos_;
            if (auto r = parse_escape(); !r) return std::unexpected(r.error());
            escaped = true;
            start = pos_;
            continue;
        }
        ++pos_;
        return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
}

// The count starts at 128 and is lowered before the test, so the 127th nested container leaves 1
// and is opened, while the 128th reaches 0 and is refused. This also bounds the recursion of
// skip_value() and capture().
Read<void> TextInput::enter(bool object) {
    if (--depth_left_ == 0) return std::unexpected(error_peek("recursion limit exceeded"));
    ++pos_;
    frames_.push_back(Frame{object, true});
    return {};
}

// Undoes one enter(). The caller has already seen the closing byte at pos_, and references to the
// innermost frame end here.
void TextInput::leave() {
    ++pos_;
    ++depth_left_;
    frames_.pop_back();
}

// After an array or object head only the opening bracket is consumed, and its frame is on frames_
// for has_element() or next_key() to work on.
Read<Head> TextInput::head() {
    if (auto r = colon(); !r) return std::unexpected(r.error());
    const int c = skip_ws();
    Head h;
    switch (c) {
        case -1:
            return std::unexpected(error_peek("EOF while parsing a value"));
        case 'n':
            if (auto r = parse_ident("null"); !r) return std::unexpected(r.error());
            h.type = Type::null;
            return h;
        case 't':
        case 'f':
            if (auto r = parse_ident(c == 't' ? "true" : "false"); !r) return std::unexpected(r.error());
            h.type = Type::boolean;
            h.b = c == 't';
            return h;
        case '"': {
            ++pos_;
            auto s = parse_string();
            if (!s) return std::unexpected(s.error());
            h.type = Type::string;
            h.s = *s;
            return h;
        }
        case '[':
        case '{':
            if (auto r = enter(c == '{'); !r) return std::unexpected(r.error());
            h.type = c == '{' ? Type::object : Type::array;
            return h;
        default:
            if (c == '-' || is_digit(c)) return parse_number();
            return std::unexpected(error_peek("expected value"));
    }
}

// On false only whitespace and a pending colon are gone, so the same value can still be read with
// head(). An 'n' commits to null: anything else starting with it is an error.
Read<bool> TextInput::take_null() {
    if (auto r = colon(); !r) return std::unexpected(r.error());
    if (skip_ws() != 'n') return false;
    if (auto r = parse_ident("null"); !r) return std::unexpected(r.error());
    return true;
}

Read<int> TextInput::next_in(char close, std::string_view expected, std::string_view eof) {
    Frame& frame = frames_.back();
    int c = skip_ws();
    // Tested before the comma, so it covers both an empty container and the end after the last
    // item.
    if (c == close) {
        leave();
        return kClosed;
    }
    if (c == ',' && !frame.first) {
        ++pos_;
        c = skip_ws();
    } else if (c >= 0) {
        // Without a comma only the first item may start. In `[,1]` the comma is taken for the
        // start of that item and handed back, for the value read to refuse.
        if (!frame.first) return std::unexpected(error_peek(expected));
        frame.first = false;
    } else {
        return std::unexpected(error_peek(eof));
    }
    // Reached with the closing byte only after a comma, as in `[1,]`.
    if (c == close) return std::unexpected(error_peek("trailing comma"));
    if (c < 0) return std::unexpected(error_peek("EOF while parsing a value"));
    return c;
}

Read<bool> TextInput::has_element() {
    auto c = next_in(']', "expected `,` or `]`", "EOF while parsing a list");
    if (!c) return std::unexpected(c.error());
    return *c != kClosed;
}

// For a caller that has read the elements it wants and expects no more: only `]` may follow. The
// count passed in isn't needed, as the cursor already stands after the last element.
Read<void> TextInput::finish_array(std::size_t) {
    const int c = skip_ws();
    if (c == ']') {
        leave();
        return {};
    }
    if (c == ',') {
        ++pos_;
        if (skip_ws() == ']') return std::unexpected(error_peek("trailing comma"));
        return std::unexpected(error_peek("trailing characters"));
    }
    if (c < 0) return std::unexpected(error_peek("EOF while parsing a list"));
    return std::unexpected(error_peek("trailing characters"));
}

Read<std::optional<std::string_view>> TextInput::next_key() {
    auto c = next_in('}', "expected `,` or `}`", "EOF while parsing an object");
    if (!c) return std::unexpected(c.error());
    // An empty optional means the object has closed; the key "" comes back as an optional holding
    // an empty view.
    if (*c == kClosed) return std::optional<std::string_view>();
    if (*c != '"') return std::unexpected(error_peek("key must be a string"));
    ++pos_;
    auto key = parse_string();
    if (!key) return std::unexpected(key.error());
    pending_colon_ = true;
    return std::optional<std::string_view>(*key);
}

// Scalars are done once head() returns, so only containers need a walk. What is skipped is parsed
// in full, and malformed text inside it still fails.
Read<void> TextInput::skip_value() {
    auto h = head();
    if (!h) return std::unexpected(h.error());
    if (h->type == Type::array) {
        while (true) {
            auto more = has_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (auto r = skip_value(); !r) return r;
        }
    } else if (h->type == Type::object) {
        while (true) {
            auto key = next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            if (auto r = skip_value(); !r) return r;
        }
    }
    return {};
}

Read<Content> TextInput::capture() {
    auto h = head();
    if (!h) return std::unexpected(h.error());
    Content out;
    switch (h->type) {
        case Type::null:
            // Nothing to set: a default-built Content stands for null.
            break;
        case Type::boolean:
            out.data = h->b;
            break;
        case Type::u64:
            out.data = h->u;
            break;
        case Type::i64:
            out.data = h->i;
            break;
        case Type::f64:
            out.data = h->f;
            break;
        case Type::string:
            // Copied, because the view points into the source or into scratch_, which the next
            // string overwrites.
            out.data = std::string(h->s);
            break;
        case Type::array: {
            Content::Array items;
            while (true) {
                auto more = has_element();
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto item = capture();
                if (!item) return item;
                items.push_back(std::move(*item));
            }
            out.data = std::move(items);
            break;
        }
        case Type::object: {
            Content::Object members;
            while (true) {
                auto key = next_key();
                if (!key) return std::unexpected(key.error());
                if (!*key) break;
                // The name must be copied before capture() runs, since strings inside the value
                // reuse scratch_. Members are appended as read, with no check for a repeated name.
                std::string name(**key);
                auto item = capture();
                if (!item) return item;
                members.emplace_back(std::move(name), std::move(*item));
            }
            out.data = std::move(members);
            break;
        }
    }
    return out;
}

// Accepts a bare string, `"name"`, or an object whose first key is the name, `{"name": ...}`. The
// flag returned is true for the second form: the object is then open, and its value is still to be
// read, colon included.
Read<EnumHead> TextInput::enum_head() {
    if (auto r = colon(); !r) return std::unexpected(r.error());
    const int c = skip_ws();
    if (c == '"') {
        ++pos_;
        auto s = parse_string();
        if (!s) return std::unexpected(s.error());
        return EnumHead{*s, false};
    }
    if (c == '{') {
        if (auto r = enter(true); !r) return std::unexpected(r.error());
        // The first key is read here and not through next_in(), so the frame must be told.
        // Otherwise a second member would be accepted without a comma before it.
        frames_.back().first = false;
        if (skip_ws() != '"') return std::unexpected(error_peek("expected value"));
        ++pos_;
        auto s = parse_string();
        if (!s) return std::unexpected(s.error());
        pending_colon_ = true;
        return EnumHead{*s, true};
    }
    if (c < 0) return std::unexpected(error_peek("EOF while parsing a value"));
    return std::unexpected(error_peek("expected value"));
}

// Finishes the object form for a variant without data: the value must be null and `}` must follow,
// so a second member is refused. head() takes the colon left pending by enum_head().
Read<void> TextInput::enum_unit_end() {
    auto h = head();
    if (!h) return std::unexpected(h.error());
    if (h->type != Type::null) return std::unexpected(locate(invalid_type(h->unexpected(), "unit")));
    const int c = skip_ws();
    if (c == '}') {
        leave();
        return {};
    }
    if (c < 0) return std::unexpected(error_here("EOF while parsing an object"));
    return std::unexpected(error_here("expected value"));
}

Read<void> TextInput::finish_document() {
    // skip_ws() gives -1 only at the end of the text, so any byte left over, even a zero byte,
    // counts as trailing.
    if (skip_ws() >= 0) return std::unexpected(error_peek("trailing characters"));
    return {};
}

}  // namespace tiberlin::json
