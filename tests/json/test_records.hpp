/*
 * Each record is declared twice over: as a plain struct in the testing namespace, and as a
 * Describe specialization beside the codec that tells it the record's name and how to read and
 * write it. Enumerations list their spellings, ordinary records return a member list, and the
 * tagged record names its tag and the variant holding its alternatives. A new struct member has to
 * be added to its member list as well, or the codec does not know of it.
 */
#pragma once
// Small records declared for the codec tests: together they use every member
// option, an enumeration of two and of three spellings, and a tagged record.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace tiberlin::json::testing {

// The enumerators count from 0 without gaps. The round-trip generator relies on that when it casts
// a random 0 or 1 to Curve and 0 to 2 to Mode.
enum class Curve { linear, exponential };
enum class Mode { manual, auto_continue, auto_follow };

// A single small integer, so that a test can aim at the range 0 to 255 with nothing else in the
// record.
struct U8Box {
    std::uint8_t m = 0;
    bool operator==(const U8Box&) const = default;
};
struct U64Box {
    std::uint64_t m = 0;
    bool operator==(const U64Box&) const = default;
};
// As equality is that of float, a box holding NaN is not equal to itself.
struct F32Box {
    float m = 0;
    bool operator==(const F32Box&) const = default;
};
struct Named {
    std::string id;
    std::string name;
    bool operator==(const Named&) const = default;
};
// The zero for b holds for a Pair made in C++. Its description gives 7 when b is missing from the
// text, so {"a":1} reads as 1 and 7.
struct Pair {
    int a = 0;
    int b = 0;
    bool operator==(const Pair&) const = default;
};
// The member is a whole Value, so it can hold JSON of any shape.
struct Deep {
    Value known;
    bool operator==(const Deep&) const = default;
};

struct GoTo {
    std::string target;
    bool operator==(const GoTo&) const = default;
};
// Has no members, so two of them compare equal and the tag alone carries the meaning.
struct Halt {
    bool operator==(const Halt&) const = default;
};
struct Repeat {
    std::uint32_t times = 0;
    std::optional<std::string> label;
    bool operator==(const Repeat&) const = default;
};
// The variant's current alternative decides which tag value is written.
struct Action {
    std::variant<GoTo, Halt, Repeat> action;
    bool operator==(const Action&) const = default;
};

// Published-only record that writes its base's members among its own.
struct Flattened {
    // The members of base appear directly beside extra, giving keys a, b and extra with no key for
    // base.
    Pair base;
    std::string extra;
};

// Every member option: required, optional, defaulted (plain and optional),
// a second name, and the three omission rules.
struct Everything {
    // The round-trip tests read {"id":"x"} successfully, so id is enough for a valid record. The
    // initial values here are those of a record built in C++. Several differ from what a missing
    // member reads as: ratio is 0 here but 0.5 when missing, and mode is manual here but
    // auto_follow when missing.
    std::string id;
    std::optional<std::string> notes;
    std::uint8_t small = 0;
    std::int64_t big = 0;
    double ratio = 0;
    float gain = 1.0f;
    bool flag = false;
    Curve curve = Curve::linear;
    Mode mode = Mode::manual;
    // Empty in a new record, but "master" when missing from the text.
    std::optional<std::string> route;
    std::optional<Pair> pair;
    std::vector<std::string> tags;
    std::vector<Action> actions;
    std::optional<std::uint16_t> port;
    std::string renamed;
    bool operator==(const Everything&) const = default;
};

}  // namespace tiberlin::json::testing

