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
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// std::function, std::shared_ptr and std::unique_ptr without the rest of
// <functional> and <memory> (searchers, ranges, atomics of shared pointers):
// every engine file parses this header.
#if __has_include(<bits/std_function.h>) && __has_include(<bits/shared_ptr.h>) && __has_include(<bits/unique_ptr.h>)
#include <bits/shared_ptr.h>
#include <bits/std_function.h>
#include <bits/unique_ptr.h>
#else
#include <functional>
#include <memory>
#endif

#include "util/mono_time.hpp"
#include "util/result.hpp"

namespace tiberlin::core {
class AfterUnlock;
struct ListenerStartWait;
}

// Only what the operations' signatures name; the records live in the
// components' headers, which the engine's own files include.
namespace tiberlin::analysis {
struct AudioAnalysisAsset;
namespace bpm_analysis {
struct BpmReference;
}
}  // namespace tiberlin::analysis
namespace tiberlin::audio {
struct AudioBus;
struct PreparedStreamKey;
struct ResolvedAudioRoute;
struct ResolvedAudioBinding;
struct OutputDeviceConfig;
struct SyntheticSignalRequest;
}  // namespace tiberlin::audio
namespace tiberlin::cue {
struct ActorVoiceTrack;
struct AudioChannelRoute;
struct Cue;
struct CueId;
class CueRecord;
using CueRecordPtr = std::shared_ptr<const CueRecord>;
struct CueLtcOutputAssignment;
struct FlowControl;
struct HttpEndpointProfile;
struct MidiOutputProfile;
struct OscTargetProfile;
struct TimecodeMetadata;
struct TimelineMarker;
struct TimelinePhrase;
enum class ContinueMode;
enum class MovePosition;
enum class VisualTransitionExitReason;
}  // namespace tiberlin::cue
namespace tiberlin::inputs {
struct ControlEvent;
struct HardwareProfileAdapterRegistry;
}  // namespace tiberlin::inputs
namespace tiberlin::ipc {
struct Event;
struct JsonRpcNotification;
struct JsonRpcResponse;
}  // namespace tiberlin::ipc
namespace tiberlin::json {
class Value;
}
namespace tiberlin::output {
struct ProgramVisualVideoState;
enum class CommissioningPattern : std::uint8_t;
struct Output;
struct OutputMapping;
struct MappingSurface;
struct MappingQuad;
struct MappingSourceRegion;
}  // namespace tiberlin::output
namespace tiberlin::outputs::osc {
struct OscSenderStatus;
}
namespace tiberlin::outputs::qlab {
struct QlabSenderStatus;
}
namespace tiberlin::outputs::resolume {
struct ResolumeSenderStatus;
}
namespace tiberlin::outputs::ma3 {
struct Ma3SenderStatus;
}
namespace tiberlin::outputs::websocket {
struct WebSocketStatus;
}
namespace tiberlin::platform::devio {
class Host;
}
namespace tiberlin::preflight {
struct PreflightResult;
}
namespace tiberlin::project {
struct ProjectFile;
struct ProjectLoadError;
struct ProjectMetadata;
}  // namespace tiberlin::project
namespace tiberlin::runtime_events {
class RuntimeEventBuilder;
enum class RuntimeEventSource : std::uint8_t;
}  // namespace tiberlin::runtime_events
namespace tiberlin::showfeed {
struct ShowFeedSource;
}
namespace tiberlin::templates {
struct Template;
struct TemplateLibrary;
struct TemplatePreview;
}  // namespace tiberlin::templates
namespace tiberlin::timecode {
struct LtcInputConfig;
struct LtcTestOutputRequest;
struct LtcTestOutputRoute;
struct LtcTestOutputStatus;
struct LtcInputSummary;
struct TimecodeState;
struct MtcInputStart;
class MtcInputBackend;
class MtcInputListenerHandle;
struct MtcInputSummary;
struct TimecodeConfig;
}  // namespace tiberlin::timecode
namespace tiberlin::triggers {
struct ContinuousParameterTarget;
struct TriggerInputConfig;
struct TriggerInputLearnState;
struct TriggerInputQueueEntry;
struct TriggerInputStatus;
struct TriggerMapping;
struct TriggerTarget;
enum class TriggerEventResult : std::uint8_t;
enum class TriggerInputProtocol : std::uint8_t;
enum class TriggerTargetFamily;
}  // namespace tiberlin::triggers
namespace tiberlin::util {
template <class T>
class PoisonMutex;
template <class T>
class Sender;
}  // namespace tiberlin::util
namespace tiberlin::video_transition {
enum class VideoTransitionType : std::uint8_t;
}  // namespace tiberlin::video_transition
namespace tiberlin::variables {
struct FlowDecisionEntry;
struct RuntimeAction;
struct RuntimeActionAuditEntry;
struct RuntimeVariable;
struct RuntimeVariableState;
struct RuntimeVariableValue;
struct VariableAction;
struct VariableAuditEntry;
enum class VariableChangeSource : std::uint8_t;
using RuntimeVariableId = std::string;
}  // namespace tiberlin::variables

namespace tiberlin::core {

struct CueTimer;
struct CueTimingSnapshot;
struct PreparedCueLtc;       // core/engine/ltc_output/prepared_cue_ltc.hpp
struct LoadReadiness;        // core/engine/media/files_probed.hpp
struct ReadinessStep;        // core/engine/media/files_probed.hpp
struct SnapshotReadiness;    // core/engine/media/files_probed.hpp
struct WaveformsAsked;       // core/engine/media/files_probed.hpp
struct SnapshotPreparation;  // core/engine/show/snapshot_restore.hpp
struct TemplateMediaFile;    // core/engine/templates/template_media.hpp
struct DeviceLook;           // core/engine/outputs/device_watch.hpp
struct ReplacedShow;         // core/engine/show/project_load.hpp

// A voice level now, where it is `ramp_ms` later (the ramp cut short where
// the course bends), through bus and route.
struct RunningTarget {
    float volume = 0;
    float ahead = 0;
    std::uint64_t ramp_ms = 0;
};
struct EngineEnvironment;
struct OutputConfigureRequest;
struct EngineState;
struct AnalysisText;      // core/engine/media/analysis_text.hpp
struct TempoFileVersion;  // core/engine/media/tempo_jobs.hpp
struct ArmedStart;        // core/engine/outputs/armed_stream.hpp
struct ArmedMember;
struct TrackStart;
struct FilesAhead;  // core/engine/outputs/opened_ahead.hpp
struct VideoSoundKey;
enum class ConditionWaitKind : std::uint8_t;

// The components the engine is made of; each header says what it owns.
struct ShowDocument;   // core/engine/show/show_document.hpp
struct Playback;       // core/engine/playback/playback.hpp
class RuntimeRecords;  // core/engine/runtime/runtime_records.hpp
struct MediaWork;      // core/engine/media/media_work.hpp
struct EngineOutputs;  // core/engine/outputs/engine_outputs.hpp
struct Publication;    // core/engine/publish/publication.hpp
class TriggerIntake;   // core/engine/triggers/trigger_intake.hpp
struct CueCreateItem;  // core/engine/show/cue_edits.hpp
struct CueUpdate;
struct CuePropertyPatch;
struct RuntimeVariableDefinition;  // core/engine/show/variable_edits.hpp
struct RuntimeVariableEdit;
struct PreflightView;   // core/engine/validation/preflight_view.hpp
struct WaveformAnswer;  // core/engine/media/waveform_answer.hpp
struct WaveformFileLook;
struct TempoFileLook;  // core/engine/media/tempo_jobs.hpp
class Engine;
// The engine inside the one engine lock, as the server shares it.
using EngineCell = util::PoisonMutex<std::unique_ptr<Engine>>;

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

    // ---- State synchronisation ------------------------------------------

    // Rebuilds the snapshot from the engine's members, with the upkeep that
    // belongs to the same moment. Cannot fail. Inside the tick the cue rows
    // are never built: a list whose rows would need a build waits, with
    // them, for the next synchronisation outside it or a reply.
    void sync_state();

    // ---- Events ---------------------------------------------------------

    // Events go to the front end through this sender (of
    // ipc::OutgoingMessage) from now on.
    void attach_event_sender(util::Sender<std::variant<ipc::JsonRpcResponse, ipc::JsonRpcNotification>> sender);
    // Queues the event on the outgoing channel as a notification; dropped
    // when no sender is attached or the channel has closed.
    void emit_event(ipc::Event event);
    // While they live, the media jobs queued wait to be started, as the
    // joins asked for do, show-feed posts wait for their publisher and the
    // looks asked for wait for their watch: held by every holder of the
    // engine lock in its `AfterUnlock`, and let go after the lock.
    std::vector<std::shared_ptr<const void>> hold_wakes();
    // While on, the template library's and the audio bindings' file writes
    // are left to the lock holder's AfterUnlock rather than made at once:
    // for a request whose edits write a file (synced to disk, it takes as
    // long as the disk likes: too long for the lock). Only the last write
    // of each file counts; it holds everything the earlier ones held.
    void leave_file_writes(bool on) { leaving_file_writes_ = on; }
    // What the components left for after the engine lock: to be freed
    // (what the media work let go of, the published sections newer ones
    // replaced, the records the cue list's index held before an edit), to
    // be joined (the owners that went, cancelled, whose threads may be in a
    // read that hangs) and the media work's log lines. Taken by every
    // holder's `AfterUnlock::take`.
    AfterUnlock take_after_unlock();
    // Asks for the armed cue's preload when the arming moved since it was
    // last asked for: at a request's end, so that a GO following the one
    // that armed the cue finds its streams made without a tick between.
    void ask_armed_preload();
    // Opens a correlated command: every runtime event raised from now on
    // carries `correlation_id` and, as its parent, the new command's id.
    void begin_correlated_command(runtime_events::RuntimeEventSource source, std::string_view detail,
                                  std::string_view correlation_id);

