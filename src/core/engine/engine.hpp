#pragma once
// The one object that owns everything the show-control engine knows: the
// show document, the runtime of the show, the sub-services and the link to
// the front end. Every operation of the system is a method of `Engine`; its
// methods are split by concern over the files of this folder.
//
// Single-threaded by contract: the caller holds the one engine lock for the
// whole of each call, and no other thread ever touches the engine. Threads
// that work for it hand their results back through channels that the
// periodic tick drains.
//
// Conventions of every operation: an operation that changes what the front
// end sees ends with `sync_state`; front-end events go out only through
// `emit_event`, runtime events only through `emit_runtime_event`; failures a
// caller must see are returned as their English text (`Result`).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "audio/backend.hpp"
#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "audio/meter_reading.hpp"
#include "core/engine/analysis_jobs.hpp"
#include "core/engine/control_outputs.hpp"
#include "core/engine/cue_timer.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/go_queue.hpp"
#include "core/engine/waits.hpp"
#include "core/journal/mutation_journal.hpp"
#include "core/state/engine_state.hpp"
#include "cue/list.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/target_profiles.hpp"
#include "ipc/types/json_rpc.hpp"
#include "output/output_registry.hpp"
#include "project/schema/project_metadata.hpp"
#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_bus.hpp"
#include "timecode/active_cue_ltc_output.hpp"
#include "timecode/cue_ltc_playback_policy_readiness_summary.hpp"
#include "timecode/cue_ltc_runtime_status.hpp"
#include "timecode/internal_timecode_clock.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/ltc_output_readiness_summary.hpp"
#include "timecode/ltc_test_output_status.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_runtime_policy.hpp"
#include "triggers/mapping.hpp"
#include "triggers/trigger_input_config.hpp"
#include "triggers/trigger_input_learn_state.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"
#include "variables/logs.hpp"
#include "variables/state.hpp"
#include "variables/variable.hpp"
#include "video_transition/video_records.hpp"

namespace tiberlin::ipc {
struct Event;
}
namespace tiberlin::runtime_events {
class RuntimeEventBuilder;
}

namespace tiberlin::core {

// The outcome of a cue's last OSC, MIDI or HTTP send.
struct ExternalSendResult {
    bool success = false;
    std::string message;
};

class Engine {
public:
    // A ready-to-serve engine: an empty project "Untitled Show", the master
    // bus, the main output, the audio backend (or the reason there is none)
    // and the default audio binding. Events raised before a sender is
    // attached are dropped. Neighbours missing from the environment are
    // replaced by stand-ins that have nothing to offer.
    explicit Engine(EngineEnvironment environment);
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- Construction and small operations ------------------------------

    // Marks the engine as shutting down and stops the MTC input. Every
    // operation still works afterwards.
    void shutdown();
    // Turns the show lock on or off and refreshes the snapshot.
    void set_show_lock(bool locked);
    // The first cue of the list with exactly this id.
    const cue::Cue* get_cue(const cue::CueId& id) const;

    // Whole milliseconds from `started_at` to `instant` (0 before it).
    std::uint64_t engine_ms(util::MonoTime instant) const;
    // engine_ms of now.
    std::uint64_t engine_now_ms() const;

    // ---- State synchronisation ------------------------------------------

    // Rebuilds the snapshot from the engine's members, with the upkeep that
    // belongs to the same moment. Cannot fail.
    void sync_state();
    // The timing report of one cue timer, sampled at `now`.
    CueTimingSnapshot build_cue_timing_snapshot(const cue::CueId& cue_id, const CueTimer& timer,
                                                util::MonoTime now) const;

    // ---- Events ---------------------------------------------------------

    // Queues the event on the outgoing channel as a notification; dropped
    // when no sender is attached or the channel has closed.
    void emit_event(ipc::Event event);
    // Completes the runtime event with the show, correlation and command
    // context, keeps it in the bus and sends it as the event runtime_event.
    void emit_runtime_event(runtime_events::RuntimeEventBuilder builder);
    // Opens a correlated command: every runtime event raised from now on
    // carries `correlation_id` and, as its parent, the new command's id.
    void begin_correlated_command(runtime_events::RuntimeEventSource source, std::string_view detail,
                                  std::string_view correlation_id);

    // ---- Neighbour operations the above rely on -------------------------

