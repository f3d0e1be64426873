#pragma once
// Records are described once; their readers (three inputs, object and array
// form) and writers (text and value) are derived from the description.
//
// Most descriptions are one statement, inside namespace tiberlin::json, where
// `T` names the record:
//
//   TIBERLIN_JSON_DESCRIBE(HttpHeader, "HttpHeader", member("name", &T::name), member("value", &T::value));
//   TIBERLIN_JSON_DESCRIBE_TAGGED(events::CueArmed, "Event::CueArmed", "cue_armed", member("cue_id", &T::cue_id));
//   TIBERLIN_JSON_DESCRIBE_ENUM(FadeCurve, "FadeCurve", "linear", "equal_power");
//
// They write out the specialisation a description needs anything else in:
//
//   template <> struct json::Describe<HttpHeader> {
//       static constexpr std::string_view name = "HttpHeader";
//       template <class = void>
//       static auto members() {
//           return json::members(json::member("name", &HttpHeader::name),
//                                json::member("value", &HttpHeader::value));
//       }
//   };
//
// `members()` is a template so that its table is compiled only in the
// translation units that read or write the record, not in every one that
// includes its header.
//
// A member is required unless it is a std::optional (none when absent; still
// needed in the array form) or given a default with `.default_to(v)`.
// Enumerations describe `spellings` in declaration order; tagged records
// describe `tag` and `variant` (a std::variant member whose alternatives are
// records with a `tag_value`; an alternative named "Outer::Variant" is
// reported as a struct variant, one with a plain name as that struct).

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/codec.hpp"
#include "json/tree_input.hpp"

namespace tiberlin::json {

template <class T>
struct Describe;

enum class Presence : std::uint8_t { required, optional, defaulted };
enum class WriteAs : std::uint8_t { always, omit_when_none, omit_when_empty };

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class C, class M>
struct Member {
    using Class = C;
    using Type = M;

    std::string_view name;
    M C::*ptr = nullptr;
    Presence presence = Presence::required;
    std::optional<M> fallback;
    std::string_view alias;
    WriteAs write_as = WriteAs::always;
    bool (*skip_if)(const M&) = nullptr;
    Read<M> (*reader)(Input&) = nullptr;

