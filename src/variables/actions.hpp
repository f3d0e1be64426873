#pragma once
// Changes to runtime variables. A VariableAction changes one variable whose id
// travels beside it (a request parameter, a trigger target); a RuntimeAction
// names its own variable and the kind it is meant for (a cue's runtime
// actions, a trigger target). Both are tagged by "action".

#include <string>
#include <string_view>
#include <variant>

#include "json/describe.hpp"
#include "variables/variable.hpp"

namespace tiberlin::variables {

// The alternatives live outside their unions so that they are complete (with
// their member initialisers) where the unions' variants are declared.
namespace variable_action_variants {
struct Set {
    RuntimeVariableValue value;
    bool operator==(const Set&) const = default;
};
struct Toggle {
    bool operator==(const Toggle&) const = default;
};
struct Increment {
    double delta = 0;
    bool operator==(const Increment&) const = default;
};
struct Decrement {
    double delta = 0;
    bool operator==(const Decrement&) const = default;
};
}  // namespace variable_action_variants

namespace runtime_action_variants {
struct BooleanSetTrue {
    RuntimeVariableId variable_id;
    bool operator==(const BooleanSetTrue&) const = default;
};
struct BooleanSetFalse {
    RuntimeVariableId variable_id;
    bool operator==(const BooleanSetFalse&) const = default;
};
struct BooleanToggle {
    RuntimeVariableId variable_id;
    bool operator==(const BooleanToggle&) const = default;
};
struct NumberSet {
    RuntimeVariableId variable_id;
    double value = 0;
    bool operator==(const NumberSet&) const = default;
};
struct NumberIncrement {
    RuntimeVariableId variable_id;
    double delta = 0;
    bool operator==(const NumberIncrement&) const = default;
};
struct NumberDecrement {
    RuntimeVariableId variable_id;
    double delta = 0;
    bool operator==(const NumberDecrement&) const = default;
};
struct StringSet {
    RuntimeVariableId variable_id;
    std::string value;
    bool operator==(const StringSet&) const = default;
};
struct EnumSet {
    RuntimeVariableId variable_id;
    std::string value;
    bool operator==(const EnumSet&) const = default;
};
struct ResetVariable {
    RuntimeVariableId variable_id;
    bool operator==(const ResetVariable&) const = default;
};
struct ResetAllVariables {
    bool operator==(const ResetAllVariables&) const = default;
};
struct RestoreAuthoredDefaults {
    bool operator==(const RestoreAuthoredDefaults&) const = default;
};
}  // namespace runtime_action_variants

struct VariableAction {
    using Set = variable_action_variants::Set;
    using Toggle = variable_action_variants::Toggle;
    using Increment = variable_action_variants::Increment;
    using Decrement = variable_action_variants::Decrement;

    std::variant<Set, Toggle, Increment, Decrement> action;

    bool operator==(const VariableAction&) const = default;
};

struct RuntimeAction {
    using BooleanSetTrue = runtime_action_variants::BooleanSetTrue;
    using BooleanSetFalse = runtime_action_variants::BooleanSetFalse;
    using BooleanToggle = runtime_action_variants::BooleanToggle;
    using NumberSet = runtime_action_variants::NumberSet;
    using NumberIncrement = runtime_action_variants::NumberIncrement;
    using NumberDecrement = runtime_action_variants::NumberDecrement;
    using StringSet = runtime_action_variants::StringSet;
    using EnumSet = runtime_action_variants::EnumSet;
    using ResetVariable = runtime_action_variants::ResetVariable;
    using ResetAllVariables = runtime_action_variants::ResetAllVariables;
    using RestoreAuthoredDefaults = runtime_action_variants::RestoreAuthoredDefaults;

    std::variant<BooleanSetTrue, BooleanSetFalse, BooleanToggle, NumberSet, NumberIncrement, NumberDecrement, StringSet,
                 EnumSet, ResetVariable, ResetAllVariables, RestoreAuthoredDefaults>
        action;

    // The short display text: "Set True", "Set" (three kinds share it), "Reset All Variables"…
    std::string label() const;
    // The variable the action names; null for the two reset-all kinds.
    const RuntimeVariableId* variable_id() const;

    bool operator==(const RuntimeAction&) const = default;
};

}  // namespace tiberlin::variables

