#pragma once
// Checks of the cues that send messages to other equipment: OSC, MIDI and
// HTTP cues left at their starting targets, empty or malformed addresses and
// URLs, MIDI values outside 7 bits and HTTP time-outs outside their range.
// The cue records alone are read: nothing is sent and no name is resolved.

#include "preflight/cue_type_checks.hpp"
#include "preflight/preflight_issue.hpp"

namespace tiberlin::cue {
struct Cue;
}

namespace tiberlin::preflight {

// Each check with the cue alone; as the pass runs them they are declared in
// cue_type_checks.hpp.
void check_osc_cue(const cue::Cue& cue, PreflightResult& out);
void check_midi_cue(const cue::Cue& cue, PreflightResult& out);
void check_http_cue(const cue::Cue& cue, PreflightResult& out);

}  // namespace tiberlin::preflight
