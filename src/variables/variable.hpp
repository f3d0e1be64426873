#pragma once
// Runtime variables: the typed show values that conditions test and actions
// change. A definition carries its type, its authored default and its current
// runtime value; the engine keeps the show's definitions by id.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/describe.hpp"
#include "util/result.hpp"

namespace tiberlin::variables {

// A variable's identity: a text compared byte for byte (new ones are v4 UUIDs).
using RuntimeVariableId = std::string;

// `RuntimeVariableId("…")`, the form conditions show their variable in.
std::string debug_text_of_id(std::string_view id);

// The four kinds a type or a value can be of, in declaration order.
enum class VariableKind : std::uint8_t { boolean, number, string, enumeration };

// "Boolean", "Number", "String" or "Enum": the word messages use for a kind.
std::string_view kind_name(VariableKind kind);

// The alternatives live outside their unions so that they are complete (with
// their member initialisers) where the unions' variants are declared.
namespace type_variants {
struct Boolean {
    bool operator==(const Boolean&) const = default;
};
struct Number {
    bool operator==(const Number&) const = default;
};
struct String {
    bool operator==(const String&) const = default;
};
struct Enum {
    std::vector<std::string> values;
    bool operator==(const Enum&) const = default;
};
}  // namespace type_variants

namespace value_variants {
struct Boolean {
    bool value = false;
    bool operator==(const Boolean&) const = default;
};
struct Number {
    double value = 0;
    bool operator==(const Number&) const = default;
};
struct String {
    std::string value;
    bool operator==(const String&) const = default;
};
struct Enum {
    std::string value;
    bool operator==(const Enum&) const = default;
};
}  // namespace value_variants

struct RuntimeVariableType {
    using Boolean = type_variants::Boolean;
    using Number = type_variants::Number;
    using String = type_variants::String;
    using Enum = type_variants::Enum;

    std::variant<Boolean, Number, String, Enum> data;

    static RuntimeVariableType boolean() { return {Boolean{}}; }
    static RuntimeVariableType number() { return {Number{}}; }
    static RuntimeVariableType string() { return {String{}}; }
    static RuntimeVariableType enumeration(std::vector<std::string> values) { return {Enum{std::move(values)}}; }

    VariableKind kind() const { return static_cast<VariableKind>(data.index()); }
    std::string_view type_name() const { return kind_name(kind()); }
    // The declared values of an enum type; null for the other kinds.
    const std::vector<std::string>* enum_values() const;

    bool operator==(const RuntimeVariableType&) const = default;
};

struct RuntimeVariableValue {
    using Boolean = value_variants::Boolean;
    using Number = value_variants::Number;
    using String = value_variants::String;
    using Enum = value_variants::Enum;

    std::variant<Boolean, Number, String, Enum> data;

    static RuntimeVariableValue boolean(bool v) { return {Boolean{v}}; }
    static RuntimeVariableValue number(double v) { return {Number{v}}; }
    static RuntimeVariableValue string(std::string v) { return {String{std::move(v)}}; }
    static RuntimeVariableValue enumeration(std::string v) { return {Enum{std::move(v)}}; }

    VariableKind kind() const { return static_cast<VariableKind>(data.index()); }
    std::string_view type_name() const { return kind_name(kind()); }

    // Each is none (null) unless the value is of that kind.
    std::optional<bool> as_boolean() const;
    std::optional<double> as_number() const;
    const std::string* as_enum() const;

    // The text form values take in messages: "true", "5", "2.5", "-0", the
    // text itself; numbers never with an exponent.
    std::string display_string() const;

    // Same variant and equal payload; numbers as IEEE doubles (0 == -0).
    bool operator==(const RuntimeVariableValue&) const = default;
};

// `Number { value: 3.0 }`, `String { value: "Open" }`, `Boolean { value: true }`.
std::string debug_text(const RuntimeVariableValue& value);

enum class VariablePersistencePolicy : std::uint8_t { persist, ephemeral };
enum class VariableResetPolicy : std::uint8_t { manual, stop, panic, stop_or_panic };

struct RuntimeVariable {
    RuntimeVariableId id;
    std::string name;
    RuntimeVariableType type;
    std::optional<std::string> description;
    RuntimeVariableValue default_value;
    RuntimeVariableValue runtime_value;
    VariablePersistencePolicy persistence_policy = VariablePersistencePolicy::persist;
    VariableResetPolicy reset_policy = VariableResetPolicy::manual;
    bool read_only = false;
    std::optional<double> min_value;
    std::optional<double> max_value;

    // The bounds, the two values' ranges and kinds, in that order; the text
    // of the first check that fails.
    Result<void> validate_values() const;

    // Member-wise, except that the bounds compare by their bit patterns: a
    // bound of 0 and one of -0 are different edits.
    bool operator==(const RuntimeVariable& other) const;
};

}  // namespace tiberlin::variables

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeVariableType::Boolean, "RuntimeVariableType::Boolean", "boolean");
TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeVariableType::Number, "RuntimeVariableType::Number", "number");
TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeVariableType::String, "RuntimeVariableType::String", "string");

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeVariableType::Enum, "RuntimeVariableType::Enum", "enum",
                              member("values", &T::values));
template <>
struct Describe<variables::RuntimeVariableType> {
    static constexpr std::string_view name = "RuntimeVariableType";
    static constexpr std::string_view tag = "type";
    static constexpr auto variant = &variables::RuntimeVariableType::data;
};

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeVariableValue::Boolean, "RuntimeVariableValue::Boolean", "boolean",
                              member("value", &T::value));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeVariableValue::Number, "RuntimeVariableValue::Number", "number",
                              member("value", &T::value));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeVariableValue::String, "RuntimeVariableValue::String", "string",
                              member("value", &T::value));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeVariableValue::Enum, "RuntimeVariableValue::Enum", "enum",
                              member("value", &T::value));
template <>
struct Describe<variables::RuntimeVariableValue> {
    static constexpr std::string_view name = "RuntimeVariableValue";
    static constexpr std::string_view tag = "type";
    static constexpr auto variant = &variables::RuntimeVariableValue::data;
};

TIBERLIN_JSON_DESCRIBE_ENUM(variables::VariablePersistencePolicy, "VariablePersistencePolicy", "persist", "ephemeral");

TIBERLIN_JSON_DESCRIBE_ENUM(variables::VariableResetPolicy, "VariableResetPolicy", "manual", "stop", "panic",
                            "stop_or_panic");

template <>
struct Describe<variables::RuntimeVariable> {
    using V = variables::RuntimeVariable;
    static constexpr std::string_view name = "RuntimeVariable";
    template <class = void>
    static auto members() {
        return json::members(member("id", &V::id), member("name", &V::name),
                             member("type", &V::type).also_named("variable_type"),
                             // The array form may end right after `type` as far as this member goes.
                             member("description", &V::description).defaulted().omit_when_none(),
                             member("default_value", &V::default_value), member("runtime_value", &V::runtime_value),
                             member("persistence_policy", &V::persistence_policy).defaulted(),
                             member("reset_policy", &V::reset_policy).defaulted(),
                             member("read_only", &V::read_only).defaulted().omit_if([](const bool& v) { return !v; }),
                             member("min_value", &V::min_value).defaulted().omit_when_none(),
                             member("max_value", &V::max_value).defaulted().omit_when_none());
    }
};

}  // namespace tiberlin::json

TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::variables::RuntimeVariableType)
TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::variables::RuntimeVariableValue)

// Compiled once, in variable.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeVariable)
