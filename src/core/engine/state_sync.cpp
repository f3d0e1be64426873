// Rebuilding the front-end snapshot from the engine's members. The front end
// never receives partial updates: it reads the whole snapshot, which every
// operation that changes what it sees refreshes here before it returns.

#include <filesystem>

#include "core/engine/engine.hpp"
#include "util/saturating_time.hpp"
#include "variables/conditions.hpp"

namespace tiberlin::core {

namespace {

// Linear search, used by sync_state to keep an id from entering the running list twice. The lists
// it scans hold only cues active at that moment.
bool contains(const std::vector<cue::CueId>& ids, const cue::CueId& id) {
    for (const auto& existing : ids) {
        if (existing == id) return true;
    }
    return false;
}

// Picks the condition a wait of this kind is held on; both continue kinds read the one
// continue_condition. The result refers into the cue, so it is valid only while that cue stays in
// place, and it may hold no condition, which the caller must test.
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
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind is added without a case.
    return cue.start_condition;
}

}  // namespace

// Copies engine members into `state` and calls the sync_ helpers for the parts that need
// computing. `state` lives on between calls, so each list or optional filled conditionally has to
// be emptied first, or entries of the previous pass would stay visible.
void Engine::sync_state() {
    // One instant for every row of this synchronisation.
    const util::MonoTime now = environment.clock->now_mono();

    // The show document and the cursor.
    state.audio_buses = audio_buses;
    state.control_mappings = control_mappings;
    state.cue_list.cues = cue_list.cues;
    state.selected_cue_id = selected_cue_id;
    state.armed_cue_id = armed_cue_id;

    state.running_cue_ids.clear();
    state.paused_cue_ids.clear();
    // A fading cue still counts as running. Timers in any phase other than these three put their
    // cue in neither list, though sync_cue_runtime still gives it a row.
    for (const auto& [id, timer] : cue_timers) {
        if (timer.phase == CuePhase::running || timer.phase == CuePhase::fading_out)
            state.running_cue_ids.push_back(id);
        if (timer.phase == CuePhase::paused) state.paused_cue_ids.push_back(id);
    }
    // A cue waiting on a call, or a memo waiting to be acknowledged, is shown as running even
    // without a timer. The test prevents duplicates: a cue with a running timer and a waiting call
    // is listed once. It looks only at the running list, so a cue whose timer is paused can appear
    // in both lists.
    for (const auto& [id, call] : waiting_calls) {
        if (!contains(state.running_cue_ids, id)) state.running_cue_ids.push_back(id);
    }
    for (const auto& [id, since] : memo_acknowledgements) {
        if (!contains(state.running_cue_ids, id)) state.running_cue_ids.push_back(id);
    }

    state.show_mode_locked = show_locked;
    state.last_started_cue_id = last_started_cue_id;
    state.last_completed_cue_id = last_completed_cue_id;
    state.last_stopped_cue_id = last_stopped_cue_id;
    state.last_error_cue_id = last_error_cue_id;
    state.last_error_message = last_error_message;
    state.panic_state = panic_message;

    // The traversal is cached and redone only when the flag is set. Code that changes the order or
    // nesting of cues must set it, or the front end keeps getting the old tree.
    if (cue_tree_dirty) {
        cue_tree = cue_list.traverse_canonical();
        cue_tree_dirty = false;
    }
    state.cue_tree = cue_tree;

    sync_cue_runtime(now);

    state.pending_take_next = pending_take_next;
    state.current_project_path = project_path;
    // Without metadata the untitled name goes in, together with the path, so the derivation has a
    // name to work from even for a show that has neither been named nor saved.
    state.current_project_name = project::derive_project_display_name(
        project_metadata ? std::string_view(project_metadata->name) : project::kUntitledShowName, project_path);
    sync_autosave_state(now);
    state.can_undo = journal.can_undo();
    state.can_redo = journal.can_redo();
    state.history_count = journal.size();

    // An absent sender gives an empty status rather than a default one, so the front end can tell
    // a sender that does not exist from one that reports a problem.
    const auto status_of = [](const std::shared_ptr<OutputSender>& sender) -> std::optional<json::Value> {
        if (!sender) return std::nullopt;
        return sender->status_value();
    };
    state.osc_status = status_of(osc_sender);
    state.websocket_status = status_of(websocket_sender);
    state.ma3_status = status_of(ma3_sender);
    state.qlab_status = status_of(qlab_sender);
    state.resolume_status = status_of(resolume_sender);

    sync_audio_state();
    sync_output_devices();

    state.external_cue_health = external_cue_health();
    state.osc_target_profiles = osc_target_profiles;
    state.midi_output_profiles = midi_output_profiles;
    state.http_endpoint_profiles = http_endpoint_profiles;
    state.logical_outputs = output_registry.outputs;
    state.output_mappings = output_registry.output_mappings;

    sync_timecode_state();

    state.preview_cue_id = preview_cue_id;
    state.preview_status = preview_status;
    state.preview_instance_id = preview_instance_id;
    state.preview_cursor_cue_id = preview_cursor_cue_id;
    state.preview_cursor_ms = preview_cursor_ms;
    // The preview plays under its own id, the cue's id behind a prefix, which keeps its position
    // apart from that of the same cue played in the show. When the backend has no position for it,
    // the last known playhead is kept.
    if (preview_cue_id && audio_backend) {
        if (auto position = audio_backend->get_position("_preview_" + preview_cue_id->text)) {
            preview_playhead_ms = *position;
        }
    }
    state.preview_playhead_ms = preview_playhead_ms;

    state.media_loaded_cue_ids.assign(media_loaded_cue_ids.begin(), media_loaded_cue_ids.end());
    // No trigger listener has been started: every listener reports inactive.
    state.trigger_input_status = triggers::TriggerInputStatus{};
    state.trigger_input_learn_state = learn_state;

    sync_variable_views();
    state.runtime_events = runtime_events.snapshot();

    sync_video_program(now);
    state.video_program = video_program;
    state.video_next = video_next;
    state.video_transition = video_transition;
    freeze_paused_transitions();
}

