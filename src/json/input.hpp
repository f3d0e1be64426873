#pragma once
// One reading interface over the three inputs a record can come from: JSON
// text (files), a parsed json::Value (request parameters) and buffered
// json::Content (payloads an enclosing reader held back). Record readers are
// written once against it; each input supplies its own error rules.

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"

namespace tiberlin::json {

enum class InputKind { text, value, buffered };

// The head of the next value. Scalars are consumed whole; an array or object
// is entered, and its elements or members are then pulled one by one.
struct Head {
    Type type = Type::null;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    // Valid until the next call on the input.
    std::string_view s;

    Unexpected unexpected() const;
};

struct EnumHead {
    std::string_view variant;  // valid until the next call on the input
    bool in_map = false;       // {"spelling": null} form
};

class Input {
public:
    virtual ~Input() = default;
    virtual InputKind kind() const = 0;

    virtual Read<Head> head() = 0;
    // Consumes a null and answers true, or leaves a non-null value in place.
    virtual Read<bool> take_null() = 0;
    // Inside an array: whether another element follows; false closes the array.
    virtual Read<bool> has_element() = 0;
    // Inside an array, when the reader wants no more elements: refuses extra
    // elements (each input in its own words) and closes the array.
    virtual Read<void> finish_array(std::size_t consumed) = 0;
    // Inside an object: the next member name, or none (closing the object).
    virtual Read<std::optional<std::string_view>> next_key() = 0;
    virtual Read<void> skip_value() = 0;
    virtual Read<Content> capture() = 0;

    // An enumeration: a string, or an object whose one member names it.
    virtual Read<EnumHead> enum_head() = 0;
    // After an `in_map` head: the member's unit value and the object's end.
    virtual Read<void> enum_unit_end() = 0;

    // Adds this input's position to an error that has none (text only).
    virtual Error locate(Error e) { return e; }
};

// Reads the next value of the input as T: the one entry point all readers use,
// so that an error is located where it arose.
template <class T>
struct Codec;

template <class T>
Read<T> read(Input& in) {
    auto r = Codec<T>::read(in);
    if (!r) return std::unexpected(in.locate(std::move(r.error())));
    return r;
}

template <class T>
void write(class Writer& w, const T& value) {
    Codec<T>::write(w, value);
}

}  // namespace tiberlin::json