    // ---- GO, cue starts and cue timers -----------------------------------

    // Starts the armed cue (with nothing armed, the first visible row) and
    // works off the GO work queue until it is empty. Refuses with "Cannot GO
    // while PANIC is active", "No cues in show" or "Armed cue not found in
    // cue list"; a cue that fails to start is reported through events and
    // GO still succeeds.
    Result<void> go();

    // The newest flow decisions (at most 100), oldest first.
    std::vector<variables::FlowDecisionEntry> get_flow_decision_log() const;

    // ---- A cue's sound: playback, video sound streams, levels ---------------
    // "Bus not found: {}".
    Result<void> set_bus_volume(const std::string& bus_id, float volume);
    Result<void> set_bus_mute(const std::string& bus_id, bool muted);
    // "Show is locked", "Cue not found", a channel-gain refusal, "Mono pan
    // output exceeds the selected bus channel count", "Audio backend is
    // unavailable"; none changes nothing.
    Result<void> cue_update_audio_channel_map(const cue::CueId& cue_id,
                                              std::optional<std::vector<cue::AudioChannelRoute>> routing);

    // ---- Actor voice tracks of a cue (keys "{cue}#{track}") ---------------
    // "Cue not found: {}", "Track not found: {}".
    Result<void> activate_actor_voice_track(const cue::CueId& cue_id, const std::string& track_id);
    void deactivate_actor_voice_track(const cue::CueId& cue_id, const std::string& track_id);

    // ---- Cue preview (voice "_preview_{cue}") --------------------------------
    Result<void> preview_start(const cue::CueId& cue_id, std::optional<std::uint64_t> start_offset_ms);
    // Fades a playing preview out; always succeeds.
    Result<void> preview_stop();
    Result<void> preview_pause();
    Result<void> preview_resume();
    Result<void> preview_seek(std::uint64_t position_ms);
    Result<void> preview_set_cursor(const cue::CueId& cue_id, std::uint64_t position_ms);
    Result<void> preview_seek_or_set_cursor(const cue::CueId& cue_id, std::uint64_t position_ms);
    // The files the operations above would start from (their streams and
    // voice tracks) as the show stands now, for a request to open ahead with
    // the lock let go (outputs/opened_ahead.hpp); nothing where they would
    // refuse, open no file or first open a device.
    FilesAhead preview_start_ahead(const cue::CueId& cue_id, std::optional<std::uint64_t> start_offset_ms) const;
    FilesAhead preview_seek_ahead(std::uint64_t position_ms) const;
    FilesAhead preview_seek_or_set_cursor_ahead(const cue::CueId& cue_id, std::uint64_t position_ms) const;

    // ---- Output devices, bus bindings and test signals ------------------------
    // "Stop all playback before switching output device", "Stop LTC test
    // output before switching output device", or the backend's creation error.
    Result<void> set_output_device(std::optional<std::string> device_name);
    // The chosen output device; none: the system default.
    const std::optional<std::string>& selected_output_device() const;
    // A fresh inventory with the selected device named.
    audio::OutputDeviceConfig list_output_devices() const;
    // Binds a bus to device channels, saves the bindings and answers the
    // bus's resolved binding; a refusal changes nothing.
    Result<audio::ResolvedAudioBinding> set_audio_binding(const std::string& bus_id, const std::string& device_name,
                                                          std::uint16_t first_channel, std::uint16_t channel_count,
                                                          bool enabled, float delay_ms, bool required,
                                                          std::optional<std::vector<std::uint16_t>> channel_map);
    // "Bus '{}' not found"; allowed while the show is locked.
    Result<void> remove_audio_binding(const std::string& bus_id);
    // Every bus resolved against one fresh inventory, in bus order.
    std::vector<audio::ResolvedAudioBinding> resolve_audio_bindings_now() const;
    // The backend's voice census; null without a backend.
    json::Value debug_voice_census() const;

    // Test patterns and output commissioning; any output id is accepted.
    void output_commissioning_start(const std::string& output_id, output::CommissioningPattern pattern);
    // Only an output already being commissioned changes.
    void output_commissioning_set_pattern(const std::string& output_id, output::CommissioningPattern pattern);
    void output_commissioning_stop(const std::string& output_id);
    // The quick test pattern on the main output, which blanks its program
    // (the cues keep running); stopping it leaves the main output black.
    void output_test_pattern();
    void output_stop_test_pattern();

    // The prepared video Next and its Take, which is always a cut: GO of
    // the Next's cue after STOP of the program's. Every step is reported as
    // a runtime event; media and target faults leave a failed Next visible.
    Result<void> prepare_video_next(const cue::CueId& cue_id,
                                    std::optional<video_transition::VideoTransitionType> transition_type,
                                    std::optional<std::uint64_t> transition_duration_ms);
    Result<void> take_video_next();
    // Nothing at all when no Next is prepared.
    void clear_video_next();

    // Undoable edits of the output registry and of one output's mapping;
    // refused while the show is locked, journaled only when they change the
    // project, always followed by a refresh.
    Result<void> update_output_registry(std::vector<output::Output> outputs);
    Result<void> output_mapping_replace(const std::string& output_id, output::OutputMapping mapping);
    Result<void> output_mapping_set_enabled(const std::string& output_id, bool enabled);
    Result<void> output_mapping_add_surface(const std::string& output_id, output::MappingSurface surface);
    Result<void> output_mapping_delete_surface(const std::string& output_id, const std::string& surface_id);
    Result<void> output_mapping_rename_surface(const std::string& output_id, const std::string& surface_id,
                                               std::string name);
    Result<void> output_mapping_reorder_surfaces(const std::string& output_id,
                                                 const std::vector<std::string>& surface_ids);
    Result<void> output_mapping_reset_surface(const std::string& output_id, const std::string& surface_id);
    Result<void> output_mapping_set_surface_enabled(const std::string& output_id, const std::string& surface_id,
                                                    bool enabled);
    Result<void> output_mapping_update_surface_opacity(const std::string& output_id, const std::string& surface_id,
                                                       double opacity);
    Result<void> output_mapping_update_surface_geometry(const std::string& output_id, const std::string& surface_id,
                                                        const output::MappingQuad& quad);
    Result<void> output_mapping_update_surface_source_region(const std::string& output_id,
                                                             const std::string& surface_id,
                                                             const output::MappingSourceRegion& region);

    // ---- Control outputs -------------------------------------------------
    // Builds the show-feed senders (all off) and subscribes them in the order
    // OSC, WebSocket, grandMA3, QLab, Resolume. The server start calls it
    // once.
    void initialize_outputs();
    // Each fills what the request leaves out, reconfigures its sender and, on
    // success, refreshes the state, emits `output_configured` and hands the
    // senders a fresh snapshot. Failures change nothing; before
    // `initialize_outputs` they are "… sender not initialized". Not stored in
    // the project and not refused by the show lock.
    Result<outputs::osc::OscSenderStatus> configure_osc(const OutputConfigureRequest& request);
    Result<outputs::qlab::QlabSenderStatus> configure_qlab(const OutputConfigureRequest& request);
    Result<outputs::resolume::ResolumeSenderStatus> configure_resolume(const OutputConfigureRequest& request);
    Result<outputs::ma3::Ma3SenderStatus> configure_ma3(const OutputConfigureRequest& request);
    Result<outputs::websocket::WebSocketStatus> configure_websocket(const OutputConfigureRequest& request);

    // The outcome of a cue's last OSC, MIDI or HTTP send.
    void record_external_send_result(const cue::CueId& cue_id, bool success, std::string message);

    // ---- Transport: STOP, pause, PANIC, arming, take-next ------------------
    // Each refuses during PANIC with its own text, except panic, recovery and
    // arming. A cue given to stop, pause or resume reaches its descendants.

    // One cue, or everything (STOP ALL); "Cue not found or not active".
    Result<void> stop(const std::optional<cue::CueId>& cue_id);
    // "Cue not found or not active"; an already paused cue is no error.
    Result<void> pause(const std::optional<cue::CueId>& cue_id);
    // "Cue not found or not paused".
    Result<void> resume(const std::optional<cue::CueId>& cue_id);
    // Cuts everything at once and latches until recovery; cannot fail.
    void panic();
    // "Engine is not in a panic state".
    Result<void> recover_from_panic();
    // Arms the id as given, looked up nowhere; none disarms.
    void arm_cue(const std::optional<cue::CueId>& cue_id);
    // Fades what runs and starts the next cue now ("overlap") or once the
    // fades have ended ("sequential").
    Result<void> take_next(const std::optional<cue::CueId>& next_cue_id, std::uint64_t fade_out_ms,
                           std::string_view mode, std::string_view target);
    // The new step target of a stepped video cue.
    Result<std::optional<std::uint64_t>> step_advance_cue(const cue::CueId& cue_id);
    Result<void> acknowledge_memo(const cue::CueId& cue_id);

