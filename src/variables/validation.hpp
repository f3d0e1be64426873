#pragma once
// Checks of variable definitions. Each returns success or the one English
// text that callers pass on unchanged; none changes what it is given.
// (RuntimeVariable::validate_values is declared with the record.)

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "variables/variable.hpp"

namespace tiberlin::variables {

// The comparison key of a name: White_Space trimmed at both ends, then fully
// lower-cased, so "  ÄRGER " and "ärger" clash.
std::string variable_name_key(std::string_view name);

// Whether `candidate` may name a variable among `variables`, leaving out the
// one with id `excluded` (the variable being edited).
Result<void> validate_variable_name(std::span<const RuntimeVariable> variables, std::string_view candidate,
                                    const std::optional<RuntimeVariableId>& excluded = std::nullopt);

// The number a set, increment or decrement of `variable` may store: NaN and
// the infinities are refused ("Value inf is not valid for Number variable
// 'V'"), so a number variable never holds one; a finite number is raised to
// `min_value` and then lowered to `max_value` where those are set. The
// result is the value actually stored, which is what logs must report.
Result<double> storable_number(const RuntimeVariable& variable, double candidate);

}  // namespace tiberlin::variables
