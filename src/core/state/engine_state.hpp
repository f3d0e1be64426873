#pragma once
// The snapshot of the engine the front end reads whole: brought up to date
// after every change, written as a JSON value (members in ascending name
// order at every level). Each member is written always, as null when absent,
// or left out when absent or empty, as its description below says. The large
// sections (cues, rows, logs, runtime events) are shared immutable values, so
// a copy of the state is cheap.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/backend.hpp"
#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "audio/meter_reading.hpp"
#include "core/state/cue_rows.hpp"
#include "core/state/engine_status.hpp"
#include "core/state/shared.hpp"
#include "core/state/views.hpp"
#include "cue/list.hpp"
#include "cue/types/target_profiles.hpp"
#include "cue/tree_rows.hpp"
#include "json/describe.hpp"
#include "json/spliced_text.hpp"
#include "json/value.hpp"
#include "output/output_registry.hpp"
#include "output/program_output_state.hpp"
#include "runtime_events/runtime_event_window.hpp"
#include "timecode/timecode_runtime_policy.hpp"
#include "timecode/timecode_state.hpp"
#include "triggers/mapping.hpp"
#include "triggers/trigger_input_learn_state.hpp"
#include "triggers/trigger_input_status.hpp"
#include "variables/logs.hpp"
#include "variables/state.hpp"
#include "version/version.hpp"
#include "video_transition/video_records.hpp"

namespace tiberlin::core {

struct EngineState {
    std::string session_id;
    std::uint64_t engine_monotonic_ms = 0;
    version::VersionInfo version_info;
    EngineStatus engine_status = EngineStatus::starting;
    std::string current_project_name;
    Shared<cue::CueList> cue_list;
    std::optional<cue::CueId> selected_cue_id;
    bool project_dirty = false;
    std::optional<cue::CueId> armed_cue_id;
    std::vector<cue::CueId> running_cue_ids;
    std::vector<cue::CueId> paused_cue_ids;
    std::vector<CueRuntimeState> cue_runtime;
    std::vector<CueTimingSnapshot> cue_timing_snapshots;
    std::vector<audio::AudioBus> audio_buses;
    bool show_mode_locked = false;
    std::optional<cue::CueId> last_started_cue_id;
    std::optional<cue::CueId> last_completed_cue_id;
    std::optional<cue::CueId> last_stopped_cue_id;
    std::optional<cue::CueId> last_error_cue_id;
    std::optional<std::string> last_error_message;
    std::optional<std::string> panic_state;
    Shared<cue::CueTreeRows> cue_tree;
    std::map<std::string, audio::MeterReading> audio_meters;
    std::optional<cue::CueId> pending_take_next;
    std::optional<std::string> current_project_path;
    std::optional<std::string> autosave_path;
    std::optional<std::string> autosave_previous_path;
    std::optional<std::uint64_t> autosave_last_at_ms;
    bool autosave_enabled = true;
    bool can_undo = false;
    bool can_redo = false;
    std::uint64_t history_count = 0;
    // The output senders' own status records, as they write them.
    std::optional<json::Value> osc_status;
    std::optional<json::Value> websocket_status;
    std::optional<json::Value> ma3_status;
    std::optional<json::Value> qlab_status;
    std::optional<json::Value> resolume_status;
    audio::AudioBackendStatus audio_backend_status;
    std::string audio_backend_name;
    std::string video_audio_path;
    bool media_ffmpeg_enabled = false;
    std::string build_stamp;
    std::map<std::string, float> cue_energy;
    std::optional<audio::OutputDeviceConfig> output_device_config;
    std::optional<audio::AudioOutputInfo> audio_output_info;
    std::vector<ExternalCueHealthEntry> external_cue_health;
    std::vector<cue::OscTargetProfile> osc_target_profiles;
    std::vector<cue::MidiOutputProfile> midi_output_profiles;
    std::vector<cue::HttpEndpointProfile> http_endpoint_profiles;
    std::vector<triggers::TriggerMapping> control_mappings;
    std::vector<output::Output> logical_outputs;
    std::vector<output::OutputMapping> output_mappings;
    std::optional<timecode::TimecodeState> timecode;
    bool timecode_triggers_enabled = false;
    timecode::TimecodeRuntimePolicy timecode_runtime_policy;
    std::map<std::string, output::ProgramOutputState> program_output;
    std::map<std::string, output::CommissioningOutputState> commissioning_output;
    std::optional<cue::CueId> preview_cue_id;
    std::optional<PreviewStatus> preview_status;
    std::optional<std::string> preview_instance_id;
    std::optional<cue::CueId> preview_cursor_cue_id;
    std::optional<std::uint64_t> preview_cursor_ms;
    std::uint64_t preview_playhead_ms = 0;
    std::vector<cue::CueId> media_loaded_cue_ids;
    triggers::TriggerInputStatus trigger_input_status;
    triggers::TriggerInputLearnState trigger_input_learn_state;
    std::vector<variables::RuntimeVariableState> runtime_variables;
    Shared<std::vector<variables::VariableAuditEntry>> variable_audit_log;
    Shared<std::vector<variables::RuntimeActionAuditEntry>> runtime_action_audit_log;
    Shared<std::vector<variables::FlowDecisionEntry>> flow_decision_log;
    std::optional<CurrentWaitConditionView> current_wait_condition;
    std::optional<FlowDecisionView> current_flow_decision;
    std::optional<JumpTargetView> current_jump_target;
    runtime_events::RuntimeEventWindow runtime_events;
    std::optional<video_transition::VideoProgramState> video_program;
    std::optional<video_transition::VideoNextState> video_next;
    std::optional<video_transition::VideoTransition> video_transition;
    std::vector<ActorVoiceTrackRuntime> actor_voice_track_runtime;
    std::vector<audio::ResolvedAudioBinding> audio_bindings;

    // Defined once in the record's .cpp, not in every unit that copies one.
    EngineState();
    EngineState(const EngineState&);
    EngineState(EngineState&&) noexcept;
    EngineState& operator=(const EngineState&);
    EngineState& operator=(EngineState&&) noexcept;
    ~EngineState();
};

// The snapshot as the JSON value the front end receives. (Its record
// description lives with this function alone: the 79-member writer is costly
// to compile.)
json::Value engine_state_to_value(const EngineState& state);
// The same as compact JSON text, exactly as dumping that value would give
// it, written without building the value (a fraction of the time).
std::string engine_state_to_json(const EngineState& state);
// The same text with the cues' and the large sections' texts borrowed from
// `state`, which it holds: what a reply writes, copying only the small rest.
json::SplicedText engine_state_text(std::shared_ptr<const EngineState> state);

// "{os}-{arch} {profile} ffmpeg={bool}" of this build.
std::string build_stamp();

}  // namespace tiberlin::core
