/*
 * Tests the three checks a variable passes before it is stored: its bounds and values, its name
 * among the other variables, and a number about to become its value. Each returns either success
 * or an error text, and the tests compare the full text, since the wording shows which check
 * failed first. The helpers turn success into "ok" so that passing and failing cases fit in one
 * table.
 */
#include "variables/validation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tiberlin::variables {
namespace {

using V = RuntimeVariableValue;

// Builds a variable without checking it, so the cases can hold combinations that validation
// refuses. An omitted bound means unbounded on that side.
RuntimeVariable variable(RuntimeVariableType type, V default_value, V runtime_value,
                         std::optional<double> min = std::nullopt, std::optional<double> max = std::nullopt) {
    RuntimeVariable v;
    v.id = "id";
    v.name = "V";
    v.type = std::move(type);
    v.default_value = std::move(default_value);
    v.runtime_value = std::move(runtime_value);
    v.min_value = min;
    v.max_value = max;
    return v;
}

std::string error_of(const RuntimeVariable& v) {
    const auto r = v.validate_values();
    return r ? std::string("ok") : r.error();
}

// The order is: the bounds against each other, then the range of numeric values, then the kind of
// the default, then the kind of the runtime value.
TEST(ValidateValues, ChecksInOrderAndStopsAtTheFirstFailure) {
    const auto number = RuntimeVariableType::number();
    const auto ab = RuntimeVariableType::enumeration({"a", "b"});
    struct Case {
        RuntimeVariable variable;
        std::string expected;
    };
    // In the first case 5 lies outside 10..0 as well, yet only the bounds are reported, because
    // their order is checked first and for every type, as the boolean case shows. Equal bounds
    // pass, and both ends belong to the range: 10 with a maximum of 10 is ok. An absent bound
    // prints as -∞ or ∞. The range check skips a value that is not a number, so string "x" fails
    // later, by kind. An enum with no values refuses even the empty text, which leaves two spaces
    // in the message.
    const Case cases[] = {
        {variable(number, V::number(5), V::number(5), 10, 0),
         "Variable 'V' min value (10) is greater than max value (0)"},
        {variable(RuntimeVariableType::boolean(), V::boolean(true), V::boolean(true), 10, 0),
         "Variable 'V' min value (10) is greater than max value (0)"},
        {variable(number, V::number(5), V::number(5), 0.5, -2.25),
         "Variable 'V' min value (0.5) is greater than max value (-2.25)"},
        {variable(number, V::number(5), V::number(5), 5, 5), "ok"},
        {variable(number, V::number(12), V::number(0), std::nullopt, 10),
         "Default value 12 for variable 'V' is outside the allowed range [-∞, 10]"},
        {variable(number, V::number(0), V::number(-1), 0, std::nullopt),
         "Runtime value -1 for variable 'V' is outside the allowed range [0, ∞]"},
        {variable(number, V::number(2.5), V::number(2.5), 0, 10), "ok"},
        {variable(number, V::number(0), V::number(10), 0, 10), "ok"},
        {variable(number, V::number(1e21), V::number(0)), "ok"},
        // The range of the runtime value comes before the kind of the default.
        {variable(number, V::string("x"), V::number(50), std::nullopt, 10),
         "Runtime value 50 for variable 'V' is outside the allowed range [-∞, 10]"},
        {variable(number, V::string("x"), V::number(5), std::nullopt, 10),
         "Default value x is not valid for Number variable 'V'"},
        {variable(ab, V::enumeration("A"), V::enumeration("a")), "Default value A is not valid for Enum variable 'V'"},
        {variable(ab, V::enumeration("a"), V::enumeration("c")), "Runtime value c is not valid for Enum variable 'V'"},
        {variable(ab, V::string("a"), V::enumeration("a")), "Default value a is not valid for Enum variable 'V'"},
        {variable(ab, V::enumeration("b"), V::enumeration("a")), "ok"},
        {variable(RuntimeVariableType::enumeration({}), V::enumeration(""), V::enumeration("")),
         "Default value  is not valid for Enum variable 'V'"},
        {variable(RuntimeVariableType::string(), V::number(3), V::string("")),
         "Default value 3 is not valid for String variable 'V'"},
        {variable(RuntimeVariableType::boolean(), V::boolean(false), V::string("yes")),
         "Runtime value yes is not valid for Boolean variable 'V'"},
        // Bounds mean nothing to other types beyond their own order.
        {variable(RuntimeVariableType::string(), V::string("s"), V::string("t"), 1, 2), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.variable), c.expected) << c.expected;
}

TEST(ValidateVariableName, TrimsFoldsCaseAndSkipsTheExcludedId) {
    std::vector<RuntimeVariable> show(2);
    show[0].id = "level-id";
    show[0].name = "Level";
    show[1].id = "anger-id";
    // The stored name carries a no-break space and a tab, so a match needs stored names trimmed as
    // well as the new one.
    show[1].name = "\u00a0ärger\t";

    // Without an excluded id every variable in the list counts, as when a new one is being named.
    const auto error_for = [&](std::string_view name, std::optional<RuntimeVariableId> excluded = std::nullopt) {
        const auto r = validate_variable_name(show, name, excluded);
        return r ? std::string("ok") : r.error();
    };
    EXPECT_EQ(error_for(""), "Variable name cannot be empty");
    EXPECT_EQ(error_for("   "), "Variable name cannot be empty");
    // An ideographic space and a newline: trimming covers Unicode white space, not just ASCII
    // blanks.
    EXPECT_EQ(error_for("\u3000\n"), "Variable name cannot be empty");
    // The match is made on the trimmed, case-folded name, but the message quotes the name as it
    // was given, spaces included.
    EXPECT_EQ(error_for(" level "), "Variable name ' level ' is already in use");
    // Case folding must reach beyond ASCII: Ä has to match ä.
    EXPECT_EQ(error_for("ÄRGER"), "Variable name 'ÄRGER' is already in use");
    // The excluded id lets a variable keep its own name, or change only its case, without clashing
    // with itself.
    EXPECT_EQ(error_for("LEVEL", "level-id"), "ok");
    // Only the excluded variable is skipped; a clash with another one still counts.
    EXPECT_EQ(error_for("ärger", "level-id"), "Variable name 'ärger' is already in use");
    EXPECT_EQ(error_for("Level 2"), "ok");
    EXPECT_EQ(error_for("Level", std::nullopt), "Variable name 'Level' is already in use");
    EXPECT_EQ(validate_variable_name({}, "x").has_value(), true);
}

TEST(StorableNumber, RefusesNonFiniteValuesAndClampsToTheBounds) {
    auto v = variable(RuntimeVariableType::number(), V::number(0), V::number(0), 0, 10);
    v.name = "Count";
    EXPECT_EQ(storable_number(v, 5).value(), 5);
    EXPECT_EQ(storable_number(v, -3).value(), 0);
    EXPECT_EQ(storable_number(v, 12).value(), 10);
    // NaN and the infinities are refused before clamping. Clamped first, infinity would quietly
    // become 10 and -infinity 0.
    EXPECT_EQ(storable_number(v, std::numeric_limits<double>::quiet_NaN()).error(),
              "Value NaN is not valid for Number variable 'Count'");
    EXPECT_EQ(storable_number(v, std::numeric_limits<double>::infinity()).error(),
              "Value inf is not valid for Number variable 'Count'");
    EXPECT_EQ(storable_number(v, -std::numeric_limits<double>::infinity()).error(),
              "Value -inf is not valid for Number variable 'Count'");
    // The sum of two huge finite numbers overflows to infinity: refused too.
    const double huge = std::numeric_limits<double>::max();
    // With the bounds gone nothing is clamped, so the largest finite double is stored unchanged
    // while its double, infinity, is still refused.
    v.min_value.reset();
    v.max_value.reset();
    EXPECT_FALSE(storable_number(v, huge + huge).has_value());
    EXPECT_EQ(storable_number(v, huge).value(), huge);
}

}  // namespace
}  // namespace tiberlin::variables