// Builds one row per timer, waiting call and memo, then one for each condition wait that has no
// timer. `now` comes from sync_state, so elapsed times in different rows can be compared with each
// other.
void Engine::sync_cue_runtime(util::MonoTime now) {
    auto& rows = state.cue_runtime;
    rows.clear();
    // An upper bound, since condition waits with a timer add no row: 2 timers, 1 call and 3 waits
    // reserve 6, and if one of those waits has a timer, 5 rows are filled.
    rows.reserve(cue_timers.size() + waiting_calls.size() + memo_acknowledgements.size() + condition_waits.size());

    for (const auto& [id, timer] : cue_timers) {
        CueRuntimeState row;
        row.cue_id = id;
        row.status = status_of_phase(timer.phase);
        row.elapsed_ms = timer_elapsed_ms(timer, now);
        const std::uint64_t length = timer.current_phase_length_ms();
        // The length is unsigned, so the comparison must come before the subtraction. A phase of
        // 5000 ms with 1200 elapsed leaves 3800; with 5200 elapsed it leaves 0 instead of wrapping
        // to a huge number.
        row.remaining_ms = length > row.elapsed_ms ? length - row.elapsed_ms : 0;
        std::optional<std::uint64_t> position;
        if (audio_backend) position = audio_backend->get_position(id.text);
        // The backend's position is preferred as what is really being played; cues it has no
        // position for, and all cues when there is no backend, fall back to the timer's elapsed
        // time.
        row.playhead_ms = position.value_or(row.elapsed_ms);
        row.current_volume = timer.current_gain;
        if (auto fired = fired_markers.find(id); fired != fired_markers.end()) {
            row.fired_marker_ids.assign(fired->second.begin(), fired->second.end());
        }
        rows.push_back(std::move(row));
    }
    const auto since_ms = [now](util::MonoTime since) { return util::ms_between(since, now); };
    for (const auto& [id, call] : waiting_calls) {
        CueRuntimeState row;
        row.cue_id = id;
        row.status = cue::CueStatus::running;
        row.elapsed_ms = since_ms(call.since);
        row.waiting_for_cue_id = call.target;
        rows.push_back(std::move(row));
    }
    for (const auto& [id, since] : memo_acknowledgements) {
        CueRuntimeState row;
        row.cue_id = id;
        row.status = cue::CueStatus::running;
        row.elapsed_ms = since_ms(since);
        rows.push_back(std::move(row));
    }
    for (const auto& [id, kind] : condition_waits) {
        // A cue with a timer already has its row from the first loop, with the status of its
        // phase; a second row would show the same cue twice.
        if (cue_timers.contains(id)) continue;
        CueRuntimeState row;
        row.cue_id = id;
        row.status = cue::CueStatus::condition_waiting;
        rows.push_back(std::move(row));
    }

    // Only timers have phases to describe, so waiting calls, memos and bare condition waits get no
    // timing snapshot.
    state.cue_timing_snapshots.clear();
    state.cue_timing_snapshots.reserve(cue_timers.size());
    for (const auto& [id, timer] : cue_timers)
        state.cue_timing_snapshots.push_back(build_cue_timing_snapshot(id, timer, now));
}

