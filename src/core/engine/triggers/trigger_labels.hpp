#pragma once
// The labels the trigger monitor shows for a mapping's settings.

#include <string_view>

#include "triggers/targets.hpp"

namespace tiberlin::core {

// "Internal Cue", "MA3", "QLab", "OSC", "MIDI", "HTTP / Webhook", ...
std::string_view trigger_family_label(triggers::TriggerTargetFamily family);

}  // namespace tiberlin::core