    // Absent (and, in the array form, left off at the end) reads as `value`.
    Member default_to(M value) const {
        Member m = with(&Member::presence, Presence::defaulted);
        m.fallback = std::move(value);
        return m;
    }
    // Built in place: moving a value-initialised M in (an empty optional)
    // makes GCC's optimiser warn of an uninitialised read.
    Member defaulted() const {
        Member m = with(&Member::presence, Presence::defaulted);
        m.fallback.emplace();
        return m;
    }
    Member also_named(std::string_view second_name) const { return with(&Member::alias, second_name); }
    Member omit_when_none() const {
        static_assert(is_optional_v<M>, "only optional members can be omitted when none");
        return with(&Member::write_as, WriteAs::omit_when_none);
    }
    Member omit_when_empty() const { return with(&Member::write_as, WriteAs::omit_when_empty); }
    Member omit_if(bool (*predicate)(const M&)) const { return with(&Member::skip_if, predicate); }
    // A reader of its own for this member (lenient readers).
    Member read_with(Read<M> (*custom)(Input&)) const { return with(&Member::reader, custom); }

private:
    // A copy with one setting changed.
    template <class Field, class Value>
    Member with(Field Member::*field, Value value) const {
        Member m = *this;
        m.*field = value;
        return m;
    }
};

template <class C, class M>
Member<C, M> member(std::string_view name, M C::*ptr) {
    Member<C, M> m;
    m.name = name;
    m.ptr = ptr;
    m.presence = is_optional_v<M> ? Presence::optional : Presence::required;
    return m;
}

// A record whose members are written directly among the enclosing record's
// own (write-only: the records that use it are only ever published).
template <class C, class M>
struct Flatten {
    using Class = C;
    using Type = M;
    M C::*ptr = nullptr;
};

template <class C, class M>
Flatten<C, M> flatten(M C::*ptr) {
    return Flatten<C, M>{ptr};
}

template <class T>
inline constexpr bool is_flatten_v = false;
template <class C, class M>
inline constexpr bool is_flatten_v<Flatten<C, M>> = true;

template <class... Ms>
auto members(Ms... ms) {
    return std::tuple<Ms...>(std::move(ms)...);
}

// An enumeration's spellings, in declaration order.
template <std::size_t... N>
consteval auto spelling_list(const char (&... spelling)[N]) {
    return std::array<std::string_view, sizeof...(N)>{std::string_view(spelling, N - 1)...};
}

#define TIBERLIN_JSON_DESCRIBE(Type, Name, ...)            \
    template <>                                            \
    struct Describe<Type> {                                \
        using T = Type;                                    \
        static constexpr std::string_view name = Name;     \
        template <class = void>                            \
        static auto members() {                            \
            return ::tiberlin::json::members(__VA_ARGS__); \
        }                                                  \
    }
#define TIBERLIN_JSON_DESCRIBE_TAGGED(Type, Name, TagValue, ...) \
    template <>                                                  \
    struct Describe<Type> {                                      \
        using T = Type;                                          \
        static constexpr std::string_view name = Name;           \
        static constexpr std::string_view tag_value = TagValue;  \
        template <class = void>                                  \
        static auto members() {                                  \
            return ::tiberlin::json::members(__VA_ARGS__);       \
        }                                                        \
    }
#define TIBERLIN_JSON_DESCRIBE_ENUM(Type, Name, ...)                                    \
    template <>                                                                         \
    struct Describe<Type> {                                                             \
        static constexpr std::string_view name = Name;                                  \
        static constexpr auto spellings = ::tiberlin::json::spelling_list(__VA_ARGS__); \
    }

// A record compiled apart declares `compiled_apart` and only declares its
// `members()`; the table is defined, and the codec instantiated, in one .cpp
// (see TIBERLIN_JSON_RECORD_COMPILED_APART below).
template <class T>
concept RecordType = requires { Describe<T>::compiled_apart; } || requires { Describe<T>::members(); };
template <class T>
concept EnumType = std::is_enum_v<T> && requires {
    Describe<T>::spellings;
};
template <class T>
concept TaggedType = requires {
    Describe<T>::tag;
    Describe<T>::variant;
};

namespace detail {

template <class T>
const auto& members_of() {
    static const auto ms = Describe<T>::members();
    return ms;
}

template <class T>
using MembersOf = std::remove_cvref_t<decltype(Describe<T>::members())>;

// An alternative named "Outer::Variant" is a struct variant in error texts;
// one that names a record of its own ("HttpTarget") is that struct.
template <class T>
constexpr bool is_variant_record() {
    if constexpr (requires { Describe<T>::tag_value; }) {
        return Describe<T>::name.find("::") != std::string_view::npos;
    } else {
        return false;
    }
}

template <class T>
std::string expectation() {
    return std::string(is_variant_record<T>() ? "struct variant " : "struct ") + std::string(Describe<T>::name);
}

template <class T>
std::string length_expectation() {
    return struct_expectation(is_variant_record<T>() ? "struct variant" : "struct", Describe<T>::name,
                              std::tuple_size_v<MembersOf<T>>);
}

// Member names (and second names) to positions, sorted for binary search.
template <class T>
const std::vector<std::pair<std::string_view, std::uint16_t>>& name_index() {
    static const auto index = [] {
        std::vector<std::pair<std::string_view, std::uint16_t>> out;
        std::uint16_t i = 0;
        std::apply(
            [&](const auto&... m) {
                ((out.emplace_back(m.name, i), (m.alias.empty() ? void() : void(out.emplace_back(m.alias, i))), ++i),
                 ...);
            },
            members_of<T>());
        std::sort(out.begin(), out.end());
        return out;
    }();
    return index;
}

template <class T>
int lookup(std::string_view name) {
    const auto& index = name_index<T>();
    auto it = std::lower_bound(index.begin(), index.end(), name,
                               [](const auto& entry, std::string_view n) { return entry.first < n; });
    if (it == index.end() || it->first != name) return -1;
    return it->second;
}

template <class M, class Mem>
Read<void> read_into(Input& in, M& target, const Mem& m) {
    auto r = m.reader ? m.reader(in) : json::read<M>(in);
    if (!r) return std::unexpected(in.locate(std::move(r.error())));
    target = std::move(*r);
    return {};
}

template <class T, std::size_t I>
Read<void> read_member(Input& in, T& out) {
    const auto& m = std::get<I>(members_of<T>());
    return read_into(in, out.*(m.ptr), m);
}

template <class T, std::size_t... I>
constexpr auto member_readers(std::index_sequence<I...>) {
    return std::array<Read<void> (*)(Input&, T&), sizeof...(I)>{&read_member<T, I>...};
}

template <class Mem>
std::string_view name_of_member(const Mem& m) {
    if constexpr (is_flatten_v<Mem>) {
        return {};
    } else {
        return m.name;
    }
}

// The name of T's member at `index` in declaration order, from a list
// worked out once; a flattened record's is "".
template <class T>
std::string_view member_name(std::size_t index) {
    static const auto names = [] {
        std::array<std::string_view, std::tuple_size_v<MembersOf<T>>> out{};
        std::size_t i = 0;
        std::apply([&](const auto&... m) { ((out[i++] = name_of_member(m)), ...); }, members_of<T>());
        return out;
    }();
    return names[index];
}

template <class T>
Read<T> read_object(Input& in) {
    constexpr std::size_t N = std::tuple_size_v<MembersOf<T>>;
    static constexpr auto readers = member_readers<T>(std::make_index_sequence<N>());
    T out{};
    std::array<bool, N> seen{};
    while (true) {
        auto key = in.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        const int idx = lookup<T>(**key);
        if (idx < 0) {
            if (auto r = in.skip_value(); !r) return std::unexpected(r.error());
            continue;
        }
        if (seen[static_cast<std::size_t>(idx)])
            return std::unexpected(duplicate_field(member_name<T>(static_cast<std::size_t>(idx))));
        seen[static_cast<std::size_t>(idx)] = true;
        if (auto r = readers[static_cast<std::size_t>(idx)](in, out); !r) return std::unexpected(r.error());
    }
    // Required members are looked for in declaration order after the object.
    std::optional<Error> missing;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... m) {
            (([&] {
                 const bool was_seen = seen[i++];
                 if (was_seen || missing) return;
                 using M = typename std::remove_cvref_t<decltype(m)>::Type;
                 switch (m.presence) {
                     case Presence::required:
                         missing = missing_field(m.name);
                         break;
                     case Presence::optional:
                         out.*(m.ptr) = M{};
                         break;
                     case Presence::defaulted:
                         out.*(m.ptr) = *m.fallback;
                         break;
                 }
             }()),
             ...);
        },
        members_of<T>());
    if (missing) return std::unexpected(std::move(*missing));
    return out;
}

