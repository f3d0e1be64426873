#pragma once
// The state of the LTC output owned by a cue, as the front end sees it. A
// default-made status is the idle one. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::cue {
struct CueLtcOutputAssignment;
}

namespace tiberlin::timecode {

struct CueLtcRuntimeReadiness;

enum class CueLtcRuntimeState : std::uint8_t { idle, blocked, failed, running, not_implemented };

struct CueLtcRuntimeStatus {
    CueLtcRuntimeState state = CueLtcRuntimeState::idle;
    std::string state_label = "Idle";
    std::optional<std::string> active_cue_id;
    std::optional<std::string> active_cue_name;
    std::optional<std::string> route_mode;
    std::optional<std::string> timing_mode;
    std::optional<std::string> start_timecode_label;
    std::optional<std::string> frame_rate_label;
    std::optional<std::string> last_blocked_reason;
    bool runtime_implemented = true;
    std::string hardware_validation_status = "deferred";

    // The status of an assignment as judged when its cue started: the
    // readiness's state, the cue, and the assignment's fields in their
    // compact forms ("defaulttestoutput", "Fps2997Df", colons throughout).
    static CueLtcRuntimeStatus from_readiness(std::string_view cue_id, std::string_view cue_name,
                                              const cue::CueLtcOutputAssignment& assignment,
                                              const CueLtcRuntimeReadiness& readiness);

    bool operator==(const CueLtcRuntimeStatus&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::CueLtcRuntimeState, "CueLtcRuntimeState", "idle", "blocked", "failed", "running",
                            "not_implemented");

TIBERLIN_JSON_DESCRIBE(timecode::CueLtcRuntimeStatus, "CueLtcRuntimeStatus",
                       member("state", &T::state),
                       member("state_label", &T::state_label),
                       member("active_cue_id", &T::active_cue_id).omit_when_none(),
                       member("active_cue_name", &T::active_cue_name).omit_when_none(),
                       member("route_mode", &T::route_mode).omit_when_none(),
                       member("timing_mode", &T::timing_mode).omit_when_none(),
                       member("start_timecode_label", &T::start_timecode_label).omit_when_none(),
                       member("frame_rate_label", &T::frame_rate_label).omit_when_none(),
                       member("last_blocked_reason", &T::last_blocked_reason).omit_when_none(),
                       member("runtime_implemented", &T::runtime_implemented),
                       member("hardware_validation_status", &T::hardware_validation_status));

}  // namespace tiberlin::json

// Compiled once, in cue_ltc_runtime_status.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::CueLtcRuntimeStatus)
