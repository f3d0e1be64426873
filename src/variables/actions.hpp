/*
 * Defines two tagged unions of changes to variables and describes their JSON form. Each union
 * wraps a std::variant of small structs, and the type of the struct held says what to do, while
 * its fields carry the operands. The descriptions further down give every struct its tag text and
 * member names, and each union the key that holds the tag. These types are plain data that compare
 * by value; carrying out a change is not their job.
 */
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
// The value brings its own kind along, so one Set serves every kind of variable here, where
// RuntimeAction needs a separate struct for each.
struct Set {
    RuntimeVariableValue value;
    bool operator==(const Set&) const = default;
};
// Has no operand, so two toggles always compare equal.
struct Toggle {
    bool operator==(const Toggle&) const = default;
};
// The step starts at zero, so an Increment whose delta was never filled in asks for no change.
struct Increment {
    double delta = 0;
    bool operator==(const Increment&) const = default;
};
// A type of its own rather than an Increment with a negative delta, so the direction survives in
// the tag and the delta is written as given.
struct Decrement {
    double delta = 0;
    bool operator==(const Decrement&) const = default;
};
}  // namespace variable_action_variants

namespace runtime_action_variants {
// True and false are separate alternatives instead of one struct with a flag; that gives each its
// own label and tag.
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
// Holds a bare double, since the alternative itself already says the variable is meant to be a
// number. Equality is that of doubles, so an action holding NaN differs even from its own copy.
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
// Has the same fields as EnumSet but must stay a distinct type: the type held is the one thing
// that tells a free text from an enum choice.
struct StringSet {
    RuntimeVariableId variable_id;
    std::string value;
    bool operator==(const StringSet&) const = default;
};
// The choice travels as its text. Nothing in this struct checks that the text is among the
// variable's choices.
struct EnumSet {
    RuntimeVariableId variable_id;
    std::string value;
    bool operator==(const EnumSet&) const = default;
};
// Names its target like the setting kinds do, so variable_id() returns a pointer for it, unlike
// for the two kinds that follow.
struct ResetVariable {
    RuntimeVariableId variable_id;
    bool operator==(const ResetVariable&) const = default;
};
// Has no variable_id member, and that absence is what makes variable_id() return null.
struct ResetAllVariables {
    bool operator==(const ResetAllVariables&) const = default;
};
struct RestoreAuthoredDefaults {
    bool operator==(const RestoreAuthoredDefaults&) const = default;
};
}  // namespace runtime_action_variants

// Wraps the variant in a struct of its own so that the union can have a JSON description and be a
// type distinct from the bare variant. The aliases let callers write VariableAction::Set.
struct VariableAction {
    using Set = variable_action_variants::Set;
    using Toggle = variable_action_variants::Toggle;
    using Increment = variable_action_variants::Increment;
    using Decrement = variable_action_variants::Decrement;

    // Two actions are equal when they hold the same alternative with equal fields: an Increment of
    // 2 never equals a Decrement of 2.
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

    // The order matters: label() uses the index into this list to pick its text. A new kind needs
    // a label at the same position, a larger label array and a JSON description below. If it names
    // a variable, the field must be spelled variable_id, or variable_id() compiles all the same
    // and returns null.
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

// The last text, "set", is the tag value and "value" the member's key. Both belong to the JSON
// format, so changing either changes what is exchanged, whatever the C++ names are.
TIBERLIN_JSON_DESCRIBE_TAGGED(variables::VariableAction::Set, "VariableAction::Set", "set",
                              member("value", &T::value));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::VariableAction::Toggle, "VariableAction::Toggle", "toggle");

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::VariableAction::Increment, "VariableAction::Increment", "increment",
                              member("delta", &T::delta));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::VariableAction::Decrement, "VariableAction::Decrement", "decrement",
                              member("delta", &T::delta));
// Ties the union to its alternatives: `tag` is the key under which the texts above appear, and
// `variant` points at the member holding the alternative. An Increment of 2 thus has "action" as
// "increment" beside "delta" as 2.
template <>
struct Describe<variables::VariableAction> {
    static constexpr std::string_view name = "VariableAction";
    static constexpr std::string_view tag = "action";
    static constexpr auto variant = &variables::VariableAction::action;
};

// These tags carry the kind as a prefix, as in "number_set" and "string_set", because tags within
// one union must differ to tell its alternatives apart.
TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::BooleanSetTrue,
                              "RuntimeAction::BooleanSetTrue", "boolean_set_true",
                              member("variable_id", &T::variable_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::BooleanSetFalse,
                              "RuntimeAction::BooleanSetFalse", "boolean_set_false",
                              member("variable_id", &T::variable_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::BooleanToggle, "RuntimeAction::BooleanToggle", "boolean_toggle",
                              member("variable_id", &T::variable_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::NumberSet, "RuntimeAction::NumberSet", "number_set",
                              member("variable_id", &T::variable_id),
                              member("value", &T::value));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::NumberIncrement,
                              "RuntimeAction::NumberIncrement", "number_increment",
                              member("variable_id", &T::variable_id),
                              member("delta", &T::delta));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::NumberDecrement,
                              "RuntimeAction::NumberDecrement", "number_decrement",
                              member("variable_id", &T::variable_id),
                              member("delta", &T::delta));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::StringSet, "RuntimeAction::StringSet", "string_set",
                              member("variable_id", &T::variable_id),
                              member("value", &T::value));

// The tag alone separates this from "string_set", whose members have the same keys and types.
TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::EnumSet, "RuntimeAction::EnumSet", "enum_set",
                              member("variable_id", &T::variable_id),
                              member("value", &T::value));

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::ResetVariable, "RuntimeAction::ResetVariable", "reset_variable",
                              member("variable_id", &T::variable_id));

// Described without members, so the tag is the whole content.
TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::ResetAllVariables,
                              "RuntimeAction::ResetAllVariables", "reset_all_variables");

TIBERLIN_JSON_DESCRIBE_TAGGED(variables::RuntimeAction::RestoreAuthoredDefaults,
                              "RuntimeAction::RestoreAuthoredDefaults", "restore_authored_defaults");
// Uses the same "action" key as VariableAction, but the tag texts of the two unions do not
// overlap.
template <>
struct Describe<variables::RuntimeAction> {
    static constexpr std::string_view name = "RuntimeAction";
    static constexpr std::string_view tag = "action";
    static constexpr auto variant = &variables::RuntimeAction::action;
};

}  // namespace tiberlin::json

// Pairs with the instantiations at the end of actions.cpp; a union listed here needs its
// counterpart there. Stands after the descriptions and outside the namespaces, hence the full
// names.
TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::variables::VariableAction)
TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::variables::RuntimeAction)