    // ---- Timecode: the internal clock's transport and cue triggers -------
    // Each successful operation refreshes the state and emits
    // timecode_updated, except stop and reset in an external mode.

    // Runs from the start frame; refused in the external modes.
    Result<void> timecode_start();
    Result<void> timecode_stop();
    Result<void> timecode_pause();
    Result<void> timecode_resume();
    Result<void> timecode_reset();
    // Moves the clock to the text's position ("Invalid timecode: {}"); a
    // running or paused clock counts on from there.
    Result<void> timecode_seek(std::string_view text);
    // Replaces the timecode settings: "Show is locked", "Invalid start
    // timecode: {}", "Cannot configure while running. Stop first.".
    Result<void> timecode_configure_full(timecode::TimecodeConfig config);
    // Arms or disarms the timecode triggers; a refusal is reported by an event.
    // Arming under external LTC may need a passing preflight: the outcome of
    // one the caller ran, else a run made here.
    void timecode_triggers_set_enabled(bool enabled, std::optional<bool> preflight_passing = std::nullopt);
    // Whether arming now runs a preflight (external LTC under a policy that
    // lets triggers arm and asks for a pass first).
    bool timecode_triggers_need_preflight() const;

    // ---- MTC input: the receiver, its listener and its monitor ----------
    // What lists the MIDI inputs, for a caller that lists without the
    // engine lock (the MIDI server may keep a listing waiting).
    std::shared_ptr<timecode::MtcInputBackend> mtc_input_port_lister();
    // The same in two halves, for a caller that starts the listener without
    // the engine lock: the first stops the old listener and answers a
    // selection that needs no start; else it gives the start to run.
    std::variant<Result<std::optional<std::string>>, timecode::MtcInputStart> mtc_input_begin_selection(
        std::optional<std::string> device_id, std::shared_ptr<EngineCell> engine_cell);
    // The second applies what the start gave, unless another selection or a
    // stop came meanwhile (the new listener then stops again).
    Result<std::optional<std::string>> mtc_input_finish_selection(
        const timecode::MtcInputStart& start, Result<std::unique_ptr<timecode::MtcInputListenerHandle>> started);
    // Empties the monitor; the listener keeps running.
    void mtc_input_clear_monitor();
    // Feeds a built timecode ("full" or "quarter") to the receiver without
    // moving the clock; the receiver's summary.
    Result<timecode::MtcInputSummary> mtc_input_inject_test_timecode(std::string_view timecode_text,
                                                                     std::string_view rate_text, std::string_view kind);
    // Raw MIDI bytes to the receiver; with `chase` the clock follows a
    // stable receiver. Refreshes the state and emits timecode_updated.
    void mtc_input_process_bytes_internal(std::span<const std::uint8_t> bytes, bool chase);
    // Stops and drops the listener; the receiver is left alone.
    void mtc_input_stop_listener();

    // ---- LTC test output -------------------------------------------------
    // Checks the policy, the readiness and the request, stops a running test
    // output and plays the new one on the chosen route until its deadline.
    Result<timecode::LtcTestOutputStatus> start_ltc_test_output(const timecode::LtcTestOutputRequest& request);
    // Harmless when none runs; the planned device's backend stays open.
    void stop_ltc_test_output_internal();
    // The live status: the time left counted now; inactive when none runs.
    timecode::LtcTestOutputStatus ltc_test_output_status() const;

    // ---- Trigger inputs ---------------------------------------------------

    // Makes the trigger queue (room for the configured capacity, at least
    // one entry) and a started trigger input manager on it, replacing any
    // earlier ones. Called once when the server starts.
    void start_trigger_inputs();
    // A wait (run without the engine lock) until the listener start under
    // way has an outcome or is due to be given up; then
    // settle_trigger_listener_starts applies it.
    ListenerStartWait trigger_listener_start_wait() const;
    bool trigger_listener_start_pending() const;
    void settle_trigger_listener_starts();
    // Stores the configuration and brings the listeners in line with it; a
    // new capacity puts them on a new queue. "Show is locked", "Event sender
    // not available" (the configuration then stays stored, unapplied).
    Result<void> set_trigger_input_config(triggers::TriggerInputConfig config);
    // The manager's status; untouched healths before the inputs start.
    triggers::TriggerInputStatus get_trigger_input_status() const;
    // Arms learn mode for the next input of the protocol (and profile),
    // replacing any earlier learn state. "Show is locked".
    Result<triggers::TriggerInputLearnState> start_trigger_input_learn(triggers::TriggerInputProtocol protocol,
                                                                       std::optional<std::string> profile_id);
    // Back to idle, whatever the show lock.
    triggers::TriggerInputLearnState cancel_trigger_input_learn();

    // ---- Trigger and control mapping edits (undoable) ----------------------

    // A new mapping with the family's default target on a cue's marker; its
    // id. "Show is locked", "Cue not found", "Marker not found", "Failed to
    // create mapping".
    Result<std::string> create_trigger_mapping(const cue::CueId& cue_id, std::string_view marker_id,
                                               triggers::TriggerTargetFamily family);
    // The same for an internal-cue GO with its own id pattern.
    Result<std::string> create_internal_cue_trigger_mapping(const cue::CueId& cue_id, std::string_view marker_id);
    // Replaces the marker's mapping with the same id; an identical mapping
    // is no edit. "Mapping not found".
    Result<void> save_trigger_mapping(const cue::CueId& cue_id, std::string_view marker_id,
                                      triggers::TriggerMapping mapping);
    Result<void> delete_trigger_mapping(const cue::CueId& cue_id, std::string_view marker_id,
                                        std::string_view mapping_id);
    // Turns the marker's older trigger members into one explicit mapping.
    Result<void> convert_legacy_trigger_mapping(const cue::CueId& cue_id, std::string_view marker_id);
    // The project's control mappings: none of these announces cue_list_updated.
    // "Mapping ID is required", "Mapping ID already exists: {}".
    Result<triggers::TriggerMapping> create_control_mapping(triggers::TriggerMapping mapping);
    // Replaces mapping `id` in place, under the given mapping's own id.
    // "Mapping not found: {}", "Mapping ID already exists: {}".
    Result<triggers::TriggerMapping> update_control_mapping(std::string_view id, triggers::TriggerMapping mapping);
    Result<void> delete_control_mapping(std::string_view id);

    // ---- Media readiness, preload, media reports, restart, seek ----------

    // `queued`: the waveforms wanted wait for the tick to start them as job
    // slots free up (a whole show's files at once, as a load asks).
    enum class WaveformRequests { now, queued };
    // ---- Waveforms (media/waveform_jobs.cpp) ---------------------------

    // The waveform object of an audio cue: from the memory cache when the
    // file is unchanged, else "loading" (a job is started or waiting),
    // "failed" for a missing file, "missing" without a path. "Cue not
    // found", "Cue is not an audio cue". In two parts: the answer as taken
    // under the engine lock (a cache hit's entry copied), made whole by
    // waveform_answer_value (media/waveform_answer.hpp) without it.
    // `looked`: the cue's file as looked at before (used when it is still
    // the cue's file); null, or another file, and the file is looked at here.
    Result<WaveformAnswer> waveform_look(const cue::CueId& cue_id, const WaveformFileLook* looked = nullptr);
    // The audio cue's file, if it has one: what waveform_look and the tempo
    // analyses answer about.
    std::optional<std::string> audio_file_of(const cue::CueId& cue_id) const;
    // Flags the jobs of the path to stop and forgets its waiting request.
    void waveform_cancel(const std::string& path);
    // The cached peak envelope of a file, if any; does not count as a use.
    std::optional<std::vector<float>> get_waveform_peaks(const std::string& path) const;

    // ---- Beat-grid and first-beat analyses (media/tempo_jobs.cpp) -------

    // {"status": "started" | "running" | "completed"}: a new job (or a
    // waiting request), one already asked for, or the stored suggestion of
    // the unchanged file for the same reference, sent again. "Cue not
    // found", "Cue is not an audio cue", "Cue has no audio file".
    // `looked`: the cue's file version as read before (used when it is
    // still the cue's file); null, or another file, and it is read here.
    Result<json::Value> beat_grid_analyze(const cue::CueId& cue_id,
                                          const std::optional<analysis::bpm_analysis::BpmReference>& reference,
                                          const TempoFileLook* looked = nullptr);
    // As above for the grid start at a tempo; "BPM must be a positive number".
    Result<json::Value> beat_grid_suggest_first_beat(const cue::CueId& cue_id, double bpm,
                                                     const TempoFileLook* looked = nullptr);
    // Stops and forgets the cue's jobs and requests of the kind; the
    // cancelled event is sent whether or not anything ran.
    void beat_grid_cancel_analysis(const cue::CueId& cue_id);
    void beat_grid_cancel_first_beat_suggestion(const cue::CueId& cue_id);
    // The front end has the cue's visual media: the sound of a video cue
    // starts and media gates whose videos are all loaded release their
    // timers. "Cue not found: {}"; a repeated report changes nothing.
    Result<void> report_media_loaded(const cue::CueId& cue_id);
    // The front end could not load the cue's media: what waited on it is
    // cancelled. Accepts any id.
    void report_media_error(const cue::CueId& cue_id, const std::optional<std::string>& message);
    // Stops everything, forgets the runtime of the cue's subtree and arms
    // it. "Cannot restart while PANIC is active", "Cue {} not found".
    Result<void> restart_cue(const cue::CueId& cue_id);
    // Moves a running or paused cue to a media position (ms). Seek also
    // moves the rendered video and synchronises; scrub only re-anchors the
    // timer and the sound and emits cue_timing_updated.
    Result<void> seek_cue(const cue::CueId& cue_id, std::uint64_t position_ms);
    Result<void> scrub_cue(const cue::CueId& cue_id, std::uint64_t position_ms);
    // The files either would start from as the show stands now, for a
    // request to open ahead with the lock let go.
    FilesAhead seek_cue_ahead(const cue::CueId& cue_id, std::uint64_t position_ms) const;