namespace tiberlin::json {

template <>
struct Describe<variables::VariableAction::Set> {
    static constexpr std::string_view name = "VariableAction::Set";
    static constexpr std::string_view tag_value = "set";
    template <class = void>
    static auto members() { return json::members(member("value", &variables::VariableAction::Set::value)); }
};
template <>
struct Describe<variables::VariableAction::Toggle> {
    static constexpr std::string_view name = "VariableAction::Toggle";
    static constexpr std::string_view tag_value = "toggle";
    template <class = void>
    static auto members() { return json::members(); }
};
template <>
struct Describe<variables::VariableAction::Increment> {
    static constexpr std::string_view name = "VariableAction::Increment";
    static constexpr std::string_view tag_value = "increment";
    template <class = void>
    static auto members() { return json::members(member("delta", &variables::VariableAction::Increment::delta)); }
};
template <>
struct Describe<variables::VariableAction::Decrement> {
    static constexpr std::string_view name = "VariableAction::Decrement";
    static constexpr std::string_view tag_value = "decrement";
    template <class = void>
    static auto members() { return json::members(member("delta", &variables::VariableAction::Decrement::delta)); }
};
template <>
struct Describe<variables::VariableAction> {
    static constexpr std::string_view name = "VariableAction";
    static constexpr std::string_view tag = "action";
    static constexpr auto variant = &variables::VariableAction::action;
};

template <>
struct Describe<variables::RuntimeAction::BooleanSetTrue> {
    using A = variables::RuntimeAction::BooleanSetTrue;
    static constexpr std::string_view name = "RuntimeAction::BooleanSetTrue";
    static constexpr std::string_view tag_value = "boolean_set_true";
    template <class = void>
    static auto members() { return json::members(member("variable_id", &A::variable_id)); }
};
template <>
struct Describe<variables::RuntimeAction::BooleanSetFalse> {
    using A = variables::RuntimeAction::BooleanSetFalse;
    static constexpr std::string_view name = "RuntimeAction::BooleanSetFalse";
    static constexpr std::string_view tag_value = "boolean_set_false";
    template <class = void>
    static auto members() { return json::members(member("variable_id", &A::variable_id)); }
};
template <>
struct Describe<variables::RuntimeAction::BooleanToggle> {
    using A = variables::RuntimeAction::BooleanToggle;
    static constexpr std::string_view name = "RuntimeAction::BooleanToggle";
    static constexpr std::string_view tag_value = "boolean_toggle";
    template <class = void>
    static auto members() { return json::members(member("variable_id", &A::variable_id)); }
};
template <>
struct Describe<variables::RuntimeAction::NumberSet> {
    using A = variables::RuntimeAction::NumberSet;
    static constexpr std::string_view name = "RuntimeAction::NumberSet";
    static constexpr std::string_view tag_value = "number_set";
    template <class = void>
    static auto members() { return json::members(member("variable_id", &A::variable_id), member("value", &A::value)); }
};
template <>
struct Describe<variables::RuntimeAction::NumberIncrement> {
    using A = variables::RuntimeAction::NumberIncrement;
    static constexpr std::string_view name = "RuntimeAction::NumberIncrement";
    static constexpr std::string_view tag_value = "number_increment";
    template <class = void>
    static auto members() { return json::members(member("variable_id", &A::variable_id), member("delta", &A::delta)); }
};
template <>
struct Describe<variables::RuntimeAction::NumberDecrement> {
    using A = variables::RuntimeAction::NumberDecrement;
    static constexpr std::string_view name = "RuntimeAction::NumberDecrement";
    static constexpr std::string_view tag_value = "number_decrement";
    template <class = void>
    static auto members() { return json::members(member("variable_id", &A::variable_id), member("delta", &A::delta)); }
};
template <>
struct Describe<variables::RuntimeAction::StringSet> {
    using A = variables::RuntimeAction::StringSet;
    static constexpr std::string_view name = "RuntimeAction::StringSet";
    static constexpr std::string_view tag_value = "string_set";
    template <class = void>
    static auto members() { return json::members(member("variable_id", &A::variable_id), member("value", &A::value)); }
};
template <>
struct Describe<variables::RuntimeAction::EnumSet> {
    using A = variables::RuntimeAction::EnumSet;
    static constexpr std::string_view name = "RuntimeAction::EnumSet";
    static constexpr std::string_view tag_value = "enum_set";
    template <class = void>
    static auto members() { return json::members(member("variable_id", &A::variable_id), member("value", &A::value)); }
};
template <>
struct Describe<variables::RuntimeAction::ResetVariable> {
    using A = variables::RuntimeAction::ResetVariable;
    static constexpr std::string_view name = "RuntimeAction::ResetVariable";
    static constexpr std::string_view tag_value = "reset_variable";
    template <class = void>
    static auto members() { return json::members(member("variable_id", &A::variable_id)); }
};
template <>
struct Describe<variables::RuntimeAction::ResetAllVariables> {
    static constexpr std::string_view name = "RuntimeAction::ResetAllVariables";
    static constexpr std::string_view tag_value = "reset_all_variables";
    template <class = void>
    static auto members() { return json::members(); }
};
template <>
struct Describe<variables::RuntimeAction::RestoreAuthoredDefaults> {
    static constexpr std::string_view name = "RuntimeAction::RestoreAuthoredDefaults";
    static constexpr std::string_view tag_value = "restore_authored_defaults";
    template <class = void>
    static auto members() { return json::members(); }
};
template <>
struct Describe<variables::RuntimeAction> {
    static constexpr std::string_view name = "RuntimeAction";
    static constexpr std::string_view tag = "action";
    static constexpr auto variant = &variables::RuntimeAction::action;
};

}  // namespace tiberlin::json

TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::variables::VariableAction)
TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::variables::RuntimeAction)

// Compiled once, in actions.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::VariableAction::Set)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::VariableAction::Toggle)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::VariableAction::Increment)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::VariableAction::Decrement)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::BooleanSetTrue)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::BooleanSetFalse)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::BooleanToggle)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::NumberSet)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::NumberIncrement)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::NumberDecrement)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::StringSet)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::EnumSet)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::ResetVariable)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::ResetAllVariables)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::RuntimeAction::RestoreAuthoredDefaults)