    // Writes the bindings of the current project when the store exists; a
    // failure is logged.
    void save_audio_bindings();
    // The URL and headers of an HTTP cue, through its endpoint profile when
    // it names one: "Selected HTTP endpoint profile not found".
    static Result<std::pair<std::string, std::vector<cue::HttpHeader>>> resolve_http_request(
        const std::vector<cue::HttpEndpointProfile>& profiles, const cue::Cue& cue);
    // Stops the LTC output a cue owns (only that cue's, when one is given)
    // and shows the idle status.
    void stop_active_cue_ltc_internal(const std::optional<cue::CueId>& cue_id);
    // Stops the MTC input listener and forgets its device.
    void mtc_input_stop_listener();
    // Drops every analysis request still waiting for a slot.
    void clear_deferred_advisory_jobs();
    // The LTC input's summary.
    timecode::LtcInputSummary ltc_input_status() const;
    // The program output of an id (the main output's for main), made with
    // its defaults when missing.
    output::ProgramOutputState& program_output_for_id_mut(const std::string& output_id);
    output::ProgramOutputState& main_program_output_mut();

    // ---- Members ----------------------------------------------------------
    // Declared in the order the engine's roles list them. The destructor
    // releases the event sender first, so nothing raised while the engine
    // is torn down reaches the front end.

    EngineEnvironment environment;

    // Snapshot and front-end link.
    EngineState state;
    std::optional<util::Sender<ipc::OutgoingMessage>> event_sender;

    // Show document.
    std::optional<project::ProjectMetadata> project_metadata;
    std::optional<std::string> project_path;
    output::OutputRegistry output_registry;
    std::optional<std::string> autosave_path;
    cue::CueList cue_list;

    // Cursor and cue runtime.
    std::optional<cue::CueId> selected_cue_id;
    std::optional<cue::CueId> armed_cue_id;
    std::unordered_map<cue::CueId, CueTimer> cue_timers;

    // Audio.
    std::unique_ptr<audio::AudioBackend> audio_backend;
    std::optional<std::string> audio_backend_error;
    std::optional<timecode::ActiveCueLtcOutput> active_cue_ltc_output;
    // Extra backends on devices other than the main output, by device key.
    std::unordered_map<std::string, std::unique_ptr<audio::AudioBackend>> device_backends;
    std::vector<audio::AudioBus> audio_buses;
    std::unordered_map<std::string, float> bus_runtime_gains;

    // Mappings and audio bindings.
    std::vector<triggers::TriggerMapping> control_mappings;
    audio::AudioBindingResolver audio_bindings;
    std::optional<audio::AudioBindingStore> audio_binding_store;

    // Outcome record.
    std::optional<cue::CueId> last_started_cue_id;
    std::optional<cue::CueId> last_completed_cue_id;
    std::optional<cue::CueId> last_stopped_cue_id;
    std::optional<cue::CueId> last_error_cue_id;
    std::optional<std::string> last_error_message;
    std::optional<std::string> panic_message;  // present while PANIC is active

    // Waits and the GO work queue.
    std::unordered_map<cue::CueId, WaitingCall> waiting_calls;  // by the Call cue
    std::unordered_map<cue::CueId, util::MonoTime> memo_acknowledgements;
    GoQueue go_queue;
    std::optional<cue::CueId> pending_take_next;

    // Analysis jobs.
    std::vector<std::string> deferred_waveforms;
    std::map<std::string, audio::MeterReading> last_meter_readings;

    // Journal and output senders.
    MutationJournal journal;
    std::shared_ptr<OutputSender> osc_sender;
    std::shared_ptr<OutputSender> websocket_sender;
    std::shared_ptr<OutputSender> ma3_sender;
    std::shared_ptr<OutputSender> qlab_sender;
    std::shared_ptr<OutputSender> resolume_sender;

    // Trigger inputs.
    triggers::TriggerInputConfig trigger_input_config;
    triggers::TriggerInputLearnState learn_state;

    // Devices, cue tree, markers and profiles.
    std::vector<std::string> media_search_roots;
    std::optional<std::string> selected_output_device;
    std::vector<cue::CueTreeEntry> cue_tree;
    std::optional<audio::OutputDeviceConfig> output_device_config;
    std::unordered_map<cue::CueId, ExternalSendResult> external_send_results;
    std::unordered_map<cue::CueId, std::set<std::string>> fired_markers;
    std::unordered_map<cue::CueId, std::uint64_t> marker_positions;
    std::vector<cue::OscTargetProfile> osc_target_profiles;
    std::vector<cue::MidiOutputProfile> midi_output_profiles;
    std::vector<cue::HttpEndpointProfile> http_endpoint_profiles;
    std::unordered_set<cue::CueId> timecode_trigger_state;  // cues whose timecode trigger fired
    std::vector<DeferredBeatGridJob> deferred_beat_grid_jobs;
    std::vector<DeferredFirstBeatJob> deferred_first_beat_jobs;
    timecode::TimecodeConfig timecode_config;

