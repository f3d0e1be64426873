#pragma once
// Checks of the runtime variables and of what uses them: duplicate names and
// invalid values, conditions and runtime actions that name a missing variable
// or do not suit its type, wait-until conditions that can never hold,
// flow-control jumps to nowhere, circular jump chains and unused variables.

#include <span>

#include "preflight/preflight_issue.hpp"

namespace tiberlin::variables {
struct RuntimeVariable;
}

namespace tiberlin::preflight {

class CueLookup;

// Appends the findings to `out`: the variables in the order given, then the
// cues in list order, then one circular jump at most, then unused variables.
void check_runtime_variable_issues(const CueLookup& cues, std::span<const variables::RuntimeVariable> variables,
                                   PreflightResult& out);

}  // namespace tiberlin::preflight