template <class T>
Read<T> read_array(Input& in) {
    T out{};
    std::optional<Error> failure;
    bool ended = false;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... m) {
            (([&] {
                 const std::size_t index = i++;
                 if (failure) return;
                 if (!ended) {
                     auto more = in.has_element();
                     if (!more) {
                         failure = more.error();
                         return;
                     }
                     if (*more) {
                         if (auto r = read_into(in, out.*(m.ptr), m); !r) failure = r.error();
                         return;
                     }
                     ended = true;
                 }
                 if (m.presence != Presence::defaulted) {
                     failure = invalid_length(index, length_expectation<T>());
                     return;
                 }
                 out.*(m.ptr) = *m.fallback;
             }()),
             ...);
        },
        members_of<T>());
    if (failure) return std::unexpected(std::move(*failure));
    if (!ended) {
        if (auto r = in.finish_array(i); !r) return std::unexpected(r.error());
    }
    return out;
}

template <class T>
Read<T> read_record(Input& in) {
    auto h = in.head();
    if (!h) return std::unexpected(h.error());
    if (h->type == Type::object) return read_object<T>(in);
    if (h->type == Type::array) return read_array<T>(in);
    return std::unexpected(invalid_type(h->unexpected(), expectation<T>()));
}

template <class T, class Mem>
void write_member(Writer& w, const T& value, const Mem& m);

// One member of T as the record's writers write it (none when omitted).
template <class T, std::size_t I>
void write_member_at(Writer& w, const T& value) {
    write_member(w, value, std::get<I>(members_of<T>()));
}