namespace tiberlin::json {

using namespace std::string_view_literals;

template <>
struct Describe<testing::Curve> {
    static constexpr std::string_view name = "Curve";
    // Spellings stand in the order of the enumerators, and the array takes its size from the list.
    // A new enumerator needs its spelling at the same position.
    static constexpr std::array spellings{"linear"sv, "exponential"sv};
};
template <>
struct Describe<testing::Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr std::array spellings{"manual"sv, "auto_continue"sv, "auto_follow"sv};
};
template <>
struct Describe<testing::U8Box> {
    static constexpr std::string_view name = "U8Box";
    // The call is qualified because plain members would find this function instead of the one in
    // the namespace. The unused template parameter puts off working out the return type until
    // something calls it.
    template <class = void>
    static auto members() { return json::members(member("m", &testing::U8Box::m)); }
};
template <>
struct Describe<testing::U64Box> {
    static constexpr std::string_view name = "U64Box";
    template <class = void>
    static auto members() { return json::members(member("m", &testing::U64Box::m)); }
};
template <>
struct Describe<testing::F32Box> {
    static constexpr std::string_view name = "F32Box";
    template <class = void>
    static auto members() { return json::members(member("m", &testing::F32Box::m)); }
};
template <>
struct Describe<testing::Named> {
    static constexpr std::string_view name = "Named";
    template <class = void>
    static auto members() {
        return json::members(member("id", &testing::Named::id), member("name", &testing::Named::name));
    }
};
template <>
struct Describe<testing::Pair> {
    static constexpr std::string_view name = "Pair";
    template <class = void>
    static auto members() {
        return json::members(member("a", &testing::Pair::a), member("b", &testing::Pair::b).default_to(7));
    }
};
template <>
struct Describe<testing::Deep> {
    static constexpr std::string_view name = "Deep";
    template <class = void>
    static auto members() { return json::members(member("known", &testing::Deep::known)); }
};
template <>
struct Describe<testing::GoTo> {
    static constexpr std::string_view name = "Action::GoTo";
    // The text carries this tag value, as in {"type":"go_to","target":"c"}. The name above is a
    // separate label.
    static constexpr std::string_view tag_value = "go_to";
    template <class = void>
    static auto members() { return json::members(member("target", &testing::GoTo::target)); }
};
template <>
struct Describe<testing::Halt> {
    static constexpr std::string_view name = "Action::Halt";
    static constexpr std::string_view tag_value = "halt";
    template <class = void>
    static auto members() { return json::members(); }
};
template <>
struct Describe<testing::Repeat> {
    static constexpr std::string_view name = "Action::Repeat";
    static constexpr std::string_view tag_value = "repeat";
    template <class = void>
    static auto members() {
        return json::members(member("times", &testing::Repeat::times), member("label", &testing::Repeat::label));
    }
};
template <>
struct Describe<testing::Action> {
    // There is no member list here: the key "type" picks the alternative, whose own description
    // supplies the remaining members.
    static constexpr std::string_view name = "Action";
    static constexpr std::string_view tag = "type";
    static constexpr auto variant = &testing::Action::action;
};
template <>
struct Describe<testing::Flattened> {
    static constexpr std::string_view name = "Flattened";
    template <class = void>
    static auto members() {
        return json::members(flatten(&testing::Flattened::base), member("extra", &testing::Flattened::extra));
    }
};
template <>
struct Describe<testing::Everything> {
    using E = testing::Everything;
    static constexpr std::string_view name = "Everything";
    template <class = void>
    static auto members() {
        // A member may be left out of the text just where reading its absence gives the same value
        // back. That holds for an empty pair, port and actions list, but not for route, whose
        // absence means "master", so route has no omission rule. Member order matters too, since
        // the positional seed in the parser tests follows it. The old name for renamed is a second
        // key accepted for the same member.
        return json::members(
            member("id", &E::id), member("notes", &E::notes), member("small", &E::small).defaulted(),
            member("big", &E::big).defaulted(), member("ratio", &E::ratio).default_to(0.5),
            member("gain", &E::gain).default_to(1.0f), member("flag", &E::flag).defaulted(),
            member("curve", &E::curve).defaulted(), member("mode", &E::mode).default_to(testing::Mode::auto_follow),
            member("route", &E::route).default_to(std::optional<std::string>("master")),
            member("pair", &E::pair).defaulted().omit_when_none(), member("tags", &E::tags).defaulted(),
            member("actions", &E::actions).defaulted().omit_when_empty(),
            member("port", &E::port).defaulted().omit_when_none(),
            member("renamed", &E::renamed).defaulted().also_named("old_name"));
    }
};

}  // namespace tiberlin::json
