#pragma once
// The read-only timecode part of the engine state: the internal clock's
// position and transport, its relation to an external source, and the LTC
// and MTC statuses. Also the payload of the timecode update event. Written
// only; absent optional members are left out.

#include <cstdint>
#include <optional>
#include <string>

#include "json/describe.hpp"
#include "timecode/cue_ltc_playback_policy_readiness_summary.hpp"
#include "timecode/cue_ltc_runtime_status.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/ltc_output_policy.hpp"
#include "timecode/ltc_output_readiness_summary.hpp"
#include "timecode/ltc_test_output_status.hpp"
#include "timecode/mtc_input_summary.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"

namespace tiberlin::timecode {

// Always the variant at the mode's position (`disabled` reports `none`).
enum class TimecodeSource : std::uint8_t { none, internal, external_ltc, external_mtc };
enum class TimecodeClockState : std::uint8_t { stopped, running, paused };
// `chasing` belongs to the vocabulary; nothing sets it.
enum class TimecodeLockState : std::uint8_t { free_running, chasing, locked, lost };

struct TimecodeState {
    TimecodeSource source = TimecodeSource::none;
    TimecodeRate rate = TimecodeRate::fps25;
    TimecodeClockState state = TimecodeClockState::stopped;
    std::string current_timecode = "00:00:00:00";
    std::uint64_t current_frame = 0;
    std::string start_timecode = "00:00:00:00";
    std::uint64_t start_frame = 0;
    TimecodeMode mode = TimecodeMode::disabled;
    std::int64_t offset_ms = 0;
    TimecodeLockState lock_state = TimecodeLockState::free_running;
    std::optional<MtcInputSummary> mtc;
    std::optional<LtcInputSummary> ltc_input;
    LtcOutputPolicy ltc_output_policy;
    std::optional<LtcOutputReadinessSummary> ltc_output_readiness;
    std::optional<LtcTestOutputStatus> ltc_test_output;
    std::optional<CueLtcPlaybackPolicyReadinessSummary> cue_ltc_playback_readiness;
    std::optional<CueLtcRuntimeStatus> cue_ltc_runtime_status;

    bool operator==(const TimecodeState&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::TimecodeSource, "TimecodeSource", "none", "internal", "external_ltc",
                            "external_mtc");

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::TimecodeClockState, "TimecodeClockState", "stopped", "running", "paused");

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::TimecodeLockState, "TimecodeLockState", "free_running", "chasing", "locked",
                            "lost");

TIBERLIN_JSON_DESCRIBE(timecode::TimecodeState, "TimecodeState",
                       member("source", &T::source),
                       member("rate", &T::rate),
                       member("state", &T::state),
                       member("current_timecode", &T::current_timecode),
                       member("current_frame", &T::current_frame),
                       member("start_timecode", &T::start_timecode),
                       member("start_frame", &T::start_frame),
                       member("mode", &T::mode),
                       member("offset_ms", &T::offset_ms),
                       member("lock_state", &T::lock_state),
                       member("mtc", &T::mtc).omit_when_none(),
                       member("ltc_input", &T::ltc_input).omit_when_none(),
                       member("ltc_output_policy", &T::ltc_output_policy),
                       member("ltc_output_readiness", &T::ltc_output_readiness).omit_when_none(),
                       member("ltc_test_output", &T::ltc_test_output).omit_when_none(),
                       member("cue_ltc_playback_readiness", &T::cue_ltc_playback_readiness).omit_when_none(),
                       member("cue_ltc_runtime_status", &T::cue_ltc_runtime_status).omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in timecode_state.cpp.
TIBERLIN_JSON_WRITER_COMPILED_APART(tiberlin::timecode::TimecodeState)