    // ---- Preflight ----------------------------------------------------------

    // Runs every preflight check over the show and the workstation: the
    // errors (empty means the show passes) and the warnings. Reads only,
    // apart from handing its outcome to the LTC output readiness.
    preflight::PreflightResult preflight_check();
    // What a preflight run reads, for a run without the engine lock
    // (run_preflight in validation/preflight_view.hpp) ...
    PreflightView preflight_view() const;
    // ... and its outcome handed back to the LTC output readiness.
    void settle_preflight(bool passing);

    // ---- Neighbour operations the above rely on -------------------------

    // The LTC input's summary as the front end sees it: the project's rate,
    // the chased position while locked, and the effective timecode.
    timecode::LtcInputSummary ltc_input_status() const;
    // A new binding, in halves, for a request that writes the binding file
    // with the lock let go: the file ("Show is locked", "LTC input channel
    // is out of range" or the binding file's error), then, once it is
    // written, the binding applied, which disarms the timecode triggers. The
    // file's path as text: the engine's header stays clear of <filesystem>.
    Result<std::string> ltc_input_binding_file(const timecode::LtcInputConfig& config) const;
    timecode::LtcInputSummary ltc_input_binding_written(const timecode::LtcInputConfig& config);
    // The audio host LTC input captures from, for listing its inputs
    // without the engine lock.
    std::function<Result<std::shared_ptr<platform::devio::Host>>()> ltc_input_host() const;

    // ---- Project document: snapshots, undo, load, save and new -----------

    // {"undo": true, "command", "label"}, or "Show is locked — cannot undo",
    // "Nothing to undo"; emits cue_list_updated. The list `prepared` built
    // off the lock is taken when it was built from the entry undone
    // (show/snapshot_restore.hpp). The old list goes into `replaced` when
    // given, or is freed before this returns.
    Result<json::Value> undo(SnapshotPreparation* prepared = nullptr, ReplacedShow* replaced = nullptr);
    // The mirror image of undo.
    Result<json::Value> redo(SnapshotPreparation* prepared = nullptr, ReplacedShow* replaced = nullptr);
    // Replaces the show with a project file; on failure nothing changed.
    std::expected<void, project::ProjectLoadError> load_project_with_error(std::string_view path);
    // An empty show named `name` ("Untitled Show" when none); "Show is locked".
    // The old show goes into `replaced` when given (to be freed once the
    // engine lock is let go), or is freed before this returns.
    Result<project::ProjectMetadata> project_new(std::optional<std::string> name, ReplacedShow* replaced = nullptr);

    // ---- Runtime variables and their logs --------------------------------
    // Definitions change as journaled edits, refused while the show is
    // locked. Runtime values are type-checked, clamped to the bounds and
    // never NaN or infinite; each change is logged and re-checks the cues
    // waiting on conditions.

    // The new variable; "Show is locked", the name and value checks' texts.
    Result<variables::RuntimeVariable> create_runtime_variable_with_options(
        const RuntimeVariableDefinition& definition);
    // The edited variable; an edit that changes nothing has no effect.
    Result<variables::RuntimeVariable> update_runtime_variable_with_options(const variables::RuntimeVariableId& id,
                                                                            const RuntimeVariableEdit& edit);
    Result<void> delete_runtime_variable(const variables::RuntimeVariableId& id);
    // Every variable with the facts of its last change, in no set order.
    std::vector<variables::RuntimeVariableState> list_runtime_variables() const;
    // Stores a runtime value. `emit` raises variable_changed when the stored
    // value differs; `bypass_read_only` is for the automatic resets.
    Result<void> set_runtime_variable_value_internal(const variables::RuntimeVariableId& id,
                                                     const variables::RuntimeVariableValue& value,
                                                     variables::VariableChangeSource source, bool emit,
                                                     bool bypass_read_only);
    Result<void> reset_runtime_variable_to_default(const variables::RuntimeVariableId& id,
                                                   variables::VariableChangeSource source);
    // Read-only variables are skipped.
    void reset_all_runtime_variables_to_default(variables::VariableChangeSource source);
    Result<void> apply_runtime_variable_action_internal(const variables::RuntimeVariableId& id,
                                                        const variables::VariableAction& action,
                                                        variables::VariableChangeSource source);
    std::vector<variables::VariableAuditEntry> get_variable_audit_log() const;
    std::vector<variables::RuntimeActionAuditEntry> get_runtime_action_audit_log() const;

    // ---- Cue editing: create, update, delete, move, group, paste ---------
    // Each refuses with "Show is locked", takes the before-snapshot, changes
    // the list, refreshes the state, emits cue_list_updated and then
    // journals under its dotted command name; an edit that changes nothing
    // records nothing.

    Result<cue::Cue> cue_create_with_media(const CueCreateItem& item);
    // Creation without media; the request layer has tested the lock.
    cue::Cue cue_create_advanced_with_group_mode(const CueCreateItem& item);
    // "Cue not found", the parent refusals, "Start offset must be less than duration".
    Result<void> cue_update_full_with_conditions(const cue::CueId& cue_id, const CueUpdate& update);
    Result<void> cue_update_phrases(const cue::CueId& cue_id, std::optional<std::vector<cue::TimelinePhrase>> phrases);
    Result<void> apply_properties_to_cue(const cue::CueId& cue_id, const CuePropertyPatch& patch);
    // Ids of no cue are skipped.
    Result<void> apply_properties_to_cues(const std::vector<cue::CueId>& cue_ids, const CuePropertyPatch& patch);
    // Deletion also ends the runtime state of every deleted cue.
    Result<void> cue_delete(const cue::CueId& cue_id);
    // Refusals are the cue list's texts.
    Result<void> cue_move_structural(const cue::CueId& cue_id, const cue::CueId& target_id, cue::MovePosition position);
    Result<void> move_many_cues(const std::vector<cue::CueId>& cue_ids, std::string_view direction);
    Result<void> move_many_cues_to_target(const std::vector<cue::CueId>& cue_ids, const cue::CueId& target_id,
                                          cue::MovePosition position);
    // The new group; "No cues selected", "Selected cues must share the same
    // parent to be grouped".
    Result<cue::Cue> group_from_selection(const std::vector<cue::CueId>& cue_ids, std::optional<std::string> name);
    // The former children's ids; "Cue not found", "Only Group cues can be ungrouped".
    Result<std::vector<cue::CueId>> ungroup_cue(const cue::CueId& group_id);
    // Every copy in subtree order; "Cue not found".
    Result<std::vector<cue::Cue>> duplicate_cue_subtree(const cue::CueId& cue_id);

    // ---- Cue timecode edits and the project's profile and bus lists -------
    // Journaled edits refused with "Show is locked"; one that changes nothing
    // records nothing. The timecode edits also answer "Cue not found".
    Result<void> cue_update_timecode_metadata(const cue::CueId& cue_id, std::optional<cue::TimecodeMetadata> metadata);
    Result<void> cue_update_ltc_output(const cue::CueId& cue_id, std::optional<cue::CueLtcOutputAssignment> assignment);
    // Each replaces its whole list, in the order given.
    Result<void> update_osc_target_profiles(std::vector<cue::OscTargetProfile> profiles);
    Result<void> update_midi_output_profiles(std::vector<cue::MidiOutputProfile> profiles);
    Result<void> update_http_endpoint_profiles(std::vector<cue::HttpEndpointProfile> profiles);
    Result<void> update_audio_buses(std::vector<audio::AudioBus> buses);

    // ---- What the request layer reads and sets ----------------------------

    // The engine serves requests: the published status becomes ready.
    void mark_ready();
    // The published snapshot, as the front end last saw it.
    const EngineState& published_state() const;
    // A copy of the snapshot, its clock current to the millisecond. Its large
    // sections are shared, not copied: cheap to take under the lock, and
    // written after the lock is released.
    EngineState state_for_reply();
    // The fade of STOP ALL; setting it refreshes the state.
    std::uint64_t stop_fade_ms() const;
    void set_stop_fade_ms(std::uint64_t fade_ms);

    // ---- Template library ---------------------------------------------------

    // The library for replies and saving: format "1.0.0" and a copy of the
    // engine's templates.
    templates::TemplateLibrary template_library() const;
    // The media files the cues of the template with the id name (each cue's
    // file, image and video in turn), for a request to look at before its
    // apply or preview holds the lock; none for a template not there.
    std::vector<TemplateMediaFile> template_media_files(std::string_view template_id) const;

