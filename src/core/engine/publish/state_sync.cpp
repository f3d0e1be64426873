// Rebuilding the front-end snapshot from the engine's members. The front end
// never receives partial updates: it reads the whole snapshot, which every
// operation that changes what it sees refreshes here before it returns.
// Nothing here asks the platform: files and devices are looked at where
// what they show changes (a device refresh, the tick's outside watch).

#include <algorithm>
#include <filesystem>

#include "audio/backend.hpp"
#include "audio/bus.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/cue_preview.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "core/state/cue_rows.hpp"
#include "core/state/cue_timer.hpp"
#include "core/state/engine_state.hpp"
#include "core/state/shared.hpp"
#include "core/state/views.hpp"
#include "cue/id.hpp"
#include "cue/tree_rows.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "inputs/manager.hpp"
#include "json/value.hpp"
#include "output/output_registry.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "outputs/resolume/sender.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "project/schema/project_metadata.hpp"
#include "timecode/ltc_input_summary.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_state.hpp"
#include "util/mono_time.hpp"
#include "util/saturating_time.hpp"
#include "variables/conditions.hpp"
#include "variables/state.hpp"

namespace tiberlin::core {

// The synchronisation's hold on the snapshot: the one way to write it, and
// only this file's.
struct StateSynchronisation {
    static EngineState& projection(Publication& publication) { return publication.state_; }
    static bool& cue_sections_left(Publication& publication) { return publication.cue_sections_left_; }
    // Whether the published audio bindings were resolved from `sources`;
    // if not, they are from now on, as the caller resolves them again.
    static bool audio_bindings_resolved_from(Publication& publication,
                                             const Publication::AudioBindingSources& sources) {
        // No sources are recorded at the start, and an empty optional equals no value, so the
        // first call answers false and the bindings are resolved at least once.
        if (publication.audio_binding_sources_ == sources) return true;
        publication.audio_binding_sources_ = sources;
        return false;
    }
};

namespace {

EngineState& projection(Publication& publication) { return StateSynchronisation::projection(publication); }

// Show-document sections are small: comparing costs less than copying
// (no allocation) and most syncs change none of them. Only for records
// without floating-point members: 0.0 equals -0.0 but is written apart.
template <class T>
void assign_if_changed(T& published, const T& current) {
    if (!(published == current)) published = current;
}

// Finds the condition a wait of this kind is about; both continue kinds share the cue's continue
// condition. The reference points into the cue, so it must not be kept beyond it, and the
// condition may be empty.
const std::optional<variables::CueCondition>& condition_of(const cue::Cue& cue, ConditionWaitKind kind) {
    switch (kind) {
        case ConditionWaitKind::start:
            return cue.start_condition;
        case ConditionWaitKind::wait_until:
            return cue.wait_until_condition;
        case ConditionWaitKind::continue_:
        case ConditionWaitKind::continue_follow:
            return cue.continue_condition;
    }
    return cue.start_condition;
}

}  // namespace

// Gives the snapshot its first values: the untitled name, a lone master bus, one default output.
// The buses are written past take_audio_buses, which leaves the recorded stamp alone, so a later
// synchronisation still sees the show's own buses as new and takes them.
void Engine::sync_first_state() {
    projection(publication()).current_project_name = std::string(project::kUntitledShowName);
    projection(publication()).audio_buses = {
        audio::AudioBus::make(std::string(audio::kMasterBusId), std::string(audio::kMasterBusName))};
    projection(publication()).audio_backend_name = outputs().audio().backend_name();
    projection(publication()).audio_backend_status = outputs().audio().backend_status();
    projection(publication()).timecode = timecode::TimecodeState{};
    projection(publication()).program_output = outputs().visual().program_outputs();
    projection(publication()).session_id = runtime().session_id();
    projection(publication()).logical_outputs = {output::Output::default_output()};
    projection(publication()).video_audio_path = std::string(kVideoAudioPath);
    projection(publication()).media_ffmpeg_enabled = kMediaFfmpegEnabled;
}

// A stage of the tick that synchronises (a job result taken in, a trigger
// fired) leaves the rows as the tick's own refresh does.
void Engine::sync_cue_sections() {
    // A reference to the publication's own flag, so setting it below is what state_for_reply later
    // finds.
    bool& left = StateSynchronisation::cue_sections_left(publication());
    // Building the rows costs the whole show. Between the slices of a large
    // batch the tick would build them at each pass for a state no reply
    // reads before the batch's own synchronisation, so it leaves them, and
    // the list with them, for whoever synchronises or replies next.
    if (playback().runtime_context() && !show().rows_current()) {
        // Returning before the list is taken keeps the published list and rows in step: taking the
        // list alone would show new cues beside rows built from the old ones. When the rows are
        // current there is nothing to build, so a batch does not hold them back.
        left = true;
        return;
    }
    left = false;
    publication().take_cue_list(show().cue_list());
    // The rows are published again only when they were built again; asking
    // for them builds them, and moves the stamp, first.
    const Shared<cue::CueTreeRows>& rows = show().shared_rows();
    // The stamp is read in a statement after the one that asked for the rows. With both calls
    // written as arguments here the order would be unspecified, and the stamp from before a build
    // could be recorded with the rows from after it.
    publication().take_cue_rows(rows, show().rows_stamp());
}

// Hands out the snapshot by value, so the caller's copy is untouched by later synchronisations. It
// does not run sync_state: apart from cue sections that were left and the transport timing, a
// reply shows what the last synchronisation wrote, so an operation must synchronise before it asks
// for its reply.
EngineState Engine::state_for_reply() {
    // The cue list and rows a refresh left, taken before a reply shows them.
    if (StateSynchronisation::cue_sections_left(publication())) sync_cue_sections();
    refresh_transport_timing();
    return publication().state();
}

// Goes through the components in turn and overwrites their sections of the snapshot. Where a
// section is worked out by another call first, that call has to stay ahead of the copy, or the
// snapshot would show the result of the synchronisation before. Large sections go through the
// publication's take calls, which compare stamps and skip the copy when nothing moved.
void Engine::sync_state() {
    // One instant for every row of this synchronisation.
    const util::MonoTime now = environment().clock->now_mono();

    // The show document and the cursor.
    publication().take_audio_buses(show().audio_buses(), show().audio_buses_stamp());
    projection(publication()).control_mappings = show().control_mappings();
    sync_cue_sections();
    projection(publication()).selected_cue_id = playback().selected_cue_id();
    projection(publication()).armed_cue_id = playback().armed_cue_id();

    // Both lists are filled anew from the timers. A cue that is fading out still counts as
    // running, while one in its pre-wait or post-wait is put in neither list by its timer.
    projection(publication()).running_cue_ids.clear();
    projection(publication()).paused_cue_ids.clear();
    for (const auto& [id, timer] : playback().timers()) {
        if (timer.phase == CuePhase::running || timer.phase == CuePhase::fading_out)
            projection(publication()).running_cue_ids.push_back(id);
        if (timer.phase == CuePhase::paused) projection(publication()).paused_cue_ids.push_back(id);
    }
    // A Call cue waiting on its target and a memo awaiting acknowledgement run too, once each.
    const auto add_running = [&](const cue::CueId& id) {
        // The search keeps an id from being listed twice. With timers running for A and B, and
        // calls waiting for B and C, the list ends as A, B, C: the timers' cues first, then those
        // added here.
        std::vector<cue::CueId>& running = projection(publication()).running_cue_ids;
        if (std::ranges::find(running, id) == running.end()) running.push_back(id);
    };
    for (const auto& [id, call] : playback().waiting_calls()) add_running(id);
    for (const auto& [id, since] : playback().memo_acknowledgements()) add_running(id);

    projection(publication()).show_mode_locked = show().show_locked();
    projection(publication()).last_started_cue_id = playback().last_started_cue_id();
    projection(publication()).last_completed_cue_id = playback().last_completed_cue_id();
    projection(publication()).last_stopped_cue_id = playback().last_stopped_cue_id();
    projection(publication()).last_error_cue_id = playback().last_error_cue_id();
    projection(publication()).last_error_message = playback().last_error_message();
    projection(publication()).panic_state = playback().panic_message();

    projection(publication()).project_dirty = show().project_dirty();
    projection(publication()).session_id = runtime().session_id();

    sync_cue_runtime(now);

    projection(publication()).pending_take_next = playback().pending_take_next();
    projection(publication()).current_project_path = show().project_path();
    projection(publication()).current_project_name = project::derive_project_display_name(
        show().project_metadata() ? std::string_view(show().project_metadata()->name) : project::kUntitledShowName,
        show().project_path());
    sync_autosave_state(now);
    projection(publication()).can_undo = show().journal().can_undo();
    projection(publication()).can_redo = show().journal().can_redo();
    projection(publication()).history_count = show().journal().size();

    const ControlSenders& senders = outputs().control();
    // A sender the engine lacks is passed as null, which clears its published status and the stamp
    // recorded for it, so that a sender made later is read afresh.
    publication().take_sender_statuses(senders.osc().get(), senders.websocket().get(), senders.ma3().get(),
                                       senders.qlab().get(), senders.resolume().get());

    sync_audio_state();
    sync_output_devices();

    if (refresh_external_cue_health()) {
        std::vector<ExternalCueHealthEntry>& health = projection(publication()).external_cue_health;
        // The published rows are handed over to be amended in place. Only when that answers false
        // is the whole list taken instead.
        if (!outputs().control().patch_health_rows(health)) health = outputs().control().take_health_rows();
    }
    assign_if_changed(projection(publication()).osc_target_profiles, show().osc_target_profiles());
    assign_if_changed(projection(publication()).midi_output_profiles, show().midi_output_profiles());
    assign_if_changed(projection(publication()).http_endpoint_profiles, show().http_endpoint_profiles());
    assign_if_changed(projection(publication()).logical_outputs, show().output_registry().outputs);
    // Copied without a comparison, unlike the sections above. Before moving it to
    // assign_if_changed, check the records for floating-point members, which that function's rule
    // excludes.
    projection(publication()).output_mappings = show().output_registry().output_mappings;

    // Stays ahead of timecode_state, which copies the LTC readiness into the state published on
    // the next line.
    recompute_ltc_output_readiness_summary(outputs().ltc().preflight_passed());
    projection(publication()).timecode = timecode_state();
    projection(publication()).timecode_triggers_enabled = playback().timecode().triggers_enabled();
    projection(publication()).timecode_runtime_policy = playback().timecode().runtime_policy();

    CuePreview& preview = outputs().audio().preview();
    projection(publication()).preview_cue_id = preview.cue_id();
    projection(publication()).preview_status = preview.status();
    projection(publication()).preview_instance_id = preview.instance_id();
    projection(publication()).preview_cursor_cue_id = preview.cursor_cue_id();
    projection(publication()).preview_cursor_ms = preview.cursor_ms();
    if (const audio::AudioBackend* backend = outputs().audio().backend(); preview.cue_id() && backend) {
        // The backend knows a preview by the cue's id behind a prefix, so cue 7 is asked for as
        // _preview_7. The same cue's playback in the show goes by the plain id 7 (see
        // sync_cue_runtime), and the two positions are not mixed up.
        if (auto position = backend->get_position("_preview_" + preview.cue_id()->text)) {
            preview.move_playhead(*position);
        }
    }
    // Read after the move above, so the snapshot gets the position just asked for. With no
    // backend, no previewed cue or no position, the playhead is published as the preview last had
    // it.
    projection(publication()).preview_playhead_ms = preview.playhead_ms();
    projection(publication()).actor_voice_track_runtime = outputs().audio().voice_tracks().rows();

    const auto& loaded = media().visual_loads().loaded_ids();
    projection(publication()).media_loaded_cue_ids.assign(loaded.begin(), loaded.end());
    // Before the inputs are started every listener reports inactive.
    projection(publication()).trigger_input_status = trigger_intake().listener_status();
    projection(publication()).trigger_input_learn_state = runtime().learn_state();

    sync_variable_views();
    // Shares the ring's records: a pointer copy. A block that left the ring
    // is let go of once the lock is, and the ring writes into it again.
    publication().take_runtime_events(runtime().recent_events());

    // Brought up to this synchronisation's instant before the program, the next video and the
    // transition are copied below.
    sync_video_program(now);
    projection(publication()).video_program = outputs().visual().video_program();
    projection(publication()).video_next = outputs().visual().video_next();
    projection(publication()).video_transition = outputs().visual().video_transition();
    outputs().visual().hold_paused_transitions(engine_now_ms(), [&](const cue::CueId& cue_id) {
        return playback().timers().in_phase(cue_id, CuePhase::paused);
    });
    // These two calls come before program_output is copied, in the same order as in
    // refresh_transport_timing, so that the copy takes in what they set.
    sync_program_output_video_paused();
    sync_program_output_video_expected_time();
    projection(publication()).program_output = outputs().visual().program_outputs();
    projection(publication()).commissioning_output = outputs().visual().commissioning();
}

// Builds one list of rows from four sources: cue timers, calls waiting on a target, memos awaiting
// acknowledgement and condition waits. Only a timer has a phase length, a gain and markers, so the
// other rows leave those fields at their defaults. All ages are measured against the `now` handed
// in, which makes the rows comparable.
void Engine::sync_cue_runtime(util::MonoTime now) {
    auto& rows = projection(publication()).cue_runtime;
    rows.clear();
    // The sum of the four sources is the most rows there can be. A condition wait whose cue has a
    // timer adds none, so the room may exceed what is used.
    rows.reserve(playback().timers().count() + playback().waiting_calls().size() +
                 playback().memo_acknowledgements().size() + playback().condition_waits().size());

    for (const auto& [id, timer] : playback().timers()) {
        CueRuntimeState row;
        row.cue_id = id;
        row.status = status_of_phase(timer.phase);
        row.elapsed_ms = timer_elapsed_ms(timer, now);
        const std::uint64_t length = timer.current_phase_length_ms();
        // The lengths are unsigned, so the comparison guards the subtraction. A phase of 5000 ms
        // with 1200 elapsed has 3800 left; with 5300 elapsed, before the phase has been moved on,
        // it has 0 rather than a huge wrapped number.
        row.remaining_ms = length > row.elapsed_ms ? length - row.elapsed_ms : 0;
        std::optional<std::uint64_t> position;
        if (const audio::AudioBackend* backend = outputs().audio().backend()) position = backend->get_position(id.text);
        // The backend's position is preferred, as it tells where the sound is. Without a backend,
        // or when it has no position for this cue, the playhead follows the timer's elapsed time.
        row.playhead_ms = position.value_or(row.elapsed_ms);
        row.current_volume = timer.current_gain;
        // Null when there is no set of fired markers for the cue, which leaves the row's list
        // empty. The ids come out in the set's sorted order, not in the order the markers fired.
        if (const std::set<std::string>* fired = playback().fired_markers(id)) {
            row.fired_marker_ids.assign(fired->begin(), fired->end());
        }
        rows.push_back(std::move(row));
    }
    const auto since_ms = [now](util::MonoTime since) { return util::ms_between(since, now); };
    for (const auto& [id, call] : playback().waiting_calls()) {
        CueRuntimeState row;
        row.cue_id = id;
        row.status = cue::CueStatus::running;
        row.elapsed_ms = since_ms(call.since);
        // Names the cue this one waits for, which tells the row from that of a cue running by its
        // own timer: both carry the status running.
        row.waiting_for_cue_id = call.target;
        rows.push_back(std::move(row));
    }
    for (const auto& [id, since] : playback().memo_acknowledgements()) {
        CueRuntimeState row;
        row.cue_id = id;
        row.status = cue::CueStatus::running;
        row.elapsed_ms = since_ms(since);
        rows.push_back(std::move(row));
    }
    for (const auto& [id, kind] : playback().condition_waits()) {
        // A cue with a timer already has its row above, with times and a phase; a second row for
        // the same id would contradict it. The wait records only its kind, not when it began, so
        // the row made here has no elapsed time.
        if (playback().timers().has(id)) continue;
        CueRuntimeState row;
        row.cue_id = id;
        row.status = cue::CueStatus::condition_waiting;
        rows.push_back(std::move(row));
    }

    // Taken from the timers alone and with the same `now` as the rows above, so a cue's timing
    // snapshot and its runtime row describe one instant.
    projection(publication()).cue_timing_snapshots.clear();
    projection(publication()).cue_timing_snapshots.reserve(playback().timers().count());
    for (const auto& [id, timer] : playback().timers())
        projection(publication()).cue_timing_snapshots.push_back(build_cue_timing_snapshot(id, timer, now));
}

void Engine::sync_autosave_state(util::MonoTime now) {
    projection(publication()).autosave_path = show().autosave_path();
    projection(publication()).autosave_previous_path = show().previous_autosave_path();
    // Cleared first, so that a show with no autosave yet publishes none instead of the value from
    // an earlier synchronisation.
    projection(publication()).autosave_last_at_ms.reset();
    if (show().last_autosave_at()) {
        // This is an age, not a time of day: an autosave made 90 seconds before `now` gives 90000.
        // It does not grow by itself, only with the next synchronisation.
        projection(publication()).autosave_last_at_ms = util::ms_between(*show().last_autosave_at(), now);
    }
    projection(publication()).autosave_enabled = true;
}

void Engine::sync_audio_state() {
    if (const audio::AudioBackend* backend = outputs().audio().backend()) {
        projection(publication()).audio_meters = backend->get_meter_readings();
        // Besides the front end, show_feed_source reads these published readings, so the feed's
        // energy values are as old as the last synchronisation.
        projection(publication()).cue_energy = backend->get_energy_readings();
        projection(publication()).audio_backend_name = backend->backend_name();
    } else {
        // Without a backend the readings and the name are emptied, or the front end would go on
        // showing the last levels of a backend that has gone. The status below is asked of the
        // audio outputs, so it is published either way.
        projection(publication()).audio_meters.clear();
        projection(publication()).cue_energy.clear();
        projection(publication()).audio_backend_name.clear();
    }
    projection(publication()).audio_backend_status = outputs().audio().backend_status();
    projection(publication()).video_audio_path = std::string(kVideoAudioPath);
    projection(publication()).media_ffmpeg_enabled = kMediaFfmpegEnabled;
    // The build stamp is the publication's from its start: it never changes.
}

void Engine::sync_output_devices() {
    // The list and the output's description are the last look's (the tick's
    // device stage): a refresh asks no device anything.
    projection(publication()).output_device_config = outputs().audio().device_list();
    refresh_audio_bindings();
    projection(publication()).audio_output_info = outputs().audio().output_info();
}

// Compares three change stamps with those of the last resolve and returns when all are the same.
// Whatever else resolved_bindings comes to depend on needs a stamp in this comparison, or a change
// in it alone would leave the old bindings published.
void Engine::refresh_audio_bindings() {
    // Resolved again only when the buses, the devices or the bindings moved.
    if (StateSynchronisation::audio_bindings_resolved_from(
            publication(),
            {show().audio_buses_stamp(), outputs().audio().device_list_stamp(), outputs().audio().bindings_stamp()})) {
        return;
    }
    projection(publication()).audio_bindings = outputs().audio().resolved_bindings(show().audio_buses());
}

// The small refresh a reply gets in place of a whole synchronisation: the program output with its
// video timing, and the engine's clock. sync_state does not set engine_monotonic_ms itself, so a
// reader of the clock value relies on this call.
void Engine::refresh_transport_timing() {
    sync_program_output_video_paused();
    sync_program_output_video_expected_time();
    projection(publication()).engine_monotonic_ms = engine_now_ms();
    projection(publication()).program_output = outputs().visual().program_outputs();
}

// Starts from the timecode clock's own state and overwrites the parts the clock does not supply:
// the output policy from the show, the input and test output status, and the readiness and runtime
// status from the LTC outputs. It only reads, so the readiness must have been recomputed before
// the call.
timecode::TimecodeState Engine::timecode_state() const {
    timecode::TimecodeState tc = playback().timecode().clock().to_state();
    tc.ltc_output_policy = show().timecode_config().ltc_output_policy;
    tc.ltc_input = ltc_input_status();
    const LtcOutputs& ltc = outputs().ltc();
    tc.ltc_output_readiness = ltc.readiness();
    tc.ltc_test_output = ltc_test_output_status();
    tc.cue_ltc_playback_readiness = ltc.cue_readiness();
    tc.cue_ltc_runtime_status = ltc.cue_runtime();
    // In any other mode the MTC part stays as the clock's state gave it.
    if (tc.mode == timecode::TimecodeMode::external_mtc) tc.mtc = playback().mtc_input().summary();
    return tc;
}

// The variables' rows are rebuilt each time, all against one clock reading. The three logs are
// copied only when their stamps moved, so a long log costs nothing while it is unchanged.
void Engine::sync_variable_views() {
    const std::uint64_t now_ms = engine_now_ms();
    projection(publication()).runtime_variables.clear();
    projection(publication()).runtime_variables.reserve(runtime().variables().size());
    for (const auto& [id, variable] : runtime().variables()) {
        projection(publication())
            .runtime_variables.push_back(
                variables::make_variable_state(variable, runtime().variable_changes(), now_ms));
    }
    publication().take_variable_changes(runtime().variable_changes());
    publication().take_runtime_actions(runtime().runtime_actions());
    publication().take_flow_decisions(runtime().flow_decisions());

    projection(publication()).current_wait_condition.reset();
    if (!playback().condition_waits().empty()) {
        // The view has room for one wait, so with several cues waiting only the container's first
        // is shown, which need not be the one that has waited longest.
        const auto& [cue_id, kind] = *playback().condition_waits().begin();
        CurrentWaitConditionView view;
        view.cue_id = cue_id;
        view.kind = std::string(wait_condition_label(kind));
        // Stands as the summary when the cue is no longer found or has no condition of this kind;
        // otherwise the condition's own text replaces it below.
        view.summary = "condition";
        if (const cue::Cue* cue = get_cue(cue_id)) {
            if (const auto& condition = condition_of(*cue, kind)) view.summary = variables::debug_text(*condition);
        }
        projection(publication()).current_wait_condition = std::move(view);
    }

    projection(publication()).current_flow_decision.reset();
    if (!runtime().flow_decisions().empty()) {
        // The log's last entry is its newest. With an empty log the view stays reset, so no
        // decision from before a clearing lingers.
        const auto& newest = runtime().flow_decisions().back();
        projection(publication()).current_flow_decision =
            FlowDecisionView{newest.cue_id, newest.decision, newest.result, newest.target};
    }

    projection(publication()).current_jump_target.reset();
    if (playback().jump_target()) {
        const cue::Cue* cue = get_cue(playback().jump_target()->first);
        // A target that is no longer found still gets a readable view: its id text stands in for
        // the name.
        projection(publication()).current_jump_target =
            JumpTargetView{playback().jump_target()->first, cue ? cue->name : playback().jump_target()->first.text};
    }
}

}  // namespace tiberlin::core
