#pragma once
// Flow events: automatic continuation, condition waits, jumps, restarts,
// timeline markers and Call cues.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cue/id.hpp"
#include "cue/types/enums.hpp"
#include "json/describe.hpp"

namespace tiberlin::ipc::events {

struct CueAutoContinued {
    cue::CueId source_cue_id;
    cue::CueId next_cue_id;

    bool operator==(const CueAutoContinued&) const = default;
};

struct CueAutoFollowed {
    cue::CueId source_cue_id;
    cue::CueId next_cue_id;

    bool operator==(const CueAutoFollowed&) const = default;
};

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

struct CueWaitReleased {
    cue::CueId cue_id;
    std::string reason;

    bool operator==(const CueWaitReleased&) const = default;
};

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

struct ShowRestarted {
    cue::CueId source_cue_id;

    bool operator==(const ShowRestarted&) const = default;
};

struct StopRequested {
    cue::CueId source_cue_id;

    bool operator==(const StopRequested&) const = default;
};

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

template <>
struct Describe<ipc::events::CueAutoContinued> {
    using T = ipc::events::CueAutoContinued;
    static constexpr std::string_view name = "Event::CueAutoContinued";
    static constexpr std::string_view tag_value = "cue_auto_continued";
    template <class = void>
    static auto members() {
        return json::members(member("source_cue_id", &T::source_cue_id), member("next_cue_id", &T::next_cue_id));
    }
};

template <>
struct Describe<ipc::events::CueAutoFollowed> {
    using T = ipc::events::CueAutoFollowed;
    static constexpr std::string_view name = "Event::CueAutoFollowed";
    static constexpr std::string_view tag_value = "cue_auto_followed";
    template <class = void>
    static auto members() {
        return json::members(member("source_cue_id", &T::source_cue_id), member("next_cue_id", &T::next_cue_id));
    }
};

template <>
struct Describe<ipc::events::CueAutoFlowBlocked> {
    using T = ipc::events::CueAutoFlowBlocked;
    static constexpr std::string_view name = "Event::CueAutoFlowBlocked";
    static constexpr std::string_view tag_value = "cue_auto_flow_blocked";
    template <class = void>
    static auto members() {
        return json::members(member("source_cue_id", &T::source_cue_id), member("reason", &T::reason));
    }
};

template <>
struct Describe<ipc::events::CueWaitEntered> {
    using T = ipc::events::CueWaitEntered;
    static constexpr std::string_view name = "Event::CueWaitEntered";
    static constexpr std::string_view tag_value = "cue_wait_entered";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id), member("kind", &T::kind)); }
};

template <>
struct Describe<ipc::events::CueWaitReleased> {
    using T = ipc::events::CueWaitReleased;
    static constexpr std::string_view name = "Event::CueWaitReleased";
    static constexpr std::string_view tag_value = "cue_wait_released";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id), member("reason", &T::reason)); }
};

template <>
struct Describe<ipc::events::JumpPerformed> {
    using T = ipc::events::JumpPerformed;
    static constexpr std::string_view name = "Event::JumpPerformed";
    static constexpr std::string_view tag_value = "jump_performed";
    template <class = void>
    static auto members() {
        return json::members(member("source_cue_id", &T::source_cue_id), member("target_cue_id", &T::target_cue_id),
                             member("marker_id", &T::marker_id));
    }
};

template <>
struct Describe<ipc::events::GroupRestarted> {
    using T = ipc::events::GroupRestarted;
    static constexpr std::string_view name = "Event::GroupRestarted";
    static constexpr std::string_view tag_value = "group_restarted";
    template <class = void>
    static auto members() {
        return json::members(member("source_cue_id", &T::source_cue_id), member("group_cue_id", &T::group_cue_id));
    }
};

template <>
struct Describe<ipc::events::ShowRestarted> {
    using T = ipc::events::ShowRestarted;
    static constexpr std::string_view name = "Event::ShowRestarted";
    static constexpr std::string_view tag_value = "show_restarted";
    template <class = void>
    static auto members() { return json::members(member("source_cue_id", &T::source_cue_id)); }
};

template <>
struct Describe<ipc::events::StopRequested> {
    using T = ipc::events::StopRequested;
    static constexpr std::string_view name = "Event::StopRequested";
    static constexpr std::string_view tag_value = "stop_requested";
    template <class = void>
    static auto members() { return json::members(member("source_cue_id", &T::source_cue_id)); }
};

template <>
struct Describe<ipc::events::MarkerTriggered> {
    using T = ipc::events::MarkerTriggered;
    static constexpr std::string_view name = "Event::MarkerTriggered";
    static constexpr std::string_view tag_value = "marker_triggered";
    template <class = void>
    static auto members() {
        return json::members(member("source_cue_id", &T::source_cue_id), member("marker_id", &T::marker_id),
                             member("marker_name", &T::marker_name), member("marker_time_ms", &T::marker_time_ms),
                             member("target_cue_id", &T::target_cue_id));
    }
};

template <>
struct Describe<ipc::events::CallTargetLaunched> {
    using T = ipc::events::CallTargetLaunched;
    static constexpr std::string_view name = "Event::CallTargetLaunched";
    static constexpr std::string_view tag_value = "call_target_launched";
    template <class = void>
    static auto members() {
        return json::members(member("source_cue_id", &T::source_cue_id), member("target_cue_id", &T::target_cue_id),
                             member("mode", &T::mode));
    }
};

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