template <class T, std::size_t... I>
constexpr auto member_writers(std::index_sequence<I...>) {
    return std::array<void (*)(Writer&, const T&), sizeof...(I)>{&write_member_at<T, I>...};
}

// The positions of T's members in ascending name order, worked out once. A
// flattened record counts as named "": a writer that wants names in order
// sorts the members it adds itself.
template <class T>
const auto& sorted_member_order() {
    constexpr std::size_t N = std::tuple_size_v<MembersOf<T>>;
    static const auto order = [] {
        std::array<std::uint16_t, N> out{};
        for (std::size_t k = 0; k < N; ++k) out[k] = static_cast<std::uint16_t>(k);
        std::stable_sort(out.begin(), out.end(),
                         [](std::uint16_t a, std::uint16_t b) { return member_name<T>(a) < member_name<T>(b); });
        return out;
    }();
    return order;
}

// The members in ascending name order, with an extra string member (a
// tagged record's tag) put in its place among them when `extra` is given.
template <class T>
void write_members_sorted(Writer& w, const T& value, std::string_view extra = {}, std::string_view extra_value = {}) {
    constexpr std::size_t N = std::tuple_size_v<MembersOf<T>>;
    static constexpr auto writers = member_writers<T>(std::make_index_sequence<N>());
    bool extra_pending = !extra.empty();
    for (const std::uint16_t i : sorted_member_order<T>()) {
        if (extra_pending && extra < member_name<T>(i)) {
            w.key(extra);
            w.string(extra_value);
            extra_pending = false;
        }
        writers[i](w, value);
    }
    if (extra_pending) {
        w.key(extra);
        w.string(extra_value);
    }
}

template <class T>
void write_members(Writer& w, const T& value) {
    if (w.sorted_members()) {
        write_members_sorted(w, value);
        return;
    }
    std::apply([&](const auto&... m) { (write_member(w, value, m), ...); }, members_of<T>());
}

template <class T, class Mem>
void write_member(Writer& w, const T& value, const Mem& m) {
    using M = typename Mem::Type;
    const M& v = value.*(m.ptr);
    if constexpr (is_flatten_v<Mem>) {
        write_members(w, v);
    } else {
        if constexpr (is_optional_v<M>) {
            if (m.write_as == WriteAs::omit_when_none && !v) return;
        }
        if constexpr (requires { v.empty(); }) {
            if (m.write_as == WriteAs::omit_when_empty && v.empty()) return;
        }
        if (m.skip_if && m.skip_if(v)) return;
        w.key(m.name);
        Codec<M>::write(w, v);
    }
}

}  // namespace detail

template <RecordType T>
struct Codec<T> {
    static Read<T> read(Input& in) { return detail::read_record<T>(in); }
    static void write(Writer& w, const T& value) {
        w.begin_object();
        detail::write_members(w, value);
        w.end_object();
    }
};

// ---- Enumerations ---------------------------------------------------------

template <EnumType E>
constexpr std::string_view spelling(E value) {
    return Describe<E>::spellings[static_cast<std::size_t>(value)];
}

template <EnumType E>
constexpr std::size_t variant_count() {
    return std::size(Describe<E>::spellings);
}

