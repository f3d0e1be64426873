/*
 * Checks cue conditions from single comparisons up to whole lists, and then their JSON and debug
 * text. `compare` gives true, false or no answer; evaluating one atomic condition looks the
 * variable up and turns no answer into false; evaluating a whole condition joins those results
 * with `and` or `or` and stops as soon as the outcome is settled. The whole-condition evaluator
 * takes a callback for the atomic step, which lets a test supply values or count calls.
 */
#include "variables/conditions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/record_io.hpp"

namespace tiberlin::variables {
namespace {

using testing::as_text;
using testing::read_error;
using testing::read_everywhere;
using V = RuntimeVariableValue;
using Op = ComparisonOperator;

// The condition over plain values.
bool evaluate_condition(const VariableValues& values, const CueCondition& condition) {
    // This calls the overload that takes the condition first and a callback second, so it doesn't
    // call itself. The values are captured by reference, and the callback is used only during the
    // call.
    return evaluate_condition(condition,
                              [&](const AtomicCondition& atomic) { return evaluate_atomic_condition(values, atomic); });
}

// An empty result means that the operator doesn't apply to these kinds, which is different from a
// comparison that came out false.
TEST(Compare, AllOperatorsOverEveryKind) {
    const std::optional<bool> T = true, F = false, none = std::nullopt;
    struct Case {
        V actual;
        V expected;
        // eq, neq, gt, gte, lt, lte
        std::optional<bool> results[6];
    };
    const double nan = std::nan("");
    // The actual value stands on the left: 3 against 2.999 is true for gt and false for lt.
    // Booleans, strings and enum values know only eq and neq. NaN is still a number, so it gives
    // answers rather than none: neq is true and the other five are false. Text is compared
    // exactly, including case and trailing spaces.
    const Case cases[] = {
        {V::boolean(true), V::boolean(true), {T, F, none, none, none, none}},
        {V::boolean(true), V::boolean(false), {F, T, none, none, none, none}},
        {V::number(3), V::number(3), {T, F, F, T, F, T}},
        {V::number(3), V::number(3.5), {F, T, F, F, T, T}},
        {V::number(3), V::number(2.999), {F, T, T, T, F, F}},
        {V::number(0.0), V::number(-0.0), {T, F, F, T, F, T}},
        {V::number(nan), V::number(nan), {F, T, F, F, F, F}},
        {V::number(1), V::number(nan), {F, T, F, F, F, F}},
        {V::string("Open"), V::string("Open"), {T, F, none, none, none, none}},
        {V::string("Open"), V::string("open"), {F, T, none, none, none, none}},
        {V::string("b"), V::string("a"), {F, T, none, none, none, none}},
        {V::enumeration("red"), V::enumeration("red"), {T, F, none, none, none, none}},
        {V::enumeration("red"), V::enumeration("red "), {F, T, none, none, none, none}},
        // Different kinds never compare, not even for "neq".
        {V::enumeration("red"), V::string("red"), {none, none, none, none, none, none}},
        {V::number(1), V::boolean(true), {none, none, none, none, none, none}},
        {V::string("1"), V::number(1), {none, none, none, none, none, none}},
    };
    // The order must match the columns of `results`, since both are indexed by the same `i`.
    const Op ops[] = {Op::eq, Op::neq, Op::gt, Op::gte, Op::lt, Op::lte};
    for (const auto& c : cases) {
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(compare(ops[i], c.actual, c.expected), c.results[i])
                << debug_text(c.actual) << " " << json::debug_name(ops[i]) << " " << debug_text(c.expected);
        }
    }
}

TEST(EvaluateAtomicCondition, UncomparableAndMissingCountAsFalse) {
    const VariableValues values{{"flag", V::boolean(true)}, {"count", V::number(3)}, {"colour", V::enumeration("red")}};
    const Op ops[] = {Op::eq, Op::neq, Op::gt, Op::gte, Op::lt, Op::lte};
    for (Op op : ops) {
        // Even neq is false for a variable that isn't there, so neq isn't the opposite of eq at
        // this level: both fail for a missing variable or one of another kind.
        EXPECT_FALSE(evaluate_atomic_condition(values, {"missing", op, V::number(3)}));
        EXPECT_FALSE(evaluate_atomic_condition({}, {"count", op, V::number(3)}));
        EXPECT_FALSE(evaluate_atomic_condition(values, {"colour", op, V::string("red")}));
    }
    EXPECT_TRUE(evaluate_atomic_condition(values, {"flag", Op::eq, V::boolean(true)}));
    EXPECT_TRUE(evaluate_atomic_condition(values, {"flag", Op::neq, V::boolean(false)}));
    // An order operator on a boolean has no answer, which ends up as false here.
    EXPECT_FALSE(evaluate_atomic_condition(values, {"flag", Op::gt, V::boolean(true)}));
    EXPECT_TRUE(evaluate_atomic_condition(values, {"count", Op::gte, V::number(3)}));
    // Variable ids are case-sensitive, so "Count" doesn't find "count" and the condition fails.
    EXPECT_FALSE(evaluate_atomic_condition(values, {"Count", Op::gte, V::number(3)}));
    // An enum value compares as its text; declared values are not consulted.
    EXPECT_TRUE(evaluate_atomic_condition(values, {"colour", Op::eq, V::enumeration("red")}));
}

TEST(EvaluateCondition, EmptyListsAndShortCircuitOrder) {
    const VariableValues values{{"a", V::number(1)}};
    // With no conditions, `and` holds because nothing failed, and `or` fails because nothing held.
    // A cue condition with an empty list therefore depends on its operator alone.
    EXPECT_TRUE(evaluate_condition(values, CueCondition{LogicalOperator::and_, {}}));
    EXPECT_FALSE(evaluate_condition(values, CueCondition{LogicalOperator::or_, {}}));

    const AtomicCondition holds{"a", Op::eq, V::number(1)};
    const AtomicCondition fails{"a", Op::eq, V::number(2)};
    // `evaluated` is the number of atomic conditions the evaluator may look at before it stops.
    struct Case {
        LogicalOperator op;
        std::vector<AtomicCondition> list;
        bool result;
        std::size_t evaluated;
    };
    // Evaluation runs from the front: `and` stops at the first failure and `or` at the first
    // success. With `and` over fails, holds, holds the first item settles it after 1 call; with
    // the failure in third place it takes 3. Lists that never settle early are walked to the end.
    const Case cases[] = {
        {LogicalOperator::and_, {fails, holds, holds}, false, 1},
        {LogicalOperator::and_, {holds, holds, fails}, false, 3},
        {LogicalOperator::and_, {holds, holds}, true, 2},
        {LogicalOperator::or_, {holds, fails, fails}, true, 1},
        {LogicalOperator::or_, {fails, fails, holds}, true, 3},
        {LogicalOperator::or_, {fails, fails}, false, 2},
    };
    for (const auto& c : cases) {
        const CueCondition condition{c.op, c.list};
        std::size_t evaluated = 0;
        // Counting inside the callback shows how many items were really visited, which the result
        // alone can't tell.
        const bool result = evaluate_condition(condition, [&](const AtomicCondition& atomic) {
            ++evaluated;
            return evaluate_atomic_condition(values, atomic);
        });
        EXPECT_EQ(result, c.result) << debug_text(condition);
        EXPECT_EQ(evaluated, c.evaluated) << debug_text(condition);
        EXPECT_EQ(evaluate_condition(values, condition), c.result);
    }
}

TEST(CueCondition, JsonFormAndDebugText) {
    // The keys come in a different order from the written one at every level, to show that reading
    // goes by name. The text written back has a fixed order, and 3 becomes 3.0.
    const auto condition = read_everywhere<CueCondition>(
        R"({"conditions":[{"value":{"type":"number","value":3},"operator":"gte","variable_id":"scene"}],)"
        R"("operator":"and"})");
    EXPECT_EQ(as_text(condition), R"({"operator":"and","conditions":[{"variable_id":"scene","operator":"gte",)"
                                  R"("value":{"type":"number","value":3.0}}]})");
    // The debug text has its own spelling: operators are capitalised, and the id is wrapped in its
    // type name, unlike in JSON.
    EXPECT_EQ(debug_text(condition),
              "CueCondition { operator: And, conditions: [AtomicCondition { variable_id: RuntimeVariableId(\"scene\"), "
              "operator: Gte, value: Number { value: 3.0 } }] }");
    EXPECT_EQ(debug_text(CueCondition{LogicalOperator::or_, {}}), "CueCondition { operator: Or, conditions: [] }");
    // The quote inside the string must come out escaped in the debug text and survive the round
    // trip through JSON.
    const CueCondition two{LogicalOperator::or_, {{"a", Op::neq, V::string("x\"y")}, {"b", Op::lte, V::number(0.5)}}};
    EXPECT_EQ(debug_text(two),
              "CueCondition { operator: Or, conditions: [AtomicCondition { variable_id: RuntimeVariableId(\"a\"), "
              "operator: Neq, value: String { value: \"x\\\"y\" } }, AtomicCondition { variable_id: "
              "RuntimeVariableId(\"b\"), operator: Lte, value: Number { value: 0.5 } }] }");
    EXPECT_EQ(read_everywhere<CueCondition>(as_text(two)), two);

    // Nothing beyond the JSON form is checked: an unknown id, an ill-suited
    // operator and an empty list all read.
    EXPECT_EQ(read_everywhere<CueCondition>(R"({"operator":"or","conditions":[]})"),
              (CueCondition{LogicalOperator::or_, {}}));
    // The array form works at each level at once: operator then list, within it id, operator and
    // value, and within that the kind and its content. The operator `lt` on a boolean is accepted
    // here, though it can never hold when evaluated.
    EXPECT_EQ(read_everywhere<CueCondition>(R"(["and",[["x","lt",["boolean",true]]]])"),
              (CueCondition{LogicalOperator::and_, {{"x", Op::lt, V::boolean(true)}}}));

    struct Case {
        const char* text;
        const char* error;
    };
    // Operators must be spelled exactly, so "AND" and "ge" are unknown. The message names two
    // choices as "`and` or `or`" but introduces a longer list with "one of". A null list is a
    // wrong type, not an empty list, and errors in an inner condition come out with no mention of
    // its position.
    const Case cases[] = {
        {R"({"conditions":[]})", "missing field `operator`"},
        {R"({"operator":"and"})", "missing field `conditions`"},
        {R"({"operator":"AND","conditions":[]})", "unknown variant `AND`, expected `and` or `or`"},
        {R"({"operator":"and","conditions":[{"variable_id":"x","operator":"ge","value":["number",1]}]})",
         "unknown variant `ge`, expected one of `eq`, `neq`, `gt`, `gte`, `lt`, `lte`"},
        {R"({"operator":"and","conditions":[{"variable_id":"x","operator":"eq"}]})", "missing field `value`"},
        {R"({"operator":"and","conditions":[{"operator":"eq","value":["number",1]}]})", "missing field `variable_id`"},
        {R"({"operator":"and","conditions":null})", "invalid type: null, expected a sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<CueCondition>(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace tiberlin::variables
