/*
 * Judges a condition against the current variable values and renders conditions as text.
 * Evaluation looks the variable up and hands both values to the comparison, which answers true,
 * false or nothing when the question makes no sense; evaluation turns nothing into false.
 */
#include "variables/conditions.hpp"

namespace tiberlin::variables {

std::optional<bool> compare(ComparisonOperator op, const RuntimeVariableValue& actual,
                            const RuntimeVariableValue& expected) {
    // Kinds are never converted: the number 1 and the text "1" give no answer, even for neq. Past
    // this check both sides are numbers or neither is, which the dereferences below rely on.
    if (actual.kind() != expected.kind()) return std::nullopt;
    if (actual.kind() == VariableKind::number) {
        const double a = *actual.as_number();
        const double e = *expected.as_number();
        switch (op) {
            case ComparisonOperator::eq:
                return a == e;
            case ComparisonOperator::neq:
                return a != e;
            case ComparisonOperator::gt:
                return a > e;
            case ComparisonOperator::gte:
                return a >= e;
            case ComparisonOperator::lt:
                return a < e;
            case ComparisonOperator::lte:
                return a <= e;
        }
        // Reached only when `op` holds none of the six enumerators.
        return std::nullopt;
    }
    // Booleans, strings and enum texts (compared as texts, byte for byte)
    // only know equality.
    switch (op) {
        case ComparisonOperator::eq:
            return actual == expected;
        case ComparisonOperator::neq:
            return !(actual == expected);
        default:
            return std::nullopt;
    }
}

bool evaluate_atomic_condition(const VariableValues& values, const AtomicCondition& condition) {
    const auto it = values.find(condition.variable_id);
    if (it == values.end()) return false;
    // A comparison without an answer fails the condition, so neq across different kinds is false,
    // not true.
    return compare(condition.operator_, it->second, condition.value).value_or(false);
}

std::string debug_text(const AtomicCondition& condition) {
    return "AtomicCondition { variable_id: " + debug_text_of_id(condition.variable_id) +
           ", operator: " + json::debug_name(condition.operator_) + ", value: " + debug_text(condition.value) + " }";
}

// Commas go between entries only; an empty list ends in "conditions: [] }".
std::string debug_text(const CueCondition& condition) {
    std::string out = "CueCondition { operator: " + json::debug_name(condition.operator_) + ", conditions: [";
    for (std::size_t i = 0; i < condition.conditions.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_text(condition.conditions[i]);
    }
    return out + "] }";
}

}  // namespace tiberlin::variables

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::variables::AtomicCondition)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::variables::CueCondition)