template <EnumType E>
std::optional<E> from_spelling(std::string_view text) {
    const auto& sp = Describe<E>::spellings;
    for (std::size_t i = 0; i < std::size(sp); ++i) {
        if (sp[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The CamelCase display name ("fixed_duration" -> "FixedDuration") that log
// lines and status texts use; never a JSON spelling.
std::string camel_case(std::string_view snake);

template <EnumType E>
std::string debug_name(E value) {
    return camel_case(spelling(value));
}

template <EnumType E>
struct Codec<E> {
    static Read<E> read(Input& in) {
        auto h = in.enum_head();
        if (!h) return std::unexpected(h.error());
        const auto& sp = Describe<E>::spellings;
        for (std::size_t i = 0; i < std::size(sp); ++i) {
            if (sp[i] != h->variant) continue;
            if (h->in_map) {
                if (auto r = in.enum_unit_end(); !r) return std::unexpected(r.error());
            }
            return static_cast<E>(i);
        }
        return std::unexpected(unknown_variant(h->variant, std::data(sp), std::size(sp)));
    }
    static void write(Writer& w, E value) { w.string(spelling(value)); }
};

// ---- Tagged records -------------------------------------------------------

namespace detail {

template <class T>
using VariantOf = std::remove_cvref_t<decltype(std::declval<T&>().*(Describe<T>::variant))>;

// A second tag text an alternative is also read under (never written, not
// listed in errors): `static constexpr std::string_view tag_alias`.
template <class Alt>
constexpr std::string_view tag_alias() {
    if constexpr (requires { Describe<Alt>::tag_alias; }) {
        return Describe<Alt>::tag_alias;
    } else {
        return {};
    }
}

template <class V>
struct TagTable;
template <class... Alts>
struct TagTable<std::variant<Alts...>> {
    static constexpr std::array<std::string_view, sizeof...(Alts)> tags{Describe<Alts>::tag_value...};
    static constexpr std::array<std::string_view, sizeof...(Alts)> names{Describe<Alts>::name...};
    static constexpr std::array<std::size_t, sizeof...(Alts)> sizes{std::tuple_size_v<MembersOf<Alts>>...};
    static constexpr std::array<std::string_view, sizeof...(Alts)> aliases{tag_alias<Alts>()...};
};

template <class V, std::size_t I>
Read<V> read_alternative(Input& in) {
    using Alt = std::variant_alternative_t<I, V>;
    auto r = read_record<Alt>(in);
    if (!r) return std::unexpected(r.error());
    return V(std::in_place_index<I>, std::move(*r));
}

template <class V, std::size_t... I>
constexpr auto alternative_readers(std::index_sequence<I...>) {
    return std::array<Read<V> (*)(Input&), sizeof...(I)>{&read_alternative<V, I>...};
}

template <class T>
Read<std::size_t> read_tag(Input& in) {
    constexpr auto& tags = TagTable<VariantOf<T>>::tags;
    constexpr auto& aliases = TagTable<VariantOf<T>>::aliases;
    auto h = in.head();
    if (!h) return std::unexpected(h.error());
    if (h->type != Type::string) return std::unexpected(invalid_type(h->unexpected(), "variant identifier"));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i] == h->s || (!aliases[i].empty() && aliases[i] == h->s)) return i;
    }
    return std::unexpected(in.locate(unknown_variant(h->s, tags.data(), tags.size())));
}

// The tagged codec as function templates, so that a family compiled apart
// (TIBERLIN_JSON_TAGGED_COMPILED_APART) is instantiated in one file only.
template <class T>
Read<T> read_tagged(Input& in) {
    using V = VariantOf<T>;
    static constexpr auto readers = alternative_readers<V>(std::make_index_sequence<std::variant_size_v<V>>());
    constexpr std::string_view tag = Describe<T>::tag;
    auto h = in.head();
    if (!h) return std::unexpected(h.error());
    std::optional<std::size_t> which;
    Content payload;
    if (h->type == Type::object) {
        // The tag may stand anywhere: the other members are held back and
        // read as the variant's payload once the tag is known.
        Content::Object held;
        while (true) {
            auto key = in.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            if (**key == tag) {
                if (which) return std::unexpected(duplicate_field(tag));
                auto t = read_tag<T>(in);
                if (!t) return std::unexpected(t.error());
                which = *t;
                continue;
            }
            std::string name(**key);
            auto item = in.capture();
            if (!item) return std::unexpected(item.error());
            held.emplace_back(std::move(name), std::move(*item));
        }
        if (!which) return std::unexpected(missing_field(tag));
        payload.data = std::move(held);
    } else if (h->type == Type::array) {
        auto more = in.has_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::unexpected(missing_field(tag));
        auto t = read_tag<T>(in);
        if (!t) return std::unexpected(t.error());
        which = *t;
        Content::Array rest;
        while (true) {
            auto next = in.has_element();
            if (!next) return std::unexpected(next.error());
            if (!*next) break;
            auto item = in.capture();
            if (!item) return std::unexpected(item.error());
            rest.push_back(std::move(*item));
        }
        // A variant without payload takes no further element.
        if (TagTable<V>::sizes[*which] == 0 && !rest.empty()) {
            return std::unexpected(
                invalid_length(rest.size(), "unit variant " + std::string(TagTable<V>::names[*which])));
        }
        payload.data = std::move(rest);
    } else {
        return std::unexpected(
            invalid_type(h->unexpected(), "internally tagged enum " + std::string(Describe<T>::name)));
    }
    ContentInput buffered(payload);
    auto alt = readers[*which](buffered);
    if (!alt) return std::unexpected(alt.error());
    T out{};
    out.*(Describe<T>::variant) = std::move(*alt);
    return out;
}

template <class T>
void write_tagged(Writer& w, const T& value) {
    std::visit(
        [&](const auto& alt) {
            using Alt = std::remove_cvref_t<decltype(alt)>;
            w.begin_object();
            if (w.sorted_members()) {
                write_members_sorted(w, alt, Describe<T>::tag, Describe<Alt>::tag_value);
            } else {
                w.key(Describe<T>::tag);
                w.string(Describe<Alt>::tag_value);
                write_members(w, alt);
            }
            w.end_object();
        },
        value.*(Describe<T>::variant));
}

}  // namespace detail

template <TaggedType T>
struct Codec<T> {
    static Read<T> read(Input& in) { return detail::read_tagged<T>(in); }
    static void write(Writer& w, const T& value) { detail::write_tagged<T>(w, value); }
};

}  // namespace tiberlin::json

