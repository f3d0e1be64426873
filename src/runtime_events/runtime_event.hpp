#pragma once
// A structured, correlatable record of one thing the engine did or refused:
// identity, sequence, the show and command it belongs to, where it came from
// and how it ended. Written only; absent optional members are left out.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::runtime_events {

inline constexpr std::string_view kEventSchemaVersion = "0.2.0";

enum class RuntimeEventType : std::uint8_t {
    show_started,
    show_stopped,
    show_restarted,
    show_completed,
    show_paused,
    show_resumed,
    cue_started,
    cue_completed,
    cue_skipped,
    cue_aborted,
    cue_wait_entered,
    cue_wait_released,
    cue_condition_true,
    cue_condition_false,
    variable_changed,
    variable_reset,
    variables_reset,
    flow_continue,
    flow_skip,
    flow_jump,
    flow_restart_group,
    flow_restart_show,
    flow_abort_group,
    flow_stop_show,
    panic_entered,
    panic_recovered,
    recovery_started,
    recovery_completed,
    trigger_received,
    trigger_accepted,
    trigger_rejected,
    trigger_ignored,
    video_next_prepare_requested,
    video_next_preparing,
    video_next_ready,
    video_next_failed,
    video_take_requested,
    video_transition_started,
    video_transition_progress,
    video_transition_completed,
    video_transition_interrupted,
    video_transition_failed,
    video_program_changed,
    video_next_cleared,
    transport_command,
    output_published,
    audio_binding_changed,
    audio_binding_removed,
    audio_route_invalid,
    endpoint_connected,
    endpoint_disconnected,
    control_event_normalized,
    control_event_matched,
    control_event_ignored,
    control_event_captured,
    feedback_queued,
    feedback_sent,
    feedback_failed,
    continuous_event_coalesced,
    warning,
    error
};

enum class RuntimeEventSource : std::uint8_t { engine, operator_, cue, trigger, external_trigger, recovery, scheduler };

enum class RuntimeEventResult : std::uint8_t { success, blocked, failed, ignored, deferred };

struct RuntimeEvent {
    std::string id;                  // "{session}-{sequence}-{timestamp_ms}"
    std::uint64_t timestamp_ms = 0;  // since the engine was built (monotonic)
    std::string event_schema_version{kEventSchemaVersion};
    std::optional<std::string> show_id;
    std::optional<std::string> cue_id;
    std::optional<std::string> variable_id;
    std::optional<std::string> correlation_id;
    std::optional<std::string> parent_event_id;
    RuntimeEventType event_type = RuntimeEventType::error;
    RuntimeEventSource source = RuntimeEventSource::engine;
    RuntimeEventResult result = RuntimeEventResult::success;
    std::uint64_t sequence = 0;
    std::uint64_t engine_tick = 0;
    std::optional<std::string> detail;

    bool operator==(const RuntimeEvent&) const = default;
};

}  // namespace tiberlin::runtime_events

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(runtime_events::RuntimeEventType, "RuntimeEventType", "show_started", "show_stopped",
                            "show_restarted", "show_completed", "show_paused", "show_resumed", "cue_started",
                            "cue_completed", "cue_skipped", "cue_aborted", "cue_wait_entered", "cue_wait_released",
                            "cue_condition_true", "cue_condition_false", "variable_changed", "variable_reset",
                            "variables_reset", "flow_continue", "flow_skip", "flow_jump", "flow_restart_group",
                            "flow_restart_show", "flow_abort_group", "flow_stop_show", "panic_entered",
                            "panic_recovered", "recovery_started", "recovery_completed", "trigger_received",
                            "trigger_accepted", "trigger_rejected", "trigger_ignored", "video_next_prepare_requested",
                            "video_next_preparing", "video_next_ready", "video_next_failed", "video_take_requested",
                            "video_transition_started", "video_transition_progress", "video_transition_completed",
                            "video_transition_interrupted", "video_transition_failed", "video_program_changed",
                            "video_next_cleared", "transport_command", "output_published", "audio_binding_changed",
                            "audio_binding_removed", "audio_route_invalid", "endpoint_connected",
                            "endpoint_disconnected", "control_event_normalized", "control_event_matched",
                            "control_event_ignored", "control_event_captured", "feedback_queued", "feedback_sent",
                            "feedback_failed", "continuous_event_coalesced", "warning", "error");

TIBERLIN_JSON_DESCRIBE_ENUM(runtime_events::RuntimeEventSource, "RuntimeEventSource", "engine", "operator", "cue",
                            "trigger", "external_trigger", "recovery", "scheduler");

TIBERLIN_JSON_DESCRIBE_ENUM(runtime_events::RuntimeEventResult, "RuntimeEventResult", "success", "blocked", "failed",
                            "ignored", "deferred");

TIBERLIN_JSON_DESCRIBE(runtime_events::RuntimeEvent, "RuntimeEvent",
                       member("id", &T::id),
                       member("timestamp_ms", &T::timestamp_ms),
                       member("event_schema_version", &T::event_schema_version),
                       member("show_id", &T::show_id).omit_when_none(),
                       member("cue_id", &T::cue_id).omit_when_none(),
                       member("variable_id", &T::variable_id).omit_when_none(),
                       member("correlation_id", &T::correlation_id).omit_when_none(),
                       member("parent_event_id", &T::parent_event_id).omit_when_none(),
                       member("event_type", &T::event_type),
                       member("source", &T::source),
                       member("result", &T::result),
                       member("sequence", &T::sequence),
                       member("engine_tick", &T::engine_tick),
                       member("detail", &T::detail).omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in runtime_event.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::runtime_events::RuntimeEvent)
