#include "variables/validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "json/number_text.hpp"
#include "util/unicode.hpp"

namespace tiberlin::variables {

namespace {

std::string bound_text(const std::optional<double>& bound, std::string_view absent) {
    return bound ? json::plain_decimal(*bound) : std::string(absent);
}

bool outside(double value, const std::optional<double>& min, const std::optional<double>& max) {
    return (min && value < *min) || (max && value > *max);
}

bool fits_type(const RuntimeVariableValue& value, const RuntimeVariableType& type) {
    if (value.kind() != type.kind()) return false;
    const auto* allowed = type.enum_values();
    if (!allowed) return true;
    // Declared values match exactly: no trimming, letter case counts.
    return std::ranges::find(*allowed, *value.as_enum()) != allowed->end();
}

}  // namespace

Result<void> RuntimeVariable::validate_values() const {
    if (min_value && max_value && *min_value > *max_value) {
        return fail(fmt::format("Variable '{}' min value ({}) is greater than max value ({})", name,
                                json::plain_decimal(*min_value), json::plain_decimal(*max_value)));
    }
    // The range is tested before the kinds: a number variable reports a
    // runtime value out of range ahead of a default of the wrong kind.
    if (type.kind() == VariableKind::number) {
        const std::string min_text = bound_text(min_value, "-∞");
        const std::string max_text = bound_text(max_value, "∞");
        if (const auto v = default_value.as_number(); v && outside(*v, min_value, max_value)) {
            return fail(fmt::format("Default value {} for variable '{}' is outside the allowed range [{}, {}]",
                                    json::plain_decimal(*v), name, min_text, max_text));
        }
        if (const auto v = runtime_value.as_number(); v && outside(*v, min_value, max_value)) {
            return fail(fmt::format("Runtime value {} for variable '{}' is outside the allowed range [{}, {}]",
                                    json::plain_decimal(*v), name, min_text, max_text));
        }
    }
    if (!fits_type(default_value, type)) {
        return fail(fmt::format("Default value {} is not valid for {} variable '{}'", default_value.display_string(),
                                type.type_name(), name));
    }
    if (!fits_type(runtime_value, type)) {
        return fail(fmt::format("Runtime value {} is not valid for {} variable '{}'", runtime_value.display_string(),
                                type.type_name(), name));
    }
    return {};
}

std::string variable_name_key(std::string_view name) { return util::to_lower_full(util::trim_white_space(name)); }

Result<void> validate_variable_name(std::span<const RuntimeVariable> variables, std::string_view candidate,
                                    const std::optional<RuntimeVariableId>& excluded) {
    const std::string key = variable_name_key(candidate);
    if (key.empty()) return fail("Variable name cannot be empty");
    for (const auto& variable : variables) {
        if (excluded && variable.id == *excluded) continue;
        if (variable_name_key(variable.name) == key) {
            return fail(fmt::format("Variable name '{}' is already in use", candidate));
        }
    }
    return {};
}

Result<double> storable_number(const RuntimeVariable& variable, double candidate) {
    if (!std::isfinite(candidate)) {
        return fail(fmt::format("Value {} is not valid for Number variable '{}'", json::plain_decimal(candidate),
                                variable.name));
    }
    double stored = candidate;
    if (variable.min_value && stored < *variable.min_value) stored = *variable.min_value;
    if (variable.max_value && stored > *variable.max_value) stored = *variable.max_value;
    return stored;
}

}  // namespace tiberlin::variables
