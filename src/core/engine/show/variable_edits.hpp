#pragma once
// What the operator asks for when defining or editing a runtime variable:
// the whole definition of a new variable, or the fields of an edit, each
// absent when it keeps its current value.

#include <optional>
#include <string>

#include "variables/variable.hpp"

namespace tiberlin::core {

struct RuntimeVariableDefinition {
    std::string name;
    variables::RuntimeVariableType type;
    std::optional<std::string> description;
    variables::RuntimeVariableValue default_value;
    variables::VariablePersistencePolicy persistence_policy = variables::VariablePersistencePolicy::persist;
    variables::VariableResetPolicy reset_policy = variables::VariableResetPolicy::manual;
    bool read_only = false;
    std::optional<double> min_value;
    std::optional<double> max_value;
};

struct RuntimeVariableEdit {
    std::optional<std::string> name;
    std::optional<std::string> description;  // an edit cannot remove a description
    std::optional<variables::RuntimeVariableType> type;
    std::optional<variables::RuntimeVariableValue> default_value;
    std::optional<variables::VariablePersistencePolicy> persistence_policy;
    std::optional<variables::VariableResetPolicy> reset_policy;
    std::optional<bool> read_only;
    // Absent: keep the bound; holding none: remove it; holding a number: set it.
    std::optional<std::optional<double>> min_value;
    std::optional<std::optional<double>> max_value;
};

}  // namespace tiberlin::core
