#pragma once
// Cue conditions: comparisons of runtime variables with literal values,
// joined by "and" or "or". Evaluation never fails: whatever cannot be
// compared counts as not holding.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/describe.hpp"
#include "variables/variable.hpp"

namespace tiberlin::variables {

// `and_`/`or_`: the plain words are C++ operator tokens.
enum class LogicalOperator : std::uint8_t { and_, or_ };
enum class ComparisonOperator : std::uint8_t { eq, neq, gt, gte, lt, lte };

struct AtomicCondition {
    RuntimeVariableId variable_id;
    ComparisonOperator operator_ = ComparisonOperator::eq;
    RuntimeVariableValue value;
    bool operator==(const AtomicCondition&) const = default;
};

struct CueCondition {
    LogicalOperator operator_ = LogicalOperator::and_;
    std::vector<AtomicCondition> conditions;
    bool operator==(const CueCondition&) const = default;
};

// The current value of every variable of the show, by id.
using VariableValues = std::unordered_map<RuntimeVariableId, RuntimeVariableValue>;

// `actual` (the variable's value) against `expected` (the condition's): none
// when the operator does not apply (different kinds, or an ordering operator
// on anything but two numbers). Numbers follow IEEE 754 without tolerance.
std::optional<bool> compare(ComparisonOperator op, const RuntimeVariableValue& actual,
                            const RuntimeVariableValue& expected);

// False for a variable that is not in `values` and for anything `compare`
// cannot decide, "neq" included.
bool evaluate_atomic_condition(const VariableValues& values, const AtomicCondition& condition);

// Combines the atomic conditions in list order and stops at the first that
// decides: an empty "and" holds, an empty "or" never does.
template <class Holds>
bool evaluate_condition(const CueCondition& condition, Holds&& holds) {
    const bool any = condition.operator_ == LogicalOperator::or_;
    for (const auto& atomic : condition.conditions) {
        if (static_cast<bool>(holds(atomic)) == any) return any;
    }
    return !any;
}

// `AtomicCondition { variable_id: RuntimeVariableId("scene"), operator: Gte, value: Number { value: 3.0 } }`.
std::string debug_text(const AtomicCondition& condition);
// `CueCondition { operator: Or, conditions: [] }`: also the summary of the
// condition a cue waits for, published in the engine state.
std::string debug_text(const CueCondition& condition);

}  // namespace tiberlin::variables

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(variables::LogicalOperator, "LogicalOperator", "and", "or");
TIBERLIN_JSON_DESCRIBE_ENUM(variables::ComparisonOperator, "ComparisonOperator", "eq", "neq", "gt", "gte", "lt", "lte");

TIBERLIN_JSON_DESCRIBE(variables::AtomicCondition, "AtomicCondition",
                       member("variable_id", &T::variable_id),
                       member("operator", &T::operator_),
                       member("value", &T::value));

TIBERLIN_JSON_DESCRIBE(variables::CueCondition, "CueCondition",
                       member("operator", &T::operator_),
                       member("conditions", &T::conditions));

}  // namespace tiberlin::json

// Compiled once, in conditions.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::AtomicCondition)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::variables::CueCondition)
