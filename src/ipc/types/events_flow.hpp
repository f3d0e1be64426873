#pragma once
// Flow events: automatic continuation, condition waits, jumps, restarts,
// timeline markers and Call cues.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cue/id.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/events_cue.hpp"
#include "json/describe.hpp"

namespace tiberlin::ipc::events {

// A cue's flow went on to the next cue: one shape, each kind a type of its
// own through its tag.
template <class Tag>
struct CueFlowedOn {
    cue::CueId source_cue_id;
    cue::CueId next_cue_id;

    bool operator==(const CueFlowedOn&) const = default;
};

using CueAutoContinued = CueFlowedOn<struct CueAutoContinuedTag>;
using CueAutoFollowed = CueFlowedOn<struct CueAutoFollowedTag>;

struct CueAutoFlowBlocked {
    cue::CueId source_cue_id;
    std::string reason;

    bool operator==(const CueAutoFlowBlocked&) const = default;
};

struct CueWaitEntered {
    cue::CueId cue_id;
    std::string kind;

    bool operator==(const CueWaitEntered&) const = default;
};

using CueWaitReleased = CueReasonEvent<struct CueWaitReleasedTag>;

struct JumpPerformed {
    cue::CueId source_cue_id;
    cue::CueId target_cue_id;
    std::optional<std::string> marker_id;

    bool operator==(const JumpPerformed&) const = default;
};

struct GroupRestarted {
    cue::CueId source_cue_id;
    cue::CueId group_cue_id;

    bool operator==(const GroupRestarted&) const = default;
};

// A whole-show action a cue's flow control asked for, naming that cue.
template <class Tag>
struct ShowActionBy {
    cue::CueId source_cue_id;

    bool operator==(const ShowActionBy&) const = default;
};

using ShowRestarted = ShowActionBy<struct ShowRestartedTag>;
using StopRequested = ShowActionBy<struct StopRequestedTag>;

struct MarkerTriggered {
    cue::CueId source_cue_id;
    std::string marker_id;
    std::string marker_name;
    std::uint64_t marker_time_ms = 0;
    cue::CueId target_cue_id;

    bool operator==(const MarkerTriggered&) const = default;
};

struct CallTargetLaunched {
    cue::CueId source_cue_id;
    cue::CueId target_cue_id;
    cue::CallMode mode = cue::CallMode::fire_and_continue;

    bool operator==(const CallTargetLaunched&) const = default;
};

}  // namespace tiberlin::ipc::events

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueAutoContinued, "Event::CueAutoContinued", "cue_auto_continued",
                              member("source_cue_id", &T::source_cue_id),
                              member("next_cue_id", &T::next_cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueAutoFollowed, "Event::CueAutoFollowed", "cue_auto_followed",
                              member("source_cue_id", &T::source_cue_id),
                              member("next_cue_id", &T::next_cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueAutoFlowBlocked, "Event::CueAutoFlowBlocked", "cue_auto_flow_blocked",
                              member("source_cue_id", &T::source_cue_id),
                              member("reason", &T::reason));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueWaitEntered, "Event::CueWaitEntered", "cue_wait_entered",
                              member("cue_id", &T::cue_id),
                              member("kind", &T::kind));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CueWaitReleased, "Event::CueWaitReleased", "cue_wait_released",
                              member("cue_id", &T::cue_id),
                              member("reason", &T::reason));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::JumpPerformed, "Event::JumpPerformed", "jump_performed",
                              member("source_cue_id", &T::source_cue_id),
                              member("target_cue_id", &T::target_cue_id),
                              member("marker_id", &T::marker_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::GroupRestarted, "Event::GroupRestarted", "group_restarted",
                              member("source_cue_id", &T::source_cue_id),
                              member("group_cue_id", &T::group_cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::ShowRestarted, "Event::ShowRestarted", "show_restarted",
                              member("source_cue_id", &T::source_cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::StopRequested, "Event::StopRequested", "stop_requested",
                              member("source_cue_id", &T::source_cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::MarkerTriggered, "Event::MarkerTriggered", "marker_triggered",
                              member("source_cue_id", &T::source_cue_id),
                              member("marker_id", &T::marker_id),
                              member("marker_name", &T::marker_name),
                              member("marker_time_ms", &T::marker_time_ms),
                              member("target_cue_id", &T::target_cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::CallTargetLaunched, "Event::CallTargetLaunched", "call_target_launched",
                              member("source_cue_id", &T::source_cue_id),
                              member("target_cue_id", &T::target_cue_id),
                              member("mode", &T::mode));

}  // namespace tiberlin::json

// Compiled once, in events_flow.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueAutoContinued)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueAutoFollowed)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueAutoFlowBlocked)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueWaitEntered)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CueWaitReleased)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::JumpPerformed)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::GroupRestarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::ShowRestarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::StopRequested)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::MarkerTriggered)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::CallTargetLaunched)
