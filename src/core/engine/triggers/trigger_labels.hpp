#pragma once
// The labels the trigger monitor shows for a mapping's settings.

#include <string_view>

#include "triggers/mapping.hpp"

namespace tiberlin::core {

// "Allow", "Ignore while active", "Restart", "Queue once".
std::string_view trigger_retrigger_policy_label(triggers::RetriggerPolicy policy);

}  // namespace tiberlin::core
