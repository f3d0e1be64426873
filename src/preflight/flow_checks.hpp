#pragma once
// Checks of the cues that shape the flow of a show: groups (with the scene
// mode and its timer overlays), timers, memos, waits, stops and calls. They
// catch settings that make a cue do nothing, do everything, wait for ever or
// show nothing, and targets that point nowhere.

#include "preflight/preflight_issue.hpp"

namespace tiberlin::cue {
struct Cue;
}

namespace tiberlin::preflight {

class CueLookup;

void check_group_cue(const cue::Cue& cue, const CueLookup& cues, PreflightResult& out);
void check_timer_cue(const cue::Cue& cue, const CueLookup& cues, PreflightResult& out);
void check_memo_cue(const cue::Cue& cue, PreflightResult& out);
void check_wait_cue(const cue::Cue& cue, PreflightResult& out);
void check_stop_cue(const cue::Cue& cue, const CueLookup& cues, PreflightResult& out);
void check_call_cue(const cue::Cue& cue, const CueLookup& cues, PreflightResult& out);

}  // namespace tiberlin::preflight