void Engine::sync_autosave_state(util::MonoTime now) {
    state.autosave_path = autosave_path;
    // Reset first, so that a previous autosave that has since been deleted is no longer offered.
    state.autosave_previous_path.reset();
    if (environment.autosave_dir) {
        const std::filesystem::path previous = *environment.autosave_dir / "autosave-previous.lumatrel";
        // With an error code, exists does not throw on a file system error but returns false, so
        // an unreadable directory just leaves the path absent. The disk is asked on every
        // synchronisation.
        std::error_code ec;
        if (std::filesystem::exists(previous, ec)) state.autosave_previous_path = previous.string();
    }
    state.autosave_last_at_ms.reset();
    if (last_autosave_at) {
        // The milliseconds elapsed since the last autosave, measured on the monotonic clock, not a
        // time of day.
        state.autosave_last_at_ms = util::ms_between(*last_autosave_at, now);
    }
    state.autosave_enabled = true;
}

void Engine::sync_audio_state() {
    if (audio_backend) {
        state.audio_meters = audio_backend->get_meter_readings();
        state.cue_energy = audio_backend->get_energy_readings();
        state.audio_backend_name = audio_backend->backend_name();
    } else {
        // Without a backend the readings are emptied, or the meters would stand still at their
        // last values.
        state.audio_meters.clear();
        state.cue_energy.clear();
        state.audio_backend_name.clear();
    }
    // The status follows the stored error alone, not whether a backend exists.
    state.audio_backend_status = audio_backend_error ? audio::AudioBackendStatus::failed(*audio_backend_error)
                                                     : audio::AudioBackendStatus::ready();
    state.video_audio_path = "ffmpeg";
    state.media_ffmpeg_enabled = true;
    state.build_stamp = build_stamp();
}

void Engine::sync_output_devices() {
    // The device inventory is read again only after something marked it dirty. Without a device
    // source the flag is cleared all the same and the configuration stays as it was.
    if (output_devices_dirty) {
        if (environment.output_devices) {
            audio::OutputDeviceConfig config = environment.output_devices->output_inventory();
            config.selected_device_name = selected_output_device;
            output_device_config = std::move(config);
        }
        output_devices_dirty = false;
    }
    state.output_device_config = output_device_config;

    // A static empty list lets the choice below bind a reference to either side without copying
    // the devices.
    static const std::vector<audio::OutputDeviceInfo> no_devices;
    const auto& devices = output_device_config ? output_device_config->devices : no_devices;
    // Resolved on every pass, not just when the devices are dirty, because the buses can change
    // while the inventory does not.
    state.audio_bindings = audio_bindings.resolve_all(audio_buses, devices);

    state.audio_output_info.reset();
    if (environment.output_devices) {
        if (auto info = environment.output_devices->probe_output_device_info(selected_output_device)) {
            state.audio_output_info = std::move(*info);
        }
    }
}

