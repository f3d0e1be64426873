#include "cue/id.hpp"

#include "json/error.hpp"

namespace tiberlin::cue {

std::string debug_form(const CueId& id) { return "CueId(" + json::debug_quoted(id.text) + ")"; }

}  // namespace tiberlin::cue
