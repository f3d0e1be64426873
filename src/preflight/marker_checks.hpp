#pragma once
// Checks of a cue's timeline markers: a legacy trigger or a stored trigger
// mapping that targets its own cue, a Group that contains the cue, or a cue
// (or actor-support track) that does not exist; and a retrigger policy the
// mapping's kind of target cannot honour.

#include "preflight/preflight_issue.hpp"

namespace tiberlin::cue {
struct Cue;
}

namespace tiberlin::preflight {

class CueLookup;

// Every marker of the cue, in order; the cue may be of any type.
void check_cue_markers(const cue::Cue& cue, const CueLookup& cues, PreflightResult& out);

}  // namespace tiberlin::preflight