    // Library changes: each is written to the library file at once (a failed
    // write is logged, the change stays in memory); none touches the show.
    Result<templates::TemplateLibrary> create_default_templates();
    Result<templates::Template> create_cue_template_from_cue(const cue::CueId& cue_id, std::string name,
                                                             std::optional<std::string> description,
                                                             std::optional<std::string> category,
                                                             std::vector<std::string> tags);
    Result<templates::Template> create_group_template_from_cue(const cue::CueId& cue_id, std::string name,
                                                               std::optional<std::string> description,
                                                               std::optional<std::string> category,
                                                               std::vector<std::string> tags);
    Result<templates::Template> create_property_preset_from_cue(
        const cue::CueId& cue_id, std::span<const std::string> field_names, std::string name,
        std::optional<std::string> description, std::optional<std::string> category, std::vector<std::string> tags);
    // The media paths capturing the cue (with its subtree for a group
    // template) classifies, none empty, for a request to look at before its
    // capture holds the lock.
    std::vector<std::string> capture_media_paths(const cue::CueId& cue_id, bool with_subtree) const;
    Result<templates::Template> rename_template(std::string_view template_id, std::string name);
    Result<void> delete_template(std::string_view template_id);

    // Applying templates to the show: undoable edits. The new cues' ids
    // (root first for a group).
    Result<cue::CueId> apply_cue_template(std::string_view template_id, const cue::CueId& target_id);
    Result<std::vector<cue::CueId>> apply_group_template(std::string_view template_id, const cue::CueId& target_id);
    Result<void> apply_property_preset(std::string_view template_id, std::span<const cue::CueId> cue_ids);
    // What the apply would do, changing nothing; allowed while the show is
    // locked.
    Result<templates::TemplatePreview> preview_apply_cue_template(std::string_view template_id,
                                                                  const cue::CueId& target_id) const;
    Result<templates::TemplatePreview> preview_apply_group_template(std::string_view template_id,
                                                                    const cue::CueId& target_id) const;
    Result<templates::TemplatePreview> preview_apply_property_preset(std::string_view template_id,
                                                                     std::span<const cue::CueId> cue_ids) const;

    // ---- Components ---------------------------------------------------------

    EngineEnvironment& environment() { return *environment_; }
    const EngineEnvironment& environment() const { return *environment_; }
    ShowDocument& show() { return *show_; }
    const ShowDocument& show() const { return *show_; }
    EngineOutputs& outputs() { return *outputs_; }
    const EngineOutputs& outputs() const { return *outputs_; }

private:
    // ---- Steps below the operations -----------------------------------------
    // Called by the engine's own files only; tests and benchmarks reach them
    // through EngineTestView (tests/support/engine_test_view.hpp).
    friend struct EngineTestView;
    // Holds the events for as long as the engine lock is held.
    friend class AfterUnlock;

    // Events.
    // Completes the runtime event with the show, correlation and command
    // context, keeps it in the bus and sends it as the event runtime_event.
    void emit_runtime_event(runtime_events::RuntimeEventBuilder builder);

    // Construction and small operations.
    // Whole milliseconds from `started_at` to `instant` (0 before it).
    std::uint64_t engine_ms(util::MonoTime instant) const;
    // engine_ms of now.
    std::uint64_t engine_now_ms() const;

    // State synchronisation.
    // The timing report of one cue timer, sampled at `now`.
    CueTimingSnapshot build_cue_timing_snapshot(const cue::CueId& cue_id, const CueTimer& timer,
                                                util::MonoTime now) const;
    // The timecode state as the front end sees it: the clock, the show's
    // settings, the LTC and MTC inputs and the LTC outputs.
    timecode::TimecodeState timecode_state() const;

    // GO, cue starts and cue timers.
    // The armed cue moves to the next visible row, or is cleared after the last.
    void advance_armed_cue();
    // The armed child of a group moves to the group's next cue in list
    // order, else to the first visible row after the group, else nowhere.
    void advance_armed_past_child(const cue::CueId& group_id, const cue::CueId& child_id);
    // GOes one cue without moving the operator's armed cue (a group GOed
    // this way moves the arming into or past itself). Does nothing for a
    // cue that has a timer, a waiting Call cue or a memo awaiting
    // acknowledgement.
    Result<void> go_cue_id(const cue::CueId& cue_id);
    // The cue after (or before) the armed, else the selected cue.
    std::optional<cue::CueId> resolve_adjacent_cue_id(bool forward) const;
    // Stops everything, empties the GO queue and the waits and arms the
    // first visible row; the caller synchronises. `source` is the cue id,
    // or "trigger:{}" for a trigger target.
    void restart_show(const std::string& source, std::string_view decision);

    // The cue's timer, if it has one.
    const CueTimer* cue_timer(const cue::CueId& cue_id) const;
    // Milliseconds until the nearest timer deadline: 1 to 100.
    std::uint64_t next_timer_deadline_ms() const;
    // The cue runs, is paused, waits (condition, Call target, memo
    // acknowledgement) or is queued for GO.
    bool is_cue_active(const cue::CueId& cue_id) const;
    // Advances every timer that ran out and finishes the cues that
    // completed; then queues a pending take-next and reports the end of the
    // show once.
    void process_timers_light();
    // The tick step that completes HTTP cues from their request threads'
    // results; never waits.
    void collect_http_results();
    // The end of a visual exit whose completion action is "complete": the
    // cue completes now, unless the light timer pass already completed it
    // (then only the visual's removal, done by the caller, remains).
    void complete_cue_after_visual_exit(const cue::CueId& cue_id);

    // The cue's condition of that kind: true for a missing cue or condition.
    bool evaluate_cue_condition(const cue::CueId& cue_id, ConditionWaitKind kind) const;
    bool evaluate_cue_condition(const cue::Cue& cue, ConditionWaitKind kind) const;

    // A runtime action checked against the current variables: the value it
    // gives its variable (none for the reset-all kinds), or why it cannot.
    Result<std::optional<variables::RuntimeVariableValue>> validate_runtime_action(
        const variables::RuntimeAction& action) const;
    // Writes a validated action; `cue_id` is the cue (or trigger) it came from.
    Result<void> commit_runtime_action(const variables::RuntimeAction& action,
                                       const std::optional<variables::RuntimeVariableValue>& validated,
                                       const std::string& cue_id);

    // Continue modes and flow control: refusals are log entries and events.
    void handle_continue_mode(const cue::CueId& cue_id, cue::ContinueMode mode, std::uint8_t depth);
    void record_flow_decision(const cue::CueId& cue_id, std::string_view decision,
                              const std::optional<cue::CueId>& target, std::string_view result);

    // Quiet stops (no runtime events but the aborts of a stop-all, no
    // synchronisation). A playing audio cue fades out instead of being cut.
    void stop_cue_by_id_internal(const cue::CueId& cue_id);
    void stop_all_running_internal(runtime_events::RuntimeEventSource source);

    // A cue's sound: playback, video sound streams, levels.
    void stop_audio_playback(const cue::CueId& cue_id);
    // Failures of a start are reported as the cue's playback error.
    void start_audio_playback(const cue::CueId& cue_id);
    // Every playing cue's level for now (fades, bus level and mute).
    void update_audio_fades();
    // A live trim of a bus (continuous controls); not saved with the show.
    Result<void> set_bus_volume_runtime(const std::string& bus_id, float gain);

    // Actor voice tracks of a cue (keys "{cue}#{track}").
    // Starts the cue's show_enabled tracks (`show_mode`) or its
    // rehearsal_only tracks, joined to `parent_position_ms`. Failures end in
    // the tracks' rows, never in the cue.
    void start_actor_voice_tracks(const cue::CueId& cue_id, bool show_mode, std::uint64_t parent_position_ms,
                                  const std::string& instance_id);

    // Cue preview (voice "_preview_{cue}").
    // Ends the cue preview at once: its voice stops, cue_preview_stopped is
    // raised when `emit_stopped` and a preview was running, and the preview
    // state returns to stopped. The cursor stays; the caller synchronises.
    void preview_stop_internal(bool emit_stopped);
    // The preview's natural end; run by the tick and after bus level changes.
    void check_preview_completion();

    // Output devices, bus bindings and test signals.
    // Takes in what a look at the output devices found: the device list
    // (only when it changed: a device that is back has its stream reopened)
    // and the selected output's description.
    void apply_device_look(DeviceLook look);
    // Lists and describes the devices at once, on this thread (start-up,
    // the choice of an output).
    void look_at_output_devices_now();
    // Plays a generated signal on the backend's default channels; the voice id.
    Result<std::string> start_synthetic_signal_for_test(const audio::SyntheticSignalRequest& request);
    void stop_all_synthetic_signals_internal();

    // The visuals of image and video cues on the program outputs.
    void clear_program_output_if_source(const cue::CueId& cue_id, cue::VisualTransitionExitReason reason);
    void add_visual_instance(const std::string& output_id, const cue::Cue& cue,
                             std::optional<output::ProgramVisualVideoState> video_state);
    void initiate_visual_exit(const cue::CueId& cue_id, cue::VisualTransitionExitReason reason);
    bool should_defer_visual_completion(const cue::CueId& cue_id) const;
    // The next presentation step of a video cue after `position` (none:
    // after where the cue plays now).
    std::optional<std::uint64_t> compute_video_step_target_ms(const cue::CueId& cue_id,
                                                              std::optional<std::uint64_t> position) const;

    // The program outputs kept in step with the video records and the cue
    // timers. Video visuals follow their cue's pause and where its media should be.
    void sync_program_output_video_paused();
    void sync_program_output_video_expected_time();
    // The main output's timer overlays, from the running timer cues.
    void sync_program_output_overlays();

