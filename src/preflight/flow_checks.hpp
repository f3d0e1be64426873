#pragma once
// Checks of the cues that shape the flow of a show: groups (with the scene
// mode and its timer overlays), timers, memos, waits, stops and calls. They
// catch settings that make a cue do nothing, do everything, wait for ever or
// show nothing, and targets that point nowhere.

#include "preflight/cue_type_checks.hpp"
#include "preflight/preflight_issue.hpp"

namespace tiberlin::cue {
struct Cue;
}

namespace tiberlin::preflight {

class CueLookup;

// The timer's checks with the show's cues alone; the checks of each of these
// types as the pass runs them are declared in cue_type_checks.hpp.
void check_timer_cue(const cue::Cue& cue, const CueLookup& cues, PreflightResult& out);

}  // namespace tiberlin::preflight
