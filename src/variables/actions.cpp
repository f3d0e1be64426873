/*
 * Answers questions about a RuntimeAction from the alternative it holds: its label by variant
 * index, its variable by visiting.
 */
#include "variables/actions.hpp"

#include <array>

namespace tiberlin::variables {

namespace {

// Indexed by the variant's alternative order, so both must change together: NumberIncrement is
// alternative 4 and finds "Increment".
constexpr std::array<std::string_view, 11> labels{
    "Set True",
    "Set False",
    "Toggle",
    "Set",
    "Increment",
    "Decrement",
    "Set",
    "Set",
    "Reset Variable",
    "Reset All Variables",
    "Restore Authored Defaults",
};

}  // namespace

std::string RuntimeAction::label() const { return std::string(labels[action.index()]); }

// The pointer leads into this action and dies with it or when another alternative is assigned.
const RuntimeVariableId* RuntimeAction::variable_id() const {
    return std::visit(
        [](const auto& a) -> const RuntimeVariableId* {
            if constexpr (requires { a.variable_id; }) {
                return &a.variable_id;
            } else {
                return nullptr;
            }
        },
        action);
}

}  // namespace tiberlin::variables

// The family's codec is instantiated here once.
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::variables::VariableAction)
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::variables::RuntimeAction)
