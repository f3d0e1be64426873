#include "variables/variable.hpp"

#include <bit>

#include "json/error.hpp"
#include "json/number_text.hpp"

namespace tiberlin::variables {

namespace {

constexpr std::array<std::string_view, 4> kind_names{"Boolean", "Number", "String", "Enum"};
static_assert(std::size(kind_names) == static_cast<std::size_t>(VariableKind::enumeration) + 1);

bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

}  // namespace

std::string debug_text_of_id(std::string_view id) { return "RuntimeVariableId(" + json::debug_quoted(id) + ")"; }

std::string_view kind_name(VariableKind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

const std::vector<std::string>* RuntimeVariableType::enum_values() const {
    const auto* e = std::get_if<Enum>(&data);
    return e ? &e->values : nullptr;
}

std::optional<bool> RuntimeVariableValue::as_boolean() const {
    const auto* v = std::get_if<Boolean>(&data);
    return v ? std::optional<bool>(v->value) : std::nullopt;
}

std::optional<double> RuntimeVariableValue::as_number() const {
    const auto* v = std::get_if<Number>(&data);
    return v ? std::optional<double>(v->value) : std::nullopt;
}

const std::string* RuntimeVariableValue::as_enum() const {
    const auto* v = std::get_if<Enum>(&data);
    return v ? &v->value : nullptr;
}

std::string RuntimeVariableValue::display_string() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Boolean>) {
                return v.value ? "true" : "false";
            } else if constexpr (std::is_same_v<V, Number>) {
                return json::plain_decimal(v.value);
            } else {
                return v.value;
            }
        },
        data);
}

std::string debug_text(const RuntimeVariableValue& value) {
    std::string payload = std::visit(
        [](const auto& v) -> std::string {
            using V = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<V, RuntimeVariableValue::Boolean>) {
                return v.value ? "true" : "false";
            } else if constexpr (std::is_same_v<V, RuntimeVariableValue::Number>) {
                return json::debug_decimal(v.value);
            } else {
                return json::debug_quoted(v.value);
            }
        },
        value.data);
    return std::string(value.type_name()) + " { value: " + payload + " }";
}

bool RuntimeVariable::operator==(const RuntimeVariable& other) const {
    return id == other.id && name == other.name && type == other.type && description == other.description &&
           default_value == other.default_value && runtime_value == other.runtime_value &&
           persistence_policy == other.persistence_policy && reset_policy == other.reset_policy &&
           read_only == other.read_only && same_bits(min_value, other.min_value) &&
           same_bits(max_value, other.max_value);
}

}  // namespace tiberlin::variables

// The family's codec is instantiated here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::variables::RuntimeVariableType)
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::variables::RuntimeVariableValue)

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::variables::RuntimeVariable)
