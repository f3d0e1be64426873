#pragma once
// Readers and writers of the plain member types: booleans, integers of every
// width, floats, texts, optionals, lists, json::Value and json::Content.
// Records, enumerations and tagged records are derived in describe.hpp.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/input.hpp"
#include "json/writer.hpp"

namespace tiberlin::json {

template <>
struct Codec<bool> {
    static Read<bool> read(Input& in) {
        auto h = in.head();
        if (!h) return std::unexpected(h.error());
        if (h->type != Type::boolean) return std::unexpected(invalid_type(h->unexpected(), "a boolean"));
        return h->b;
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>)
        return "i32";
    else
        return "i64";
}

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Codec<I> {
    static Read<I> read(Input& in) {
        constexpr auto name = integer_name<I>();
        auto h = in.head();
        if (!h) return std::unexpected(h.error());
        if (h->type == Type::u64) {
            if (h->u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                return std::unexpected(invalid_value(h->unexpected(), name));
            }
            return static_cast<I>(h->u);
        }
        if (h->type == Type::i64) {
            if (!std::is_signed_v<I> || h->i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                return std::unexpected(invalid_value(h->unexpected(), name));
            }
            return static_cast<I>(h->i);
        }
        return std::unexpected(invalid_type(h->unexpected(), name));
    }
    static void write(Writer& w, I v) {
        if constexpr (std::is_signed_v<I>) {
            w.i64(v);
        } else {
            w.u64(v);
        }
    }
};

// Any JSON number as a double, or the head's own type error.
Read<double> read_number(Input& in, std::string_view expected);

template <>
struct Codec<double> {
    static Read<double> read(Input& in) { return read_number(in, "f64"); }
    static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<float> {
    static Read<float> read(Input& in) {
        auto d = read_number(in, "f32");
        if (!d) return std::unexpected(d.error());
        const auto f = static_cast<float>(*d);
        // A finite number that does not fit is refused: a saved show must
        // read back to the values it was saved with.
        if (std::isinf(f) && std::isfinite(*d)) return std::unexpected(invalid_value(Unexpected::floating(*d), "f32"));
        return f;
    }
    static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Codec<std::string> {
    static Read<std::string> read(Input& in) {
        auto h = in.head();
        if (!h) return std::unexpected(h.error());
        if (h->type != Type::string) return std::unexpected(invalid_type(h->unexpected(), "a string"));
        return std::string(h->s);
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <class T>
struct Codec<std::optional<T>> {
    static Read<std::optional<T>> read(Input& in) {
        auto is_null = in.take_null();
        if (!is_null) return std::unexpected(is_null.error());
        if (*is_null) return std::optional<T>();
        auto v = json::read<T>(in);
        if (!v) return std::unexpected(v.error());
        return std::optional<T>(std::move(*v));
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Codec<T>::write(w, *v);
        } else {
            w.null();
        }
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static Read<std::vector<T>> read(Input& in) {
        auto h = in.head();
        if (!h) return std::unexpected(h.error());
        if (h->type != Type::array) return std::unexpected(invalid_type(h->unexpected(), "a sequence"));
        std::vector<T> out;
        while (true) {
            auto more = in.has_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) return out;
            auto item = json::read<T>(in);
            if (!item) return std::unexpected(item.error());
            out.push_back(std::move(*item));
        }
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
};

// An object read into any keyed container of `T` with an insert_or_assign:
// a key given twice keeps its last value.
template <class Map, class T>
Read<Map> read_map(Input& in) {
    auto h = in.head();
    if (!h) return std::unexpected(h.error());
    if (h->type != Type::object) return std::unexpected(invalid_type(h->unexpected(), "a map"));
    Map out;
    while (true) {
        auto key = in.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return out;
        std::string name(**key);
        auto item = json::read<T>(in);
        if (!item) return std::unexpected(item.error());
        out.insert_or_assign(std::move(name), std::move(*item));
    }
}

template <class T>
struct Codec<std::map<std::string, T>> {
    static Read<std::map<std::string, T>> read(Input& in) { return read_map<std::map<std::string, T>, T>(in); }
    static void write(Writer& w, const std::map<std::string, T>& v) {
        w.begin_object();
        for (const auto& [k, item] : v) {
            w.key(k);
            Codec<T>::write(w, item);
        }
        w.end_object();
    }
};

template <>
struct Codec<Value> {
    static Read<Value> read(Input& in);
    static void write(Writer& w, const Value& v) { write_value(w, v); }
};

template <>
struct Codec<Content> {
    static Read<Content> read(Input& in) { return in.capture(); }
    static void write(Writer& w, const Content& v) { write_value(w, v); }
};

}  // namespace tiberlin::json
