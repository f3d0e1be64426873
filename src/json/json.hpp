#pragma once
// Entry points of the record codec: read a record from JSON text, a parsed
// value or buffered content; write it as pretty text or as a value.

#include <string>
#include <string_view>

#include "json/describe.hpp"
#include "json/text_input.hpp"
#include "json/tree_input.hpp"
#include "util/result.hpp"

namespace tiberlin::json {

// A whole JSON document as T; nothing but whitespace may follow it.
template <class T>
Result<T> from_text(std::string_view text) {
    TextInput in(text);
    auto r = read<T>(in);
    if (!r) return fail(std::move(r.error().message));
    if (auto end = in.finish_document(); !end) return fail(std::move(end.error().message));
    return std::move(*r);
}

template <class T>
Result<T> from_value(const Value& value) {
    ValueInput in(value);
    auto r = read<T>(in);
    if (!r) return fail(std::move(r.error().message));
    return std::move(*r);
}

template <class T>
Result<T> from_content(const Content& content) {
    ContentInput in(content);
    auto r = read<T>(in);
    if (!r) return fail(std::move(r.error().message));
    return std::move(*r);
}

// Pretty text (two-space indent, members in declaration order), for files.
template <class T>
std::string to_text(const T& value) {
    TextWriter w(true);
    Codec<T>::write(w, value);
    return w.take();
}

// As a value (objects ordered by key), for replies, events and state.
template <class T>
Value to_value(const T& value) {
    ValueWriter w;
    Codec<T>::write(w, value);
    return w.take();
}

// Parses JSON text into a value; a repeated member: the last one wins.
inline Result<Value> parse(std::string_view text) { return from_text<Value>(text); }

}  // namespace tiberlin::json
