// The variable, condition and flow checks: duplicate names, condition types
// and operators, enum values, runtime actions, wait-until conditions, jump
// targets and circular jumps, unused variables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preflight/cue_lookup.hpp"
#include "preflight/pass_fixture.hpp"
#include "preflight/variable_checks.hpp"

namespace tiberlin::preflight::testing {
namespace {

using cue::CueType;
using variables::AtomicCondition;
using variables::ComparisonOperator;
using variables::CueCondition;
using variables::LogicalOperator;
using variables::RuntimeAction;
using variables::RuntimeVariable;
using variables::RuntimeVariableType;
using variables::RuntimeVariableValue;

// The value is copied into the default before it is moved into the runtime value; the other way
// round the default would be built from a moved-from object.
RuntimeVariable variable(std::string id, std::string name, RuntimeVariableType type, RuntimeVariableValue value) {
    RuntimeVariable v;
    v.id = std::move(id);
    v.name = std::move(name);
    v.type = std::move(type);
    v.default_value = value;
    v.runtime_value = std::move(value);
    return v;
}

// Conditions and actions refer to the id 'v1', messages quote the name 'Level'. 'medium' serves
// the tests as an undeclared value.
RuntimeVariable level() {
    return variable("v1", "Level", RuntimeVariableType::enumeration({"low", "high"}), RuntimeVariableValue::enumeration("low"));
}
RuntimeVariable flag() {
    return variable("b1", "Armed", RuntimeVariableType::boolean(), RuntimeVariableValue::boolean(false));
}

// Wraps one comparison in an and_ group, so the start condition stands or falls with it. The id is
// not checked here, which lets a test name a variable that does not exist.
cue::Cue gated(std::string id, std::string variable_id, ComparisonOperator op, RuntimeVariableValue value) {
    cue::Cue c = make_cue(std::move(id), CueType::memo, "Gate");
    c.start_condition = CueCondition{LogicalOperator::and_, {AtomicCondition{std::move(variable_id), op, std::move(value)}}};
    return c;
}

// The records sit in a named local so that they outlive the lookup built on them for the call.
PreflightResult check(std::vector<cue::Cue> cues, const std::vector<RuntimeVariable>& variables) {
    const cue::CueRecords records = cue::CueRecords::from_cues(std::move(cues));
    PreflightResult out;
    check_runtime_variable_issues(CueLookup(records), variables, out);
    return out;
}

TEST(VariableChecks, ConditionTypesOperatorsAndEnumValues) {
    const PreflightResult enum_value =
        check({gated("C1", "v1", ComparisonOperator::eq, RuntimeVariableValue::enumeration("medium"))}, {level()});
    // An undeclared enum value is reported twice: as a type mismatch and as an invalid enum value
    // that lists the declared ones. The comparison respects order, so the mismatch has to come
    // first.
    EXPECT_EQ(messages(enum_value.errors),
              (std::vector<std::string>{"Cue 'Gate' compares Enum variable 'Level' to a medium value.",
                                        "Cue 'Gate' compares variable 'Level' to 'medium' which is not one of the "
                                        "declared values [\"low\", \"high\"]."}));
    EXPECT_EQ(codes(enum_value.errors), (std::vector<std::string>{"variable.condition_type_mismatch",
                                                                  "variable.condition_invalid_enum_value"}));
    EXPECT_EQ(enum_value.errors[0].cue_id, "C1");
    // Referenced, even by a wrong comparison: not unused.
    EXPECT_TRUE(enum_value.warnings.empty());

    // Rows expect the operator error ahead of the type error, as for flag() > 1, which yields
    // both. A Boolean takes eq but not gt, a number takes lte, an enum does not take lt. A string
    // "low" is not the enum value low. An enum that declares no values gets both enum errors.
    const struct {
        RuntimeVariable variable;
        ComparisonOperator op;
        RuntimeVariableValue value;
        std::vector<std::string> codes;
    } cases[] = {
        {flag(), ComparisonOperator::gt, RuntimeVariableValue::number(1),
         {"variable.condition_invalid_operator", "variable.condition_type_mismatch"}},
        {flag(), ComparisonOperator::gt, RuntimeVariableValue::boolean(true), {"variable.condition_invalid_operator"}},
        {flag(), ComparisonOperator::eq, RuntimeVariableValue::boolean(true), {}},
        {variable("n", "N", RuntimeVariableType::number(), RuntimeVariableValue::number(0)), ComparisonOperator::lte,
         RuntimeVariableValue::number(3), {}},
        {variable("n", "N", RuntimeVariableType::number(), RuntimeVariableValue::number(0)), ComparisonOperator::eq,
         RuntimeVariableValue::string("3"), {"variable.condition_type_mismatch"}},
        {level(), ComparisonOperator::eq, RuntimeVariableValue::string("low"), {"variable.condition_type_mismatch"}},
        {level(), ComparisonOperator::lt, RuntimeVariableValue::enumeration("high"), {"variable.condition_invalid_operator"}},
        {variable("e", "Empty", RuntimeVariableType::enumeration({}), RuntimeVariableValue::enumeration("")),
         ComparisonOperator::eq, RuntimeVariableValue::enumeration(""),
         {"variable.condition_type_mismatch", "variable.condition_invalid_enum_value"}},
    };
    // The cue refers to the row's own variable by id, so the missing-reference error stays out.
    // Errors are narrowed to the condition codes because a variable may earn findings of its own,
    // which the rows do not list.
    for (const auto& c : cases) {
        const PreflightResult result = check({gated("C", c.variable.id, c.op, c.value)}, {c.variable});
        EXPECT_EQ(codes(with_prefix(result.errors, "variable.condition")), c.codes)
            << c.variable.name << " " << c.value.display_string();
    }
    const PreflightResult message =
        check({gated("C", "b1", ComparisonOperator::gt, RuntimeVariableValue::boolean(true))}, {flag()});
    EXPECT_EQ(message.errors[0].message, "Cue 'Gate' uses operator Gt on Boolean variable 'Armed' which is not supported.");

    // With no variables at all the reference cannot be resolved. Exactly one error is expected:
    // there is no type, operator set or value list to judge the rest of the comparison by.
    const PreflightResult missing =
        check({gated("C", "gone", ComparisonOperator::eq, RuntimeVariableValue::number(1))}, {});
    EXPECT_EQ(messages(missing.errors),
              (std::vector<std::string>{"Cue 'Gate' condition references variable 'gone' which does not exist in this "
                                        "project."}));
}

TEST(VariableChecks, NamesValuesActionsAndUnusedVariables) {
    // ' level ' and 'Level' clash, so names are compared without regard to case or outer spaces.
    // The value 1 lies below min_value 5, which adds the second error.
    RuntimeVariable spaced = variable("v2", " level ", RuntimeVariableType::number(), RuntimeVariableValue::number(1));
    spaced.min_value = 5;  // the value is below the bound
    const PreflightResult names = check({}, {level(), spaced});
    EXPECT_EQ(codes(names.errors), (std::vector<std::string>{"variable.duplicate_name", "variable.invalid_value"}));
    EXPECT_EQ(names.errors[0].message, "Variables 'v1' and 'v2' share the same name ' level '");
    EXPECT_EQ(names.errors[0].cue_id, std::nullopt);
    EXPECT_EQ(messages(names.warnings), (std::vector<std::string>{"Variable 'Level' is not referenced by any cue "
                                                                  "condition.",
                                                                  "Variable ' level ' is not referenced by any cue "
                                                                  "condition."}));

    cue::Cue acting = make_cue("A", CueType::memo, "Act");
    // Positions matter below: entry 1 sets a number on the Boolean 'b1', entry 2 sets the
    // undeclared 'medium' and entry 6 names an unknown id. The other four are accepted, so seven
    // actions give three errors, in the order of the actions.
    acting.runtime_actions = {RuntimeAction{RuntimeAction::BooleanToggle{"b1"}},
                              RuntimeAction{RuntimeAction::NumberSet{"b1", 1}},
                              RuntimeAction{RuntimeAction::EnumSet{"v1", "medium"}},
                              RuntimeAction{RuntimeAction::EnumSet{"v1", "high"}},
                              RuntimeAction{RuntimeAction::ResetVariable{"v1"}},
                              RuntimeAction{RuntimeAction::ResetAllVariables{}},
                              RuntimeAction{RuntimeAction::StringSet{"gone", "x"}}};
    const PreflightResult actions = check({acting}, {flag(), level()});
    EXPECT_EQ(codes(actions.errors),
              (std::vector<std::string>{"variable.runtime_action_type_mismatch", "variable.runtime_action_type_mismatch",
                                        "variable.runtime_action_missing_reference"}));
    EXPECT_EQ(actions.errors[0].message, "Cue 'Act' runtime action '" + acting.runtime_actions[1].label() +
                                             "' is not valid for Boolean variable 'Armed'.");
    EXPECT_EQ(actions.errors[2].message, "Cue 'Act' runtime action '" + acting.runtime_actions[6].label() +
                                             "' references variable 'gone' which does not exist in this project.");
    // Used by actions only: not unused.
    EXPECT_TRUE(actions.warnings.empty());
}

TEST(VariableChecks, WaitUntilAndJumps) {
    // An or_ group needs one true member and an empty one has none, so the wait could never end.
    // An empty and_ group has no false member and earns no warning.
    cue::Cue waits_or = make_cue("W", CueType::memo);
    waits_or.wait_until_condition = CueCondition{LogicalOperator::or_, {}};
    cue::Cue waits_and = make_cue("X", CueType::memo);
    waits_and.wait_until_condition = CueCondition{LogicalOperator::and_, {}};
    EXPECT_EQ(codes(check({waits_or, waits_and}, {}).warnings),
              (std::vector<std::string>{"flow.wait_until_impossible"}));

    auto jump = [](std::string id, std::string target) {
        cue::Cue c = make_cue(std::move(id), CueType::memo);
        c.flow_control = cue::FlowControl{cue::FlowControl::JumpToCue{cue::CueId(std::move(target))}};
        return c;
    };
    auto to_marker = [](std::string id, std::string target, std::string marker) {
        cue::Cue c = make_cue(std::move(id), CueType::memo);
        c.flow_control =
            cue::FlowControl{cue::FlowControl::JumpToMarker{cue::CueId(std::move(target)), std::move(marker)}};
        return c;
    };

    // A to B and B to A form one loop, reported once and on A, not on both members.
    const PreflightResult pair = check({jump("A", "B"), jump("B", "A")}, {});
    ASSERT_EQ(codes(pair.errors), (std::vector<std::string>{"flow.circular_jump"}));
    EXPECT_EQ(pair.errors[0].cue_id, "A");
    EXPECT_EQ(pair.errors[0].message,
              "Cue 'A' participates in a circular jump chain. Loop protection will block this at runtime.");

    // A leads into the loop of B and C without being part of it: A, B, C, then B again. The single
    // error still names A, where the chain was entered.
    const PreflightResult lead_in = check({jump("A", "B"), jump("B", "C"), jump("C", "B")}, {});
    ASSERT_EQ(lead_in.errors.size(), 1u);
    EXPECT_EQ(lead_in.errors[0].cue_id, "A");

    // The loops A-B and C-D share one circular error. E jumps to itself, which has its own code,
    // listed first.
    const PreflightResult three_loops =
        check({jump("A", "B"), jump("B", "A"), jump("C", "D"), jump("D", "C"), jump("E", "E")}, {});
    EXPECT_EQ(codes(three_loops.errors), (std::vector<std::string>{"flow.jump_target_self", "flow.circular_jump"}));

    // A jump to a missing cue is no edge.
    EXPECT_EQ(codes(check({jump("A", "ghost"), jump("B", "A")}, {}).errors),
              (std::vector<std::string>{"flow.jump_target_missing"}));

    // Cue A has no marker 'm1', yet the self-jump is the one error reported: a jump to the own cue
    // does not earn a marker error as well.
    EXPECT_EQ(codes(check({to_marker("A", "A", "m1")}, {}).errors), (std::vector<std::string>{"flow.jump_target_self"}));
    cue::Cue target = make_cue("B", CueType::audio);
    target.markers.push_back(cue::TimelineMarker{});
    target.markers.back().id = "m1";
    // C asks for 'm1', which B has, and passes; A asks for 'm9' and is reported. B jumps nowhere,
    // so no loop is involved.
    const PreflightResult markers = check({to_marker("A", "B", "m9"), to_marker("C", "B", "m1"), target}, {});
    EXPECT_EQ(messages(markers.errors),
              (std::vector<std::string>{"Cue 'A' jumps to marker 'm9' on cue 'B', but that marker does not exist."}));
}

}  // namespace
}  // namespace tiberlin::preflight::testing