// A large record's member table costs seconds of compile time in every
// translation unit that sees it. Such a record declares
// `static constexpr bool compiled_apart = true; static auto members();` in its
// header, names itself there with TIBERLIN_JSON_RECORD_COMPILED_APART, and
// defines the table and TIBERLIN_JSON_INSTANTIATE_RECORD in its .cpp. The
// macros are used at global scope with a fully qualified type.
#define TIBERLIN_JSON_RECORD_COMPILED_APART(T)                                                            \
    namespace tiberlin::json::detail {                                                                    \
    extern template Read<T> read_record<T>(Input&);                                                       \
    extern template void write_members<T>(Writer&, const T&);                                             \
    extern template void write_members_sorted<T>(Writer&, const T&, std::string_view, std::string_view); \
    }
#define TIBERLIN_JSON_INSTANTIATE_RECORD(T)                                                        \
    namespace tiberlin::json::detail {                                                             \
    template Read<T> read_record<T>(Input&);                                                       \
    template void write_members<T>(Writer&, const T&);                                             \
    template void write_members_sorted<T>(Writer&, const T&, std::string_view, std::string_view); \
    }

// The same for an internally tagged variant family: its header names the
// type with TIBERLIN_JSON_TAGGED_COMPILED_APART after its Describe, and one
// .cpp instantiates the codec, and so every alternative's, with
// TIBERLIN_JSON_INSTANTIATE_TAGGED.
#define TIBERLIN_JSON_TAGGED_COMPILED_APART(T)               \
    namespace tiberlin::json::detail {                       \
    extern template Read<T> read_tagged<T>(Input&);          \
    extern template void write_tagged<T>(Writer&, const T&); \
    }
#define TIBERLIN_JSON_INSTANTIATE_TAGGED(T)           \
    namespace tiberlin::json::detail {                \
    template Read<T> read_tagged<T>(Input&);          \
    template void write_tagged<T>(Writer&, const T&); \
    }

// A tagged family that is only ever written (an alternative flattens a record).
#define TIBERLIN_JSON_TAGGED_WRITER_COMPILED_APART(T)        \
    namespace tiberlin::json::detail {                       \
    extern template void write_tagged<T>(Writer&, const T&); \
    }
#define TIBERLIN_JSON_INSTANTIATE_TAGGED_WRITER(T)    \
    namespace tiberlin::json::detail {                \
    template void write_tagged<T>(Writer&, const T&); \
    }

// The same for a record that is only ever written (it flattens another).
#define TIBERLIN_JSON_WRITER_COMPILED_APART(T)                                                            \
    namespace tiberlin::json::detail {                                                                    \
    extern template void write_members<T>(Writer&, const T&);                                             \
    extern template void write_members_sorted<T>(Writer&, const T&, std::string_view, std::string_view); \
    }
#define TIBERLIN_JSON_INSTANTIATE_WRITER(T)                                                        \
    namespace tiberlin::json::detail {                                                             \
    template void write_members<T>(Writer&, const T&);                                             \
    template void write_members_sorted<T>(Writer&, const T&, std::string_view, std::string_view); \
    }
