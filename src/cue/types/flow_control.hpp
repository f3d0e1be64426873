#pragma once
// What a cue or an external trigger does to the course of the show: one of 18
// actions, tagged by "type". Two carry a payload (the jumps); the others none.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cue/id.hpp"
#include "json/describe.hpp"

namespace tiberlin::cue {

// The actions in declaration order; the index of each is its variant index.
enum class FlowControlKind : std::uint8_t {
    continue_normally,
    skip_next,
    jump_to_cue,
    jump_to_marker,
    abort_group,
    restart_group,
    restart_show,
    stop_show,
    stop_current,
    pause_show,
    resume_show,
    next_cue,
    previous_cue,
    arm_current,
    disarm,
    take_next,
    panic_show,
    go_show,
};

inline constexpr std::size_t flow_control_kind_count = 18;

// JSON names, alternative names and display labels, by kind.
inline constexpr std::array<std::string_view, flow_control_kind_count> flow_control_tags{
    "continue_normally", "skip_next",   "jump_to_cue",  "jump_to_marker", "abort_group", "restart_group",
    "restart_show",      "stop_show",   "stop_current", "pause_show",     "resume_show", "next_cue",
    "previous_cue",      "arm_current", "disarm",       "take_next",      "panic_show",  "go_show",
};
inline constexpr std::array<std::string_view, flow_control_kind_count> flow_control_names{
    "FlowControl::ContinueNormally", "FlowControl::SkipNext",   "FlowControl::JumpToCue",
    "FlowControl::JumpToMarker",     "FlowControl::AbortGroup", "FlowControl::RestartGroup",
    "FlowControl::RestartShow",      "FlowControl::StopShow",   "FlowControl::StopCurrent",
    "FlowControl::PauseShow",        "FlowControl::ResumeShow", "FlowControl::NextCue",
    "FlowControl::PreviousCue",      "FlowControl::ArmCurrent", "FlowControl::Disarm",
    "FlowControl::TakeNext",         "FlowControl::PanicShow",  "FlowControl::GoShow",
};
inline constexpr std::array<std::string_view, flow_control_kind_count> flow_control_labels{
    "Continue Normally",
    "Skip Next Cue",
    "Jump To Cue",
    "Jump To Marker",
    "Abort Current Group",
    "Restart Group",
    "Restart Show",
    "Stop Show",
    "Stop Current",
    "Pause Show",
    "Resume Show",
    "Next Cue",
    "Previous Cue",
    "Arm",
    "Disarm",
    "Take Next",
    "Panic",
    "GO",
};

// An action without payload; one distinct type per kind.
template <FlowControlKind K>
struct FlowControlUnit {
    bool operator==(const FlowControlUnit&) const = default;
};

struct FlowControlJumpToCue {
    CueId cue_id;
    bool operator==(const FlowControlJumpToCue&) const = default;
};
struct FlowControlJumpToMarker {
    CueId cue_id;
    std::string marker_id;
    bool operator==(const FlowControlJumpToMarker&) const = default;
};

struct FlowControl {
    using ContinueNormally = FlowControlUnit<FlowControlKind::continue_normally>;
    using SkipNext = FlowControlUnit<FlowControlKind::skip_next>;
    using JumpToCue = FlowControlJumpToCue;
    using JumpToMarker = FlowControlJumpToMarker;
    using AbortGroup = FlowControlUnit<FlowControlKind::abort_group>;
    using RestartGroup = FlowControlUnit<FlowControlKind::restart_group>;
    using RestartShow = FlowControlUnit<FlowControlKind::restart_show>;
    using StopShow = FlowControlUnit<FlowControlKind::stop_show>;
    using StopCurrent = FlowControlUnit<FlowControlKind::stop_current>;
    using PauseShow = FlowControlUnit<FlowControlKind::pause_show>;
    using ResumeShow = FlowControlUnit<FlowControlKind::resume_show>;
    using NextCue = FlowControlUnit<FlowControlKind::next_cue>;
    using PreviousCue = FlowControlUnit<FlowControlKind::previous_cue>;
    using ArmCurrent = FlowControlUnit<FlowControlKind::arm_current>;
    using Disarm = FlowControlUnit<FlowControlKind::disarm>;
    using TakeNext = FlowControlUnit<FlowControlKind::take_next>;
    using PanicShow = FlowControlUnit<FlowControlKind::panic_show>;
    using GoShow = FlowControlUnit<FlowControlKind::go_show>;

    std::variant<ContinueNormally, SkipNext, JumpToCue, JumpToMarker, AbortGroup, RestartGroup, RestartShow, StopShow,
                 StopCurrent, PauseShow, ResumeShow, NextCue, PreviousCue, ArmCurrent, Disarm, TakeNext, PanicShow,
                 GoShow>
        action;

    FlowControlKind kind() const { return static_cast<FlowControlKind>(action.index()); }
    // The display name ("Skip Next Cue", "Arm", "GO"): the flow-decision log's
    // decision text and the result text of an executed trigger target.
    std::string_view label() const { return flow_control_labels[action.index()]; }
    // The cue a jump points at; null for the other actions.
    const CueId* target_cue_id() const;

    // As a cue's own flow control, only the first eight actions take effect;
    // the others are logged as ignored.
    bool applies_from_cue() const { return action.index() <= static_cast<std::size_t>(FlowControlKind::stop_show); }

    bool operator==(const FlowControl&) const = default;
};

static_assert(std::variant_size_v<decltype(FlowControl::action)> == flow_control_kind_count);

}  // namespace tiberlin::cue

namespace tiberlin::json {

template <cue::FlowControlKind K>
struct Describe<cue::FlowControlUnit<K>> {
    static constexpr std::string_view name = cue::flow_control_names[static_cast<std::size_t>(K)];
    static constexpr std::string_view tag_value = cue::flow_control_tags[static_cast<std::size_t>(K)];
    template <class = void>
    static auto members() { return json::members(); }
};
TIBERLIN_JSON_DESCRIBE_TAGGED(cue::FlowControl::JumpToCue, "FlowControl::JumpToCue", "jump_to_cue",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(cue::FlowControl::JumpToMarker, "FlowControl::JumpToMarker", "jump_to_marker",
                              member("cue_id", &T::cue_id),
                              member("marker_id", &T::marker_id));
template <>
struct Describe<cue::FlowControl> {
    static constexpr std::string_view name = "FlowControl";
    static constexpr std::string_view tag = "type";
    static constexpr auto variant = &cue::FlowControl::action;
};

}  // namespace tiberlin::json

TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::cue::FlowControl)

// Compiled once, in flow_control.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::FlowControl::JumpToCue)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::FlowControl::JumpToMarker)
