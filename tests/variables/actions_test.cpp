/*
 * Pins the JSON forms, error messages, labels and equality of two tagged action types. Each action
 * is read from an object or from an array that starts with the tag, and is written as an object
 * with the tag first. The exact error wording is part of what is checked, so renaming a variant or
 * changing the order of the variants changes expected strings here. Reading is lenient about extra
 * object keys but strict about types, tags and array lengths.
 */
#include "variables/actions.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/record_io.hpp"

namespace tiberlin::variables {
namespace {

using testing::as_text;
using testing::read_error;
using testing::read_everywhere;
using testing::tag_of;
using testing::text_error;

TEST(VariableActionReader, FormsAndErrors) {
    // Toggle has no members, so the extra `delta` is ignored when read and is gone when the action
    // is written again.
    EXPECT_EQ(read_everywhere<VariableAction>(R"({"action":"toggle","delta":1})"),
              (VariableAction{VariableAction::Toggle{}}));
    EXPECT_EQ(as_text(read_everywhere<VariableAction>(R"({"action":"toggle","delta":1})")), R"({"action":"toggle"})");
    // Both tags may come after the data they govern: `action` follows `value`, and inside it
    // `type` follows the text. The reader therefore can't rely on seeing the tag first.
    EXPECT_EQ(read_everywhere<VariableAction>(R"({"value":{"value":"x","type":"string"},"action":"set"})"),
              (VariableAction{VariableAction::Set{RuntimeVariableValue::string("x")}}));
    // The value is a double, so a whole number is written with a decimal part, 2 as 2.0.
    EXPECT_EQ(as_text(VariableAction{VariableAction::Set{RuntimeVariableValue::number(2)}}),
              R"({"action":"set","value":{"type":"number","value":2.0}})");
    // In the array form the tag comes first and the members follow by position, without names.
    EXPECT_EQ(read_everywhere<VariableAction>(R"(["decrement",0.5])"),
              (VariableAction{VariableAction::Decrement{0.5}}));

    struct Case {
        const char* text;
        const char* error;
    };
    // A missing tag and a missing member give the same kind of message, and an empty array counts
    // as a missing tag. An error inside the nested value names the nested type, not the action.
    // Numbers in strings aren't converted, and tags are case-sensitive.
    const Case cases[] = {
        {R"({"action":"increment"})", "missing field `delta`"},
        {R"({"delta":1})", "missing field `action`"},
        {"[]", "missing field `action`"},
        {R"({"action":"set","value":5})",
         "invalid type: integer `5`, expected internally tagged enum RuntimeVariableValue"},
        {R"({"action":"increment","delta":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"action":"Toggle"})",
         "unknown variant `Toggle`, expected one of `set`, `toggle`, `increment`, `decrement`"},
        {"5", "invalid type: integer `5`, expected internally tagged enum VariableAction"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<VariableAction>(c.text), c.error) << c.text;

    EXPECT_EQ((VariableAction{VariableAction::Increment{1}}), (VariableAction{VariableAction::Increment{1.0}}));
    // The kind takes part in equality, so the same delta under another kind is a different action.
    EXPECT_NE((VariableAction{VariableAction::Increment{1}}), (VariableAction{VariableAction::Decrement{1}}));
}

TEST(RuntimeActionReader, FormsAndErrors) {
    EXPECT_EQ(read_everywhere<RuntimeAction>(R"(["number_increment","v",2.5])"),
              (RuntimeAction{RuntimeAction::NumberIncrement{"v", 2.5}}));
    EXPECT_EQ(read_everywhere<RuntimeAction>(R"(["reset_all_variables"])"),
              (RuntimeAction{RuntimeAction::ResetAllVariables{}}));
    // The order of keys in an object doesn't matter, even when the tag comes last.
    EXPECT_EQ(read_everywhere<RuntimeAction>(R"({"variable_id":"v","action":"boolean_set_true"})"),
              read_everywhere<RuntimeAction>(R"({"action":"boolean_set_true","variable_id":"v"})"));
    // This kind applies to no single variable, so a `variable_id` given with it is dropped without
    // an error.
    EXPECT_EQ(read_everywhere<RuntimeAction>(R"({"action":"restore_authored_defaults","variable_id":"v"})"),
              (RuntimeAction{RuntimeAction::RestoreAuthoredDefaults{}}));

    // Writing: the tag first, then the members in order, none omitted.
    EXPECT_EQ(as_text(RuntimeAction{RuntimeAction::NumberSet{"v", -0.0}}),
              R"({"action":"number_set","variable_id":"v","value":-0.0})");
    EXPECT_EQ(as_text(RuntimeAction{RuntimeAction::EnumSet{"v", ""}}),
              R"({"action":"enum_set","variable_id":"v","value":""})");
    EXPECT_EQ(as_text(RuntimeAction{RuntimeAction::ResetAllVariables{}}), R"({"action":"reset_all_variables"})");

    struct Case {
        const char* text;
        const char* error;
    };
    // Here `number_set` takes a bare number, unlike the tagged value of `set` in VariableAction,
    // and the tag `set` itself is unknown. An explicit null is a wrong type, not a missing member.
    // Array lengths are counted after the tag: `["number_increment","v"]` has 1 element where 2
    // are needed.
    const Case cases[] = {
        {"5", "invalid type: integer `5`, expected internally tagged enum RuntimeAction"},
        {R"({"action":"number_set","variable_id":"v","value":{"type":"number","value":1}})",
         "invalid type: map, expected f64"},
        {R"({"action":"string_set","variable_id":"v"})", "missing field `value`"},
        {R"({"action":"boolean_toggle"})", "missing field `variable_id`"},
        {R"({"action":"number_decrement","variable_id":"v","delta":null})", "invalid type: null, expected f64"},
        {R"({"action":"set","variable_id":"v"})",
         "unknown variant `set`, expected one of `boolean_set_true`, `boolean_set_false`, `boolean_toggle`, "
         "`number_set`, `number_increment`, `number_decrement`, `string_set`, `enum_set`, `reset_variable`, "
         "`reset_all_variables`, `restore_authored_defaults`"},
        {R"(["number_increment","v"])",
         "invalid length 1, expected struct variant RuntimeAction::NumberIncrement with 2 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<RuntimeAction>(c.text), c.error) << c.text;
    // Surplus array elements are refused, even for a kind without members, whereas surplus object
    // keys are ignored.
    EXPECT_FALSE(json::from_text<RuntimeAction>(R"(["reset_all_variables","v"])").has_value());
    EXPECT_FALSE(json::from_text<RuntimeAction>(R"(["reset_variable","v","w"])").has_value());
    // A repeated key is an error rather than the last one winning. Column 63 is the closing brace
    // of the object, not the second `variable_id`, which ends at column 58.
    EXPECT_EQ(text_error<RuntimeAction>(R"({"action":"reset_variable","variable_id":"a","variable_id":"b"})"),
              "duplicate field `variable_id` at line 1 column 63");
}

TEST(RuntimeAction, LabelsTagsVariableAndEquality) {
    // One entry for each of the eleven kinds, in the order of the variant's alternatives. Labels
    // aren't unique: three kinds share "Set", so a label can't identify a kind.
    const std::pair<RuntimeAction, const char*> labels[] = {
        {{RuntimeAction::BooleanSetTrue{"v"}}, "Set True"},
        {{RuntimeAction::BooleanSetFalse{"v"}}, "Set False"},
        {{RuntimeAction::BooleanToggle{"v"}}, "Toggle"},
        {{RuntimeAction::NumberSet{"v", 1}}, "Set"},
        {{RuntimeAction::NumberIncrement{"v", 1}}, "Increment"},
        {{RuntimeAction::NumberDecrement{"v", 1}}, "Decrement"},
        {{RuntimeAction::StringSet{"v", "x"}}, "Set"},
        {{RuntimeAction::EnumSet{"v", "x"}}, "Set"},
        {{RuntimeAction::ResetVariable{"v"}}, "Reset Variable"},
        {{RuntimeAction::ResetAllVariables{}}, "Reset All Variables"},
        {{RuntimeAction::RestoreAuthoredDefaults{}}, "Restore Authored Defaults"},
    };
    for (const auto& [action, label] : labels) {
        EXPECT_EQ(action.label(), label);
        const bool names_one = action.variable_id() != nullptr;
        // The nine kinds that name a variable must stay at indexes 0 to 8, ahead of the two that
        // act on all variables. For those two `variable_id()` gives null, so callers must test it
        // before reading through it.
        EXPECT_EQ(names_one, action.action.index() < 9) << label;
        if (names_one) {
            EXPECT_EQ(*action.variable_id(), "v");
        }
    }
    EXPECT_EQ(tag_of(RuntimeAction{RuntimeAction::EnumSet{"v", "x"}}.action), "enum_set");

    EXPECT_NE((RuntimeAction{RuntimeAction::StringSet{"v", "x"}}), (RuntimeAction{RuntimeAction::EnumSet{"v", "x"}}));
    EXPECT_NE((RuntimeAction{RuntimeAction::StringSet{"v", "x"}}), (RuntimeAction{RuntimeAction::StringSet{"V", "x"}}));
    // Numbers compare as doubles do: 0.0 equals -0.0, although the sign is kept in the written
    // text, and NaN equals nothing, so an action holding NaN differs even from its own copy.
    EXPECT_EQ((RuntimeAction{RuntimeAction::NumberSet{"v", 0.0}}),
              (RuntimeAction{RuntimeAction::NumberSet{"v", -0.0}}));
    EXPECT_NE((RuntimeAction{RuntimeAction::NumberSet{"v", std::nan("")}}),
              (RuntimeAction{RuntimeAction::NumberSet{"v", std::nan("")}}));
}

}  // namespace
}  // namespace tiberlin::variables
