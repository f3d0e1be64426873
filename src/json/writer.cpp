#include "json/writer.hpp"

#include <cstdint>
#include <cstring>

#include "json/number_text.hpp"
#include "util/utf8.hpp"

namespace tiberlin::json {

namespace {

// Whether any of the eight bytes of `word` needs a look of its own: a
// control character, '"', '\\' or a byte of a multi-byte sequence. Texts are
// mostly plain, so they are passed over eight bytes at a time.
bool word_needs_look(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // A byte below 0x20, where no byte is 0x80 or above (those are caught apart).
    const std::uint64_t control = (word - ones * 0x20) & ~word & highs;
    return ((word & highs) | control | has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\'))) != 0;
}

// How many bytes from the start of `text` are surely written as they are:
// all of them, or a count at or before the first byte that needs a look.
std::size_t plain_prefix(std::string_view text) {
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word_needs_look(word)) return i;
    }
    if (i == text.size()) return i;
    // The last few bytes as one word, padded with spaces (which need none).
    std::uint64_t word = 0x2020202020202020ull;
    std::memcpy(&word, text.data() + i, text.size() - i);
    return word_needs_look(word) ? i : text.size();
}

}  // namespace

void write_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    if (plain_prefix(text) == text.size()) {
        // Mostly so (names, ids, spellings): the quotes and the text go in
        // at once, not a call into the string for each.
        // The size is passed on rather than taken from the call: this
        // standard library hands the operation the capacity when it grows.
        const std::size_t at = out.size();
        const std::size_t size = at + text.size() + 2;
        out.resize_and_overwrite(size, [&](char* data, std::size_t) {
            data[at] = '"';
            if (!text.empty()) std::memcpy(data + at + 1, text.data(), text.size());
            data[size - 1] = '"';
            return size;
        });
        return;
    }
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        i += plain_prefix(text.substr(i));
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // The last guard: whatever text reaches the writer, the output
            // is UTF-8. Each ill-formed sequence is written as U+FFFD.
            const util::Utf8Sequence sequence = util::utf8_sequence_at(text, i);
            if (!sequence.valid) {
                out.append(text.data() + start, i - start);
                out.append("\xEF\xBF\xBD");
                start = i + sequence.length;
            }
            i += sequence.length - 1;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
        // The characters escaped by one letter, and their letters.
        static constexpr std::string_view kShort = "\"\\\n\r\t\b\f";
        static constexpr std::string_view kLetters = "\"\\nrtbf";
        if (const std::size_t at = kShort.find(static_cast<char>(c)); at != std::string_view::npos) {
            out.push_back('\\');
            out.push_back(kLetters[at]);
        } else {
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.data() + start, text.size() - start);
    out.push_back('"');
}

void TextWriter::newline_indent() {
    out_.push_back('\n');
    out_.append(has_items_.size() * 2, ' ');
}

void TextWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
    if (pretty_) newline_indent();
}

void TextWriter::null() {
    before_value();
    out_.append("null");
}

void TextWriter::boolean(bool v) {
    before_value();
    out_.append(v ? "true" : "false");
}

void TextWriter::u64(std::uint64_t v) {
    before_value();
    append_u64(out_, v);
}

void TextWriter::i64(std::int64_t v) {
    before_value();
    append_i64(out_, v);
}

void TextWriter::f64(double v) {
    before_value();
    append_f64(out_, v);
}

void TextWriter::f32(float v) {
    before_value();
    append_f32(out_, v);
}

void TextWriter::string(std::string_view v) {
    before_value();
    write_escaped(out_, v);
}

void TextWriter::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    has_items_.push_back(false);
}

void TextWriter::close(char bracket) {
    const bool had = has_items_.back();
    has_items_.pop_back();
    if (had && pretty_) newline_indent();
    out_.push_back(bracket);
}

void TextWriter::begin_array() { open('['); }
void TextWriter::end_array() { close(']'); }
void TextWriter::begin_object() { open('{'); }
void TextWriter::end_object() { close('}'); }

void TextWriter::key(std::string_view k) {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
    if (pretty_) newline_indent();
    write_escaped(out_, k);
    out_.append(pretty_ ? ": " : ":");
    after_key_ = true;
}

Value& ValueWriter::put(Value v) {
    if (stack_.empty()) {
        root_ = std::move(v);
        return root_;
    }
    Value& top = *stack_.back();
    if (auto* arr = top.as_array()) {
        arr->push_back(std::move(v));
        return arr->back();
    }
    auto& slot = (*top.as_object())[pending_key_];
    slot = std::move(v);
    return slot;
}

void ValueWriter::begin_array() { stack_.push_back(&put(Value::array())); }
void ValueWriter::end_array() { stack_.pop_back(); }
void ValueWriter::begin_object() { stack_.push_back(&put(Value::object())); }
void ValueWriter::end_object() { stack_.pop_back(); }

namespace {

// One writer for both trees: they hold the same alternatives.
template <class Node>
void write_tree(Writer& w, const Node& node) {
    const auto& data = data_of(node);
    switch (node.type()) {
        case Type::null:
            w.null();
            break;
        case Type::boolean:
            w.boolean(std::get<bool>(data));
            break;
        case Type::u64:
            w.u64(std::get<std::uint64_t>(data));
            break;
        case Type::i64:
            w.i64(std::get<std::int64_t>(data));
            break;
        case Type::f64:
            w.f64(std::get<double>(data));
            break;
        case Type::string:
            w.string(std::get<std::string>(data));
            break;
        case Type::array:
            w.begin_array();
            for (const Node& item : std::get<typename Node::Array>(data)) write_tree(w, item);
            w.end_array();
            break;
        case Type::object:
            w.begin_object();
            for (const auto& [k, item] : std::get<typename Node::Object>(data)) {
                w.key(k);
                write_tree(w, item);
            }
            w.end_object();
            break;
    }
}

}  // namespace

void write_value(Writer& w, const Value& value) { write_tree(w, value); }
void write_value(Writer& w, const Content& content) { write_tree(w, content); }

std::string dump(const Value& value) {
    TextWriter w(false);
    write_value(w, value);
    return w.take();
}

bool Value::number(double& out) const {
    switch (type()) {
        case Type::u64:
            out = static_cast<double>(*as_u64());
            return true;
        case Type::i64:
            out = static_cast<double>(*as_i64());
            return true;
        case Type::f64:
            out = *as_f64();
            return true;
        default:
            return false;
    }
}

const Value* Value::find(std::string_view key) const {
    const auto* obj = as_object();
    if (!obj) return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
    if (is_null()) data_ = Object{};
    auto* obj = as_object();
    auto it = obj->find(key);
    if (it == obj->end()) it = obj->emplace(std::string(key), Value()).first;
    return it->second;
}

}  // namespace tiberlin::json
