#pragma once
// The one-off output test of a marker's trigger mapping.

#include <string_view>

#include "util/result.hpp"

namespace tiberlin::cue {
struct CueId;
}
namespace tiberlin::triggers {
struct TriggerTestOutputResult;
}

namespace tiberlin::core {

class Engine;

// Performs the output side of the mapping's target once ("Show is locked",
// "Cue not found", "Marker not found", "Mapping not found"); every refusal
// and failed send of the target itself is a result, not an error. Only
// marker mappings are found, never the project's control mappings.
Result<triggers::TriggerTestOutputResult> test_trigger_output(Engine& engine, const cue::CueId& cue_id,
                                                              std::string_view marker_id,
                                                              std::string_view mapping_id);

}  // namespace tiberlin::core
