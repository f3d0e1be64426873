#pragma once
// The project's timecode settings, every cue's timecode trigger and
// timecode metadata, and whether timecode-triggered playback can be armed as
// configured. Reads only; positions are compared as frames at the project
// rate, so two texts naming one frame are duplicates.

#include "preflight/preflight_issue.hpp"

namespace tiberlin::cue {
class CueRecords;
}
namespace tiberlin::timecode {
struct TimecodeConfig;
}

namespace tiberlin::preflight {

void check_timecode(const cue::CueRecords& cues, const timecode::TimecodeConfig& config, PreflightResult& out);

}  // namespace tiberlin::preflight