    // Control outputs.
    // Rebuilds the OSC profile senders after the project's profiles were
    // replaced by a load, an undo or a restore: a list that cannot be built
    // leaves no profile sender (sends then fail visibly), with a warning.
    void rebuild_osc_profile_senders();
    // After a successful reconfiguration: the state, output_configured and
    // the show at once to every feed.
    void finish_output_configure(std::string_view adapter);

    // Periodic tick, background job results and the show feed.
    // The show's stages of the tick (tick.cpp): everything that depends on
    // time or on other threads, in their fixed order. The tick thread runs
    // them through core::run_tick, which adds its own upkeep.
    void process_timers();
    // Asks, at most once a second, for a look at what the state shows of the
    // world outside the engine: the MIDI outputs (once a MIDI cue has named
    // one) and the previous autosave file, each looked at on a watch thread;
    // applies the previous autosave file's last answer. The tick does it
    // before its refresh; the refresh itself asks the platform nothing.
    void watch_outside_sources();
    // The results of background jobs, drained without waiting, in the
    // tick's order; finished jobs leave their lists.
    void take_in_job_results();
    // Moves the visual transitions on the program outputs on and finishes
    // the visuals whose transition has ended.
    void process_visual_transitions();
    // Builds a show-feed snapshot and hands it to the feed's subscribers.
    void publish_show_feed();
    // What the show feed is built from (showfeed/snapshot.hpp), read only.
    showfeed::ShowFeedSource show_feed_source() const;

    // Timecode: the internal clock's transport and cue triggers.
    // Launches the cues whose trigger the timecode crossed since the last pass.
    void process_timecode_triggers();

    // MTC input: the receiver, its listener and its monitor.
    // The MTC receiver and listener follow the settings' mode.
    void update_mtc_receiver_state();
    // A listener's disconnection or error: shown, and the listener stops at
    // the next tick.
    void mtc_input_listener_failed(std::string text);
    // Connects the listener to the named port (none: only stops it); the
    // listener reaches the engine through `engine_cell`. The bound label;
    // "MTC input monitoring is only available in External MTC mode" or the
    // listener's failure text.
    Result<std::optional<std::string>> mtc_input_set_device(std::optional<std::string> device_id,
                                                            std::shared_ptr<EngineCell> engine_cell);
    // The LTC output readiness and the cue LTC readiness, judged with the
    // given preflight outcome; a preflight run passes its own, everything
    // else the one held (LtcOutputs::preflight_passed).
    void recompute_ltc_output_readiness_summary(bool preflight_passing);

    // External triggers: processing, execution, controller lights.
    // Everything one queued input leads to: repeat and echo suppression,
    // matching, learn capture, the gates, execution, reports and the light.
    void process_external_trigger_entry(triggers::TriggerInputQueueEntry entry);
    // Runs the mapping's target once: the success label or the error text.
    Result<std::string> execute_trigger_target(const triggers::TriggerMapping& mapping);
    // The six sending families (triggers/output_targets.cpp): the success
    // label ("MA3", "QLab", "Resolume", "OSC", "MIDI", "HTTP") or the
    // failure. An http target only starts its request here: its outcome is
    // collected by a later tick.
    Result<std::string> execute_output_target(const triggers::TriggerMapping& mapping);
    // The flow actions an external trigger may take.
    Result<std::string> execute_flow_action_trigger(const triggers::TriggerMapping& mapping,
                                                    const cue::FlowControl& flow);
    // The same behind the mapping's retrigger policy: the result and reason.
    std::pair<triggers::TriggerEventResult, std::optional<std::string>> execute_trigger_target_with_retrigger_policy(
        const triggers::TriggerMapping& mapping);
    // The target's cue, or something in a group around it, is busy.
    bool is_trigger_target_active(const triggers::TriggerTarget& target) const;
    // Every automatic-feedback control mapping's light, sent where it changed.
    void sync_control_feedback_state();
    // Sends a controller light when its state changed; every failure is silent.
    void send_control_feedback(const std::string& profile_id, const std::string& logical_control_id, std::uint8_t state,
                               const std::optional<std::string>& correlation);
    // The light of a deleted mapping's control goes off.
    void turn_off_control_light(const triggers::TriggerMapping& mapping);

    // Waveforms (media/waveform_jobs.cpp).
    // Recomputes a cue's readiness from its file and the waveform cache;
    // emits cue_readiness_changed when it changed (not for loading → ready).
    void update_cue_readiness(const cue::CueId& cue_id);
    // The same for a cue record found already (by an edit that holds it).
    void update_cue_readiness(cue::Cue& cue);
    void recompute_all_readiness(WaveformRequests requests = WaveformRequests::now);
    // The cue at `position` takes the readiness its files give it; a cue
    // whose readiness stays keeps its record. With `asked`, a file it names
    // is not asked for again.
    void update_readiness_at(std::size_t position, WaveformRequests requests, WaveformsAsked* asked = nullptr);
    // The same from what the cue's files were found to give it. With
    // `asked`, a file it names is not asked for again.
    void take_readiness_at(const ReadinessStep& step, WaveformRequests requests,
                           WaveformsAsked* asked = nullptr);
    // recompute_all_readiness from a plan made before the lock, on the list
    // it was made for (media/files_probed.hpp).
    void apply_snapshot_readiness(const SnapshotReadiness& plan, WaveformRequests requests);
    void log_waveforms_deferred(WaveformRequests requests, std::size_t waiting_before);
    // Under the lock, on the loaded list the plan was made for
    // (media/files_probed.hpp).
    void apply_load_readiness(LoadReadiness plan);
    // Asks for a file's waveform unless it is cached or asked for already.
    void spawn_waveform_generation(const std::string& path);
    // The tick's stage: drains the jobs, starts waiting ones, raises the
    // events and readiness changes, and hands results to the disk cache.
    void process_pending_waveforms();
    // Sends "audio_analysis_complete" for a file whose analysis asset is in
    // memory; nothing otherwise. `rendered`: the result's text as a job
    // rendered it, used when it was rendered from that asset. A result with
    // no text of that asset at hand is rendered on a job thread and sent by
    // a later tick with `may_render`, and not sent without.
    // `asset`: the asset the job rendered from, taken as the one in memory.
    // `seen`: the file's version as the job read it when it ended (none:
    // unreadable); null when no job did, and the file is looked at here.
    void emit_audio_analysis_complete_for_file(const std::string& path, std::uint64_t elapsed_ms,
                                               std::shared_ptr<const AnalysisText> rendered = nullptr,
                                               bool may_render = true,
                                               std::shared_ptr<const analysis::AudioAnalysisAsset> asset = nullptr,
                                               const std::optional<TempoFileVersion>* seen = nullptr);
    // Sends the stored result of the file again with the suggestions known
    // now, when the file is unchanged; forgets it when the file changed.
    // `seen` as above.
    void try_re_emit_enriched_analysis(const std::string& path, const std::optional<std::string>& cue_id,
                                       const std::optional<TempoFileVersion>* seen = nullptr);

    // Beat-grid and first-beat analyses (media/tempo_jobs.cpp).
    // The tick's stages: drain the jobs, start waiting requests, and raise
    // progress, results (unless stale), failures and cancellations.
    void process_pending_beat_grid_jobs();
    void process_pending_first_beat_jobs();

    // Neighbour operations the above rely on.
    // Stops the LTC output a cue owns (only that cue's, when one is given)
    // and shows the idle status.
    void stop_active_cue_ltc_internal(const std::optional<cue::CueId>& cue_id);

    // Project document: snapshots, undo, load, save and new.
    // The whole show as a project document. Changes nothing the show sees;
    // cues unchanged since the last snapshot share its records.
    project::ProjectFile project_snapshot() const;
    // Journals an edit: `before` was taken before the change, the
    // after-snapshot is taken here. Emits nothing, refreshes nothing.
    void record_mutation(std::string_view command, std::string_view label, std::vector<cue::CueId> cue_ids,
                         project::ProjectFile before);
    // Replaces the show with the snapshot (taken over) and stops everything
    // that plays; the caller sets the dirty flag, refreshes the state and
    // emits events. `prepared`, when given, was built from the snapshot's
    // cues; the old list goes into `old_show` when given, or is freed here.
    void restore_project_snapshot(project::ProjectFile snapshot, SnapshotPreparation* prepared = nullptr,
                                  ReplacedShow* old_show = nullptr);

    // Runtime variables and their logs.
    // The resets a STOP (`on_stop`) or a PANIC (`on_panic`) orders by each
    // variable's reset policy, read-only ones included.
    void reset_variables_for_event(bool on_stop, bool on_panic);
    void record_runtime_action_audit(const std::string& cue_id, const variables::RuntimeAction& action,
                                     std::optional<variables::RuntimeVariableId> variable_id,
                                     std::optional<variables::RuntimeVariableValue> old_value,
                                     std::optional<variables::RuntimeVariableValue> new_value);
    // Releases the condition waits whose condition now holds; called after
    // every variable change. Leaves the synchronisation to its caller.
    void reevaluate_condition_waiting_cues();

    // Cue editing: create, update, delete, move, group, paste.
    // A cue whose sound file was replaced stops.
    void stop_for_new_file(const cue::CueId& cue_id);
    // The created cues in item order; an empty list is no edit.
    Result<std::vector<cue::CueRecordPtr>> cue_create_many(const std::vector<CueCreateItem>& items);

    // What the request layer reads and sets.
    // The engine's clock.
    util::MonoTime now_mono() const;

