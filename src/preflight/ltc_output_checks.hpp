#pragma once
// LTC output before the show runs: whether the test output and the planned
// LTC route can be used as the project allows them, and the LTC assignments
// cues carry. A blocking readiness finding fails the preflight; the rest are
// warnings. Reads only.

#include <span>

#include "preflight/preflight_issue.hpp"

namespace tiberlin::audio {
struct AudioBus;
struct OutputDeviceInfo;
}  // namespace tiberlin::audio
namespace tiberlin::cue {
class CueRecords;
}
namespace tiberlin::timecode {
struct LtcOutputPolicy;
struct TimecodeConfig;
}  // namespace tiberlin::timecode

namespace tiberlin::preflight {

// Judges each output the policy allows (the test output, then the planned
// route); `preflight_passing` is whether the run has found no error so far.
PreflightResult check_ltc_output_readiness(std::span<const audio::AudioBus> buses,
                                           std::span<const audio::OutputDeviceInfo> devices,
                                           const timecode::LtcOutputPolicy& policy, bool preflight_passing);

// Warnings only: each enabled assignment's missing or contradictory
// settings, then two show-wide reminders when any cue has one.
PreflightResult check_cue_ltc_output_assignment_issues(const cue::CueRecords& cues,
                                                       const timecode::TimecodeConfig& config,
                                                       std::span<const audio::AudioBus> buses,
                                                       std::span<const audio::OutputDeviceInfo> devices,
                                                       bool preflight_passing);

}  // namespace tiberlin::preflight