void Engine::sync_timecode_state() {
    // The state starts from the clock's own view, and the engine's LTC and MTC fields are laid
    // over it. It is built in a local and moved into `state` at the end.
    const timecode::LtcInputSummary ltc_input = ltc_input_status();
    timecode::TimecodeState tc = timecode_clock.to_state();
    tc.ltc_output_policy = timecode_config.ltc_output_policy;
    tc.ltc_input = ltc_input;
    tc.ltc_output_readiness = ltc_output_readiness;
    tc.ltc_test_output = ltc_test_output;
    tc.cue_ltc_playback_readiness = cue_ltc_readiness;
    tc.cue_ltc_runtime_status = cue_ltc_runtime;
    // The MTC summary is filled in only while the clock follows external MTC.
    if (tc.mode == timecode::TimecodeMode::external_mtc) {
        timecode::MtcInputSummary mtc;
        // No listener runs until a device is chosen.
        mtc.device_configured = false;
        mtc.listener_active = false;
        mtc.manual_test_available = true;
        mtc.device_discovery_available = true;
        mtc.selected_device_label = mtc_device_label;
        mtc.last_error = mtc_last_error;
        tc.mtc = std::move(mtc);
    }
    state.timecode = std::move(tc);
    state.timecode_triggers_enabled = timecode_triggers_enabled;
    state.timecode_runtime_policy = timecode_runtime_policy;
}

void Engine::sync_variable_views() {
    // Read once, so every variable's view is made against the same time.
    const std::uint64_t now_ms = engine_now_ms();
    state.runtime_variables.clear();
    state.runtime_variables.reserve(runtime_variables.size());
    for (const auto& [id, variable] : runtime_variables) {
        state.runtime_variables.push_back(variables::make_variable_state(variable, variable_audit_log, now_ms));
    }
    state.variable_audit_log = variable_audit_log.to_vector();
    state.runtime_action_audit_log = runtime_action_audit_log.to_vector();
    state.flow_decision_log = flow_decision_log.to_vector();

    state.current_wait_condition.reset();
    if (!condition_waits.empty()) {
        // The front end shows a single wait, so the first in the container's order stands for all
        // of them when several cues wait.
        const auto& [cue_id, kind] = *condition_waits.begin();
        CurrentWaitConditionView view;
        view.cue_id = cue_id;
        view.kind = std::string(wait_condition_label(kind));
        // This text remains when the cue is no longer found or has no condition of that kind.
        view.summary = "condition";
        if (const cue::Cue* cue = get_cue(cue_id)) {
            if (const auto& condition = condition_of(*cue, kind)) view.summary = variables::debug_text(*condition);
        }
        state.current_wait_condition = std::move(view);
    }

    state.current_flow_decision.reset();
    // The log is appended at the back, so its last entry is the newest; back() on an empty log
    // would be undefined.
    if (!flow_decision_log.empty()) {
        const auto& newest = flow_decision_log.back();
        state.current_flow_decision = FlowDecisionView{newest.cue_id, newest.decision, newest.result, newest.target};
    }

    // The target may have left the cue list since the jump was set; its id then stands in for the
    // name.
    state.current_jump_target.reset();
    if (current_jump_target) {
        const cue::Cue* cue = get_cue(current_jump_target->first);
        state.current_jump_target =
            JumpTargetView{current_jump_target->first, cue ? cue->name : current_jump_target->first.text};
    }
}

}  // namespace tiberlin::core