    // Timecode, LTC and MTC.
    std::optional<timecode::LtcOutputReadinessSummary> ltc_output_readiness;
    std::optional<timecode::CueLtcPlaybackPolicyReadinessSummary> cue_ltc_readiness;
    std::optional<timecode::CueLtcRuntimeStatus> cue_ltc_runtime;
    std::optional<timecode::LtcTestOutputStatus> ltc_test_output;
    std::optional<std::string> ltc_test_voice_id;
    std::optional<std::string> ltc_test_device_key;  // absent: the main backend
    std::optional<std::string> mtc_device_label;
    std::optional<std::string> mtc_last_error;

    // Variables, logs and runtime events.
    std::unordered_map<variables::RuntimeVariableId, variables::RuntimeVariable> runtime_variables;
    variables::VariableAuditLog variable_audit_log;
    std::unordered_map<cue::CueId, ConditionWaitKind> condition_waits;
    variables::RuntimeActionAuditLog runtime_action_audit_log;
    variables::FlowDecisionLog flow_decision_log;
    std::optional<std::pair<cue::CueId, cue::FlowControl>> pending_flow_action;
    std::optional<std::pair<cue::CueId, std::uint64_t>> current_jump_target;  // cue, marker time ms
    std::vector<cue::CueId> jump_chain;
    runtime_events::RuntimeEventBus runtime_events;
    std::optional<std::string> current_correlation_id;  // kept until the next command
    std::optional<std::string> current_command_id;      // kept until the next command
    std::uint64_t engine_tick_counter = 0;              // runtime events raised so far

    // Visual outputs and media gates.
    std::optional<video_transition::VideoProgramState> video_program;
    std::optional<video_transition::VideoNextState> video_next;
    std::optional<video_transition::VideoTransition> video_transition;
    std::unordered_set<cue::CueId> streamed_video_audio;
    std::unordered_set<cue::CueId> media_load_pending;
    std::unordered_set<cue::CueId> media_loaded_cue_ids;

    // Cue preview.
    std::optional<cue::CueId> preview_cue_id;
    std::optional<std::string> preview_instance_id;
    std::optional<cue::CueId> preview_cursor_cue_id;

    // Plain values.
    util::MonoTime started_at{};
    timecode::InternalTimecodeClock timecode_clock;
    std::optional<util::MonoTime> last_autosave_at;
    std::uint64_t advisory_generation = 0;
    bool analysis_throttled = false;
    bool playback_active = false;
    std::uint64_t stop_fade_ms = 2000;
    std::uint64_t preview_playhead_ms = 0;
    std::optional<std::uint64_t> preview_cursor_ms;
    PreviewStatus preview_status = PreviewStatus::stopped;
    bool show_locked = false;
    bool cue_tree_dirty = true;
    bool output_devices_dirty = true;
    bool timecode_triggers_enabled = false;
    timecode::TimecodeRuntimePolicy timecode_runtime_policy;
    bool mtc_stop_requested = false;
    std::uint8_t continue_chain_depth = 0;
    std::uint8_t jump_chain_depth = 0;
    std::uint8_t call_nesting_depth = 0;
    bool show_completed_reported = false;
    std::optional<std::uint64_t> ltc_test_output_deadline_ms;
    util::MonoTime last_timing_update_at{};
    std::uint8_t trigger_depth = 0;

private:
    // Construction steps that need the members above.
    void make_default_audio_binding();

    // State synchronisation, by part.
    void sync_cue_runtime(util::MonoTime now);
    void sync_audio_state();
    void sync_output_devices();
    void sync_autosave_state(util::MonoTime now);
    void sync_timecode_state();
    void sync_variable_views();
    void sync_video_program(util::MonoTime now);
    void freeze_paused_transitions();
    std::vector<ExternalCueHealthEntry> external_cue_health() const;

    // The show id of runtime events: the project's name, else its path, else "".
    std::string runtime_show_id() const;
};

}  // namespace tiberlin::core
