#pragma once
// Whether LTC may go out, judged without touching the engine: the readiness
// of the test output and of the planned LTC route against the project's
// policy, buses and the devices present, and the readiness of LTC started by
// cues, for the whole show and for one assignment as its cue starts. LTC on
// the audience speakers is a loud failure, so every doubt is an issue.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "timecode/cue_ltc_playback_policy_readiness_summary.hpp"
#include "timecode/cue_ltc_runtime_status.hpp"
#include "timecode/ltc_output_policy.hpp"
#include "timecode/ltc_output_readiness_summary.hpp"

namespace tiberlin::audio {
struct AudioBus;
struct OutputDeviceInfo;
}  // namespace tiberlin::audio

namespace tiberlin::cue {
struct CueLtcOutputAssignment;
class CueList;
struct Cue;
enum class CueLtcTimingMode;
}  // namespace tiberlin::cue

namespace tiberlin::timecode {

enum class LtcOutputReadinessIssueCode : std::uint8_t {
    PolicyDisabled,
    PreflightRequired,
    MissingLtcBus,
    MissingChannelAssignment,
    MultipleChannels,
    DeviceUnavailable,
    ChannelOutOfRange,
    MainAudioCollision
};

enum class LtcOutputReadinessSeverity : std::uint8_t { info, warning, blocking };

struct LtcOutputReadinessIssue {
    LtcOutputReadinessIssueCode code;
    LtcOutputReadinessSeverity severity;
    std::string message;
};

struct LtcOutputReadiness {
    std::vector<LtcOutputReadinessIssue> issues;
    LtcOutputKind kind = LtcOutputKind::TestOutput;
    bool ready = false;
};

LtcOutputReadiness evaluate_ltc_output_readiness(LtcOutputKind kind, const LtcOutputPolicy& policy,
                                                 std::span<const audio::AudioBus> buses,
                                                 std::span<const audio::OutputDeviceInfo> devices,
                                                 bool preflight_passing);

LtcOutputReadinessSummary compute_ltc_output_readiness_summary(const LtcOutputPolicy& policy,
                                                               std::span<const audio::AudioBus> buses,
                                                               std::span<const audio::OutputDeviceInfo> devices,
                                                               bool preflight_passing);

// The enabled assignments of a show, counted once per change of its cues.
struct CueLtcAssignmentCounts {
    std::uint64_t enabled = 0;
    std::uint64_t planned = 0;
    std::uint64_t incomplete = 0;
};

CueLtcAssignmentCounts count_cue_ltc_assignments(const cue::CueList& cues);
// Adds one cue's assignment to the counts, or takes it away again: counts
// kept this way follow an edit without counting every cue.
void add_cue_ltc_assignment(CueLtcAssignmentCounts& counts, const cue::Cue& cue);
void remove_cue_ltc_assignment(CueLtcAssignmentCounts& counts, const cue::Cue& cue);

CueLtcPlaybackPolicyReadinessSummary compute_cue_ltc_playback_policy_readiness(const CueLtcPlaybackPolicy& policy,
                                                                               const CueLtcAssignmentCounts& counts,
                                                                               bool preflight_passing,
                                                                               bool show_locked);

enum class CueLtcRuntimeBlocker : std::uint8_t {
    OutputPolicyDisabled,
    DefaultRouteNotAllowed,
    PlannedRouteNotAllowed,
    HardwareValidationDeferred,
    MissingStartTimecode,
    MissingFrameRate,
    MissingDuration,
    DurationOutOfRange,
    ShowModeRequired,
    PreflightWarnings,
    TestOutputActive,
    TimingModeUnsupported
};

struct CueLtcRuntimeReadiness {
    std::vector<CueLtcRuntimeBlocker> blockers;
    std::string summary;
    std::optional<std::string> top_blocker;
    bool ready = false;
    CueLtcRuntimeState state = CueLtcRuntimeState::idle;
};

// "fixedduration", "followcueduration", …: the timing mode as LTC statuses
// show it.
std::string compact_timing_mode(cue::CueLtcTimingMode mode);

// The last preflight run's outcome; before the first run it is unknown and
// the preflight-warnings rule does not apply.
enum class PreflightOutcome : std::uint8_t { passed, not_passed, unknown };

CueLtcRuntimeReadiness evaluate_cue_ltc_runtime_blockers(const cue::CueLtcOutputAssignment& assignment,
                                                         const CueLtcPlaybackPolicy& policy, PreflightOutcome preflight,
                                                         bool show_locked, bool test_output_active);

}  // namespace tiberlin::timecode
