#pragma once
// Timecode and trigger events: the timecode state, timecode triggers,
// trigger mappings fired by markers, the trigger monitor and the inbox of
// unmapped inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cue/id.hpp"
#include "json/describe.hpp"
#include "timecode/timecode_state.hpp"
#include "triggers/trigger_runtime_event.hpp"

namespace tiberlin::ipc::events {

struct TimecodeUpdated {
    timecode::TimecodeState timecode;

    bool operator==(const TimecodeUpdated&) const = default;
};

struct TimecodeTriggerFired {
    cue::CueId cue_id;
    std::string cue_name;
    std::string trigger_timecode;
    std::string current_timecode;

    bool operator==(const TimecodeTriggerFired&) const = default;
};

// A trigger that did not fire, and why: one shape, each kind a type of its
// own through its tag.
template <class Tag>
struct TimecodeTriggerNotFired {
    cue::CueId cue_id;
    std::string cue_name;
    std::string trigger_timecode;
    std::string current_timecode;
    std::string reason;

    bool operator==(const TimecodeTriggerNotFired&) const = default;
};

using TimecodeTriggerSkipped = TimecodeTriggerNotFired<struct TimecodeTriggerSkippedTag>;
using TimecodeTriggerFailed = TimecodeTriggerNotFired<struct TimecodeTriggerFailedTag>;

struct TimecodeTriggerEnableBlocked {
    std::string reason;

    bool operator==(const TimecodeTriggerEnableBlocked&) const = default;
};

struct TriggerMappingDispatched {
    cue::CueId source_cue_id;
    std::string marker_id;
    std::string marker_name;
    std::string mapping_id;
    std::string family;
    bool success = false;
    std::optional<std::string> error;

    bool operator==(const TriggerMappingDispatched&) const = default;
};

struct TriggerMonitor {
    triggers::TriggerRuntimeEvent entry;

    bool operator==(const TriggerMonitor&) const = default;
};

// The unmapped input both inbox events describe.
struct TriggerInboxInput {
    std::string candidate_id;
    std::string family;
    std::optional<std::string> profile_id;
    std::string display_name;
    std::optional<std::string> source_address;
    std::optional<std::string> source_detail;
    std::optional<std::uint8_t> channel;
    std::optional<std::string> note;
    std::optional<std::string> message_type;
    std::optional<std::string> control_name;
    std::optional<std::string> value_kind;
    std::optional<std::string> logical_control_id;
    std::optional<std::string> value_summary;
    std::optional<std::string> payload_summary;

    bool operator==(const TriggerInboxInput&) const = default;
};

struct TriggerInboxReceived : TriggerInboxInput {
    std::string proposed_action;
    std::optional<std::string> proposed_target_cue_id;
    std::optional<std::string> proposed_target_cue_name;
    std::string risk;
    std::string reason;

    bool operator==(const TriggerInboxReceived&) const = default;
};

struct TriggerInboxLearnCaptured : TriggerInboxInput {
    std::string reason;

    bool operator==(const TriggerInboxLearnCaptured&) const = default;
};

}  // namespace tiberlin::ipc::events

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::TimecodeUpdated, "Event::TimecodeUpdated", "timecode_updated",
                              member("timecode", &T::timecode));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::TimecodeTriggerFired,
                              "Event::TimecodeTriggerFired", "timecode_trigger_fired",
                              member("cue_id", &T::cue_id),
                              member("cue_name", &T::cue_name),
                              member("trigger_timecode", &T::trigger_timecode),
                              member("current_timecode", &T::current_timecode));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::TimecodeTriggerSkipped,
                              "Event::TimecodeTriggerSkipped", "timecode_trigger_skipped",
                              member("cue_id", &T::cue_id),
                              member("cue_name", &T::cue_name),
                              member("trigger_timecode", &T::trigger_timecode),
                              member("current_timecode", &T::current_timecode),
                              member("reason", &T::reason));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::TimecodeTriggerFailed,
                              "Event::TimecodeTriggerFailed", "timecode_trigger_failed",
                              member("cue_id", &T::cue_id),
                              member("cue_name", &T::cue_name),
                              member("trigger_timecode", &T::trigger_timecode),
                              member("current_timecode", &T::current_timecode),
                              member("reason", &T::reason));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::TimecodeTriggerEnableBlocked,
                              "Event::TimecodeTriggerEnableBlocked", "timecode_trigger_enable_blocked",
                              member("reason", &T::reason));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::TriggerMappingDispatched,
                              "Event::TriggerMappingDispatched", "trigger_mapping_dispatched",
                              member("source_cue_id", &T::source_cue_id),
                              member("marker_id", &T::marker_id),
                              member("marker_name", &T::marker_name),
                              member("mapping_id", &T::mapping_id),
                              member("family", &T::family),
                              member("success", &T::success),
                              member("error", &T::error));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::TriggerMonitor, "Event::TriggerMonitor", "trigger_monitor",
                              member("entry", &T::entry));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::TriggerInboxReceived,
                              "Event::TriggerInboxReceived", "trigger_inbox_received",
                              member("candidate_id", &T::candidate_id),
                              member("family", &T::family),
                              member("profile_id", &T::profile_id),
                              member("display_name", &T::display_name),
                              member("source_address", &T::source_address),
                              member("source_detail", &T::source_detail),
                              member("channel", &T::channel),
                              member("note", &T::note),
                              member("message_type", &T::message_type),
                              member("control_name", &T::control_name),
                              member("value_kind", &T::value_kind),
                              member("logical_control_id", &T::logical_control_id),
                              member("value_summary", &T::value_summary),
                              member("payload_summary", &T::payload_summary),
                              member("proposed_action", &T::proposed_action),
                              member("proposed_target_cue_id", &T::proposed_target_cue_id),
                              member("proposed_target_cue_name", &T::proposed_target_cue_name),
                              member("risk", &T::risk),
                              member("reason", &T::reason));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::TriggerInboxLearnCaptured,
                              "Event::TriggerInboxLearnCaptured", "trigger_inbox_learn_captured",
                              member("candidate_id", &T::candidate_id),
                              member("family", &T::family),
                              member("profile_id", &T::profile_id),
                              member("display_name", &T::display_name),
                              member("source_address", &T::source_address),
                              member("source_detail", &T::source_detail),
                              member("channel", &T::channel),
                              member("note", &T::note),
                              member("message_type", &T::message_type),
                              member("control_name", &T::control_name),
                              member("value_kind", &T::value_kind),
                              member("logical_control_id", &T::logical_control_id),
                              member("value_summary", &T::value_summary),
                              member("payload_summary", &T::payload_summary),
                              member("reason", &T::reason));

}  // namespace tiberlin::json

// Compiled once, in events_timecode_triggers.cpp.
TIBERLIN_JSON_WRITER_COMPILED_APART(tiberlin::ipc::events::TimecodeUpdated)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::TimecodeTriggerFired)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::TimecodeTriggerSkipped)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::TimecodeTriggerFailed)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::TimecodeTriggerEnableBlocked)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::TriggerMappingDispatched)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::TriggerMonitor)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::TriggerInboxReceived)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::TriggerInboxLearnCaptured)