    // Template library.
    // The show as template dependencies are classified against: the current
    // project without timecode settings, named "Untitled" when it has no
    // metadata. Changes nothing.
    project::ProjectFile project_file_for_template_deps() const;

    // Components.
    RuntimeRecords& runtime() { return *runtime_; }
    const RuntimeRecords& runtime() const { return *runtime_; }
    Playback& playback() { return *playback_; }
    const Playback& playback() const { return *playback_; }
    MediaWork& media() { return *media_; }
    const MediaWork& media() const { return *media_; }
    Publication& publication() { return *publication_; }
    const Publication& publication() const { return *publication_; }
    TriggerIntake& trigger_intake() { return *trigger_intake_; }
    const TriggerIntake& trigger_intake() const { return *trigger_intake_; }
    // The controller profiles (inputs/profiles.hpp), loaded once with the
    // engine and only read afterwards.
    inputs::HardwareProfileAdapterRegistry& hardware_profiles() { return *hardware_profiles_; }
    const inputs::HardwareProfileAdapterRegistry& hardware_profiles() const { return *hardware_profiles_; }
    // The template library loaded at start-up; the user's, not the show's.
    templates::TemplateLibrary& templates() { return *templates_; }
    const templates::TemplateLibrary& templates() const { return *templates_; }

    // The neighbours first, the published link last: the destructor drops
    // the event sender before anything else, so nothing raised while the
    // components are torn down reaches the front end.
    std::unique_ptr<EngineEnvironment> environment_;
    std::unique_ptr<ShowDocument> show_;
    std::unique_ptr<Playback> playback_;
    std::unique_ptr<RuntimeRecords> runtime_;
    std::unique_ptr<MediaWork> media_;
    std::unique_ptr<EngineOutputs> outputs_;
    std::unique_ptr<inputs::HardwareProfileAdapterRegistry> hardware_profiles_;
    std::unique_ptr<Publication> publication_;
    std::unique_ptr<templates::TemplateLibrary> templates_;
    // The library file still holds what a reset at start-up replaced without
    // keeping a backup: it is kept before the first write over it.
    bool templates_file_unkept_ = false;

    // While on, the library's and the bindings' file writes are left, the
    // last of each, to the lock holder's AfterUnlock (take_after_unlock).
    bool leaving_file_writes_ = false;
    std::function<void()> left_templates_write_;
    std::function<void()> left_bindings_write_;

    // Writes the whole library to its file (or leaves the write).
    void save_templates();
    // Writes this workstation's bindings to their file (or leaves the write).
    void save_bindings_file();
    // Goes first: its listeners stop before anything else is torn down.
    std::unique_ptr<TriggerIntake> trigger_intake_;

    // State synchronisation, by part (publish/; only state_sync.cpp writes
    // the snapshot).
    // The snapshot as the engine is built, before the first synchronisation.
    void sync_first_state();
    // The cue list and its rows; inside the tick only when the rows need no
    // build, else left as published for the next synchronisation or reply.
    void sync_cue_sections();
    void sync_cue_runtime(util::MonoTime now);
    void sync_audio_state();
    void sync_output_devices();
    void sync_autosave_state(util::MonoTime now);
    void sync_variable_views();
    void sync_video_program(util::MonoTime now);
    // Rebuilds the health rows when the cues, the profiles, a send result or
    // the MIDI outputs changed since they were built. Whether a row came,
    // went or changed.
    bool refresh_external_cue_health();
    // The file watch's last answer about the previous autosave file, unless
    // a request noted that file since the look was asked for.
    void take_previous_autosave_look();

    // The show id of runtime events: the project's name, else its path, else "".
    std::string runtime_show_id() const;

    // GO, cue starts and cue timers: internal steps.
    std::int64_t micros_since(util::MonoTime since) const;
    // The visible row after the cue's own, when the cue's row is visible.
    std::optional<cue::CueId> next_visible_row_id(const cue::CueId& id) const;
    // The ids below a group in list order, without the group.
    std::vector<cue::CueId> group_members_in_flat_order(const cue::CueId& group_id) const;
    void arm_or_disarm(std::optional<cue::CueId> next);
    // Where the arming goes past a group's child, and past the group.
    std::optional<cue::CueId> arming_past_child(const cue::CueId& group_id, const cue::CueId& child_id) const;
    std::optional<cue::CueId> arming_after_group(const cue::CueId& group_id) const;
    void enter_condition_wait(const cue::CueId& cue_id, ConditionWaitKind kind);
    Result<void> apply_runtime_actions(const cue::Cue& cue);
    Result<variables::RuntimeVariableValue> store_runtime_value(variables::RuntimeVariable& variable,
                                                                const variables::RuntimeVariableValue& value,
                                                                variables::VariableChangeSource source);
    void perform_jump(const cue::CueId& source, const cue::CueId& target, const std::optional<std::string>& marker,
                      const std::string& label);
    void abort_or_restart_group(const cue::CueId& cue_id, bool restart, const std::string& label);
    // Moves the cue's timer to its next phase; the caller has found that
    // the current phase ran out.
    void advance_timer_phase(const cue::CueId& cue_id);
    void handle_flow_control(const cue::CueId& cue_id, const cue::FlowControl& action);
    // Completes the waiting Call cues whose target has finished.
    void check_waiting_calls();
    // Fails the Call cues waiting on the stopped cue or on a cue inside it.
    void clear_waiting_calls_for_stopped_target(const cue::CueId& stopped);
    // Starts the fade-stop of a playing audio cue; false when it must be cut.
    bool try_fade_stop_cue(const cue::CueId& cue_id);
    // Fades out or cuts each cue; unless one faded, the last one cut is
    // recorded as stopped. Clears the last error.
    void fade_or_cut_each(const std::vector<cue::CueId>& ids, runtime_events::RuntimeEventSource source);
    // PAUSE (`resume` false) or RESUME: the walk over the cues is the same.
    Result<void> pause_or_resume(const std::optional<cue::CueId>& cue_id, bool resume);

    // The steps the starts share. The starts themselves are one free
    // function per type (playback/cue_start.hpp), reaching these through
    // CueStart.
    friend class CueStart;
    void mark_started(const cue::CueId& cue_id);
    void mark_completed(const cue::CueId& cue_id);
    void mark_failed(const cue::CueId& cue_id, std::string text);
    void move_arming(const cue::Cue& cue);
    void advance_arming_from(const cue::Cue& cue);
    void apply_continue_mode(const cue::Cue& cue);
    void sync_and_publish();

    // Timers and the light pass.
    void start_cue_sound(const cue::Cue& cue, float volume, bool no_fade_in);
    // A cue's LTC around its sound's start: the work that can take time
    // before it, with no report; the start, its refusals and its status
    // after it. What of `prepared` the start does not take stays there.
    PreparedCueLtc prepare_cue_ltc_output(const cue::Cue& cue);
    void start_cue_ltc_output(const cue::Cue& cue, PreparedCueLtc& prepared);
    bool held_by_media_gate(const cue::CueId& cue_id) const;
    bool timer_ran_out(const cue::CueId& cue_id, const CueTimer& timer, util::MonoTime now) const;
    bool running_phase_ran_out(const cue::CueId& cue_id, const CueTimer& timer, util::MonoTime now) const;
    void finish_ran_out_timer(const cue::CueId& cue_id, bool clear_program_output);

    // Sound and stops.
    bool has_audio_preload(const std::string& path) const;
    void mark_playback_active();
    void recompute_playback_active();
    void hard_stop_cue(const cue::CueId& cue_id, std::optional<runtime_events::RuntimeEventSource> aborted_source);
    void release_cue_media(const cue::CueId& cue_id);
    // Fades each active or paused cue that can fade and cuts the others
    // (runtime `cue_aborted` from `aborted_source` when given), releasing
    // their media; the last cut cue is remembered when none faded.
    void fade_or_cut(const std::vector<cue::CueId>& cue_ids,
                     std::optional<runtime_events::RuntimeEventSource> aborted_source);
    // Stops a running cue and its running descendants the same way (fade when
    // it can, else cut), releasing their media; a cut of the cue itself is
    // remembered as the last stopped cue and clears the last error.
    void stop_cue_with_descendants(const cue::CueId& cue_id, const std::vector<cue::CueId>& descendants,
                                   std::optional<runtime_events::RuntimeEventSource> aborted_source);
    void clear_program_outputs_of(const cue::CueId& cue_id, const std::vector<cue::CueId>& descendants,
                                  bool include_cue);

    // Transport: internal steps.
    // The refreshed timecode state with its event.
    void publish_timecode_state();
    void report_show_stopped_if_idle();
    Result<void> stop_all();
    void clear_video_state();

    // Where preview_seek_or_set_cursor sends its position.
    enum class PositionTarget { preview, show_cue, cursor };
    PositionTarget preview_position_target(const cue::CueId& cue_id) const;
    // Seek and scrub: the checks and the timer and sound move they share.
    Result<void> move_playhead(const cue::CueId& cue_id, std::uint64_t position_ms, std::string_view operation);

    // A cue's sound: playback, video sound streams, levels: internal steps.
    void pause_audio_playback(const cue::CueId& cue_id);
    void resume_audio_playback(const cue::CueId& cue_id);
    void handle_playback_error(const cue::CueId& cue_id, const std::string& message);
    // The route of the cue's bus (the show's default bus when it names none).
    audio::ResolvedAudioRoute resolve_cue_audio_route(const cue::Cue& cue) const;
    void emit_audio_route_event(const audio::ResolvedAudioRoute& route, const std::string& message);
    // The sound of a video cue, decoded as a stream by a worker of its own.
    Result<void> start_streaming_video_audio(const cue::CueId& cue_id, const std::string& path, std::uint64_t start_ms,
                                             bool looping, std::uint64_t loop_start_ms,
                                             const audio::ResolvedAudioRoute& route);
    // After a seek or resume; `deferred` (paused) waits for the resume.
    void restart_streaming_video_audio(const cue::CueId& cue_id, std::uint64_t position_ms, bool deferred);
    // The tick's report of stream workers that failed: the picture plays on.
    void report_failed_video_audio_streams();
    // The cue's volume through its bus's level, mute and runtime gain.
    float effective_volume(const cue::Cue& cue) const;
    // A just-started voice's gain: where the cue's level is now, already
    // ramping to where its fade next bends.
    void start_voice_level(const cue::Cue& cue);
    RunningTarget voice_start_target(const cue::Cue& cue) const;

    // Actor voice tracks of a cue (keys "{cue}#{track}"): internal steps.
    void start_one_actor_voice_track(const cue::CueId& cue_id, const cue::ActorVoiceTrack& track,
                                     std::uint64_t parent_position_ms, const std::string& instance_id);
    void seek_actor_voice_tracks(const cue::CueId& cue_id, std::uint64_t parent_position_ms);
    void stop_actor_voice_tracks(const cue::CueId& cue_id);
    void pause_actor_voice_tracks(const cue::CueId& cue_id);
    void resume_actor_voice_tracks(const cue::CueId& cue_id);
    // The fade update's step for the running tracks of running or fading cues.
    void update_actor_voice_track_levels(util::MonoTime now);

    // Cue preview (voice "_preview_{cue}"): internal steps.
    // The fade update's step for a preview fading out.
    void update_preview_fade(util::MonoTime now);

    // Output devices, bus bindings and test signals: internal steps.
    // Every bus resolved against the devices as last listed, published at
    // once (publish/state_sync.cpp).
    void refresh_audio_bindings();
    // The two above and the engine time, just before the state is read
    // (publish/state_sync.cpp).
    void refresh_transport_timing();
    void set_video_next_failed(const cue::CueId& cue_id,
                               std::optional<video_transition::VideoTransitionType> transition_type,
                               std::string message);
    // The show's cues as the visual program looks them up (fit modes, exit fades).
    std::function<const cue::Cue*(const cue::CueId&)> cue_lookup() const;

    // Periodic tick, background job results and the show feed: internal steps.
    // The tick's stage for the armed audio cue's preload threads.
    void take_in_audio_preload_results();
    // The preloads' results taken in (preload_intake.cpp): the armed cue's,
    // and what was made for the cues timecode fires next, kept while
    // `timecode_next` still asks for it.
    void take_in_preloads_made(const std::vector<ArmedMember>& timecode_next);
    // A fired marker's cue launch and its mapping dispatch; refusals are
    // reported as events.
    void run_marker_cue_trigger(const cue::CueId& playing, const cue::TimelineMarker& marker);
    void dispatch_marker_mappings(const cue::CueId& playing, const cue::TimelineMarker& marker);

    // LTC test output: internal steps.
    Result<timecode::LtcTestOutputRoute> start_default_ltc_test_output(const timecode::LtcTestOutputRequest& request);
    Result<timecode::LtcTestOutputRoute> start_planned_ltc_test_output(const timecode::LtcTestOutputRequest& request);

    // External triggers: processing, execution, controller lights: internal steps.
    // The cue a restart or busy test is about; none for most families.
    static std::optional<cue::CueId> trigger_policy_target_cue_id(const triggers::TriggerTarget& target);
    Result<void> execute_continuous_parameter_target(const triggers::ContinuousParameterTarget& target, double value);
    // The report of one dispatched mapping: the event and a runtime
    // trigger_accepted or trigger_rejected. `text` is the label or the error.
    void emit_trigger_mapping_dispatched(const std::string& source_cue_id, const std::string& marker_id,
                                         const std::string& marker_name, const std::string& mapping_id,
                                         const std::string& family, bool success, const std::string& text);
    // The tick's intake of http trigger targets' results; never waits.
    void collect_trigger_http_results();
    // Forgets held-back activations aimed at any of these cues.
    void drop_queued_trigger_activations_for(const std::vector<cue::CueId>& cue_ids);
    // The light of a control after its input ran (or was refused).
    void dispatch_control_feedback(const inputs::ControlEvent& event, const triggers::TriggerMapping& mapping,
                                   triggers::TriggerEventResult result);
    // 0 off, 1 idle, 2 active, as the mapping's target shows now.
    std::uint8_t control_feedback_state(const triggers::TriggerMapping& mapping) const;

    // Opens the armed audio cue's file ahead of GO on a preload thread,
    // unless the same path is in flight or held by the backend already, and
    // prepares there the streams its GO would start, and those of the cues
    // the same GO starts at once, unless they are in flight or held
    // already. Streams held for another cue or start go.
    void preload_armed_cue();
    // The start of the audio cue's file GO would make on the route, when
    // its rate is known without opening a device; none otherwise.
    std::optional<audio::PreparedStreamKey> file_stream_key(const cue::Cue& cue,
                                                            const audio::ResolvedAudioRoute& route);
    // The sound the video cue's GO would start, when it has one and the
    // rate of its route's device is known without opening a device.
    std::optional<VideoSoundKey> video_sound_key(const cue::Cue& cue);
    // The same for a start of the cue's sound with these settings, made
    // only when a sound started ahead is claimed for the cue.
    std::optional<VideoSoundKey> claimed_video_sound_key(const cue::CueId& cue_id, const std::string& path,
                                                         std::uint64_t start_ms, bool looping,
                                                         std::uint64_t loop_start_ms,
                                                         const audio::ResolvedAudioRoute& route);
    // What the audio cue's GO would start from files as far as it is known
    // without opening a device: its own stream and its show-mode voice
    // tracks' (outputs/actor_voice_tracks.cpp), each on an open device.
    ArmedStart armed_start(const cue::Cue& cue);
    // The cues the armed cue's GO starts with it at once, each with what
    // it would start from files, as far as GO's own decisions can be told
    // now, touching no file (media/armed_set.cpp).
    std::vector<ArmedMember> armed_members(const cue::Cue& armed);
    // The starts timecode triggers would make next, and those of the cues
    // each trigger's GO starts at once: the nearest triggers within
    // kTimecodeAheadMs of the timecode, while their streams stay within
    // kMaxTimecodeStreams; none while the triggers cannot fire
    // (media/armed_set.cpp).
    std::vector<ArmedMember> timecode_next_starts();
    // The tracks a start of the cue from `position_ms` would start: the
    // show's, or a preview's.
    std::vector<TrackStart> voice_track_starts(const cue::Cue& cue, bool show_mode, std::uint64_t position_ms) const;
    // The streams a seek of the cue's playing voice tracks to its position
    // `parent_position_ms` would open.
    std::vector<audio::PreparedStreamKey> voice_track_seek_streams(const cue::CueId& cue_id,
                                                                   std::uint64_t parent_position_ms) const;

    // Runtime variables and their logs: internal steps.
    void record_variable_audit_entry(const variables::RuntimeVariableId& id,
                                     std::optional<variables::RuntimeVariableValue> old_value,
                                     variables::RuntimeVariableValue new_value, variables::VariableChangeSource source);

    // Template library: internal steps.
    templates::TemplatePreview build_template_preview(const templates::Template& source,
                                                      std::optional<std::string> insertion_target_id,
                                                      std::vector<std::string> affected_cue_ids) const;

    // The tick's own steps, each run by its stage in tick.cpp and by nothing
    // else; the stages are the members of `Tick`.
    friend struct Tick;
    // The tick's drain: at most one queue's worth of inputs, without waiting.
    void drain_trigger_queue();
    // The tick's run of the activations whose target became free.
    void run_queued_trigger_activations();
    // The tick's device stage: outputs lost or back, a finished look taken
    // in, the next look started off the engine lock when due.
    void watch_output_devices();
    // A lost output is logged, raised and ends its cues; one back is announced.
    void report_lost_outputs();
    // The tick's watch: a stop the listener asked for, and the silence after
    // which the signal counts as lost.
    void watch_mtc_signal();
    // The tick's LTC input step: keeps the capture in step with the
    // project's timecode settings and turns locked frames into clock chase
    // and trigger passes.
    void poll_ltc_input();
    // Fires the timeline markers that running cues crossed since the last
    // tick, each once per run of its cue.
    void process_timeline_markers();

    // What only a replaced show does: the steps of show/show_replacement.cpp
    // reach these through ShowReplacement.
    friend struct ShowReplacement;
    // Cancels every stream worker before joining any.
    void clear_video_audio_streaming_state();
    // Drops the Next (event for its cue) and interrupts a pending transition;
    // refreshes nothing.
    void clear_video_next_internal();
    // Forgets every preload: the backend's and those in flight, whose
    // threads finish unobserved.
    void drop_audio_preloads();

    // The journaled edits of the show, their batches the request layer runs
    // slice by slice included, reach the journal, the cue runtime a
    // deletion ends and the readiness of new media through ShowEdits
    // (show/cue_edit_steps.hpp).
    friend struct ShowEdits;
};

}  // namespace tiberlin::core
