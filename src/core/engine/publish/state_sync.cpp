// Rebuilding the front-end snapshot from the engine's members. The front end
// never receives partial updates: it reads the whole snapshot, which every
// operation that changes what it sees refreshes here before it returns.
// Nothing here asks the platform: files and devices are looked at where
// what they show changes (a device refresh, the tick's outside watch).

#include <filesystem>

#include "core/engine/components.hpp"
#include "core/engine/publish/timecode_view.hpp"
#include "inputs/manager.hpp"
#include "util/lossy_path_text.hpp"
#include "util/saturating_time.hpp"
#include "variables/conditions.hpp"

namespace tiberlin::core {

namespace {

bool contains(const std::vector<cue::CueId>& ids, const cue::CueId& id) {
    for (const auto& existing : ids) {
        if (existing == id) return true;
    }
    return false;
}

// Show-document sections are small: comparing costs less than copying
// (no allocation) and most syncs change none of them. Only for records
// without floating-point members: 0.0 equals -0.0 but is written apart.
template <class T>
void assign_if_changed(T& published, const T& current) {
    if (!(published == current)) published = current;
}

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

void Engine::sync_state() {
    // One instant for every row of this synchronisation.
    const util::MonoTime now = environment().clock->now_mono();

    // The show document and the cursor.
    publication().projection().audio_buses = show().audio_buses();
    publication().projection().control_mappings = show().control_mappings();
    publication().take_cue_list(show().cue_list());
    publication().projection().selected_cue_id = playback().selected_cue_id();
    publication().projection().armed_cue_id = playback().armed_cue_id();

    publication().projection().running_cue_ids.clear();
    publication().projection().paused_cue_ids.clear();
    for (const auto& [id, timer] : playback().timers()) {
        if (timer.phase == CuePhase::running || timer.phase == CuePhase::fading_out)
            publication().projection().running_cue_ids.push_back(id);
        if (timer.phase == CuePhase::paused) publication().projection().paused_cue_ids.push_back(id);
    }
    for (const auto& [id, call] : playback().waiting_calls()) {
        if (!contains(publication().projection().running_cue_ids, id)) publication().projection().running_cue_ids.push_back(id);
    }
    for (const auto& [id, since] : playback().memo_acknowledgements()) {
        if (!contains(publication().projection().running_cue_ids, id)) publication().projection().running_cue_ids.push_back(id);
    }

    publication().projection().show_mode_locked = show().show_locked();
    publication().projection().last_started_cue_id = playback().last_started_cue_id();
    publication().projection().last_completed_cue_id = playback().last_completed_cue_id();
    publication().projection().last_stopped_cue_id = playback().last_stopped_cue_id();
    publication().projection().last_error_cue_id = playback().last_error_cue_id();
    publication().projection().last_error_message = playback().last_error_message();
    publication().projection().panic_state = playback().panic_message();

    // The rows are published again only when they were built again; asking
    // for them builds them, and moves the stamp, first.
    const Shared<cue::CueTreeRows>& rows = show().shared_rows();
    publication().take_cue_rows(rows, show().rows_stamp());
    publication().projection().project_dirty = show().project_dirty();
    publication().projection().session_id = runtime().session_id();

    sync_cue_runtime(now);

    publication().projection().pending_take_next = playback().pending_take_next();
    publication().projection().current_project_path = show().project_path();
    publication().projection().current_project_name = project::derive_project_display_name(
        show().project_metadata() ? std::string_view(show().project_metadata()->name) : project::kUntitledShowName,
        show().project_path());
    sync_autosave_state(now);
    publication().projection().can_undo = show().journal().can_undo();
    publication().projection().can_redo = show().journal().can_redo();
    publication().projection().history_count = show().journal().size();

    sync_control_output_status();

    sync_audio_state();
    sync_output_devices();

    sync_external_cue_health();
    assign_if_changed(publication().projection().osc_target_profiles, show().osc_target_profiles());
    assign_if_changed(publication().projection().midi_output_profiles, show().midi_output_profiles());
    assign_if_changed(publication().projection().http_endpoint_profiles, show().http_endpoint_profiles());
    publication().projection().logical_outputs = show().output_registry().outputs;
    publication().projection().output_mappings = show().output_registry().output_mappings;

    recompute_ltc_output_readiness_summary(held_ltc_preflight_outcome());
    sync_timecode_state();

    CuePreview& preview = outputs().preview;
    publication().projection().preview_cue_id = preview.cue_id();
    publication().projection().preview_status = preview.status();
    publication().projection().preview_instance_id = preview.instance_id();
    publication().projection().preview_cursor_cue_id = preview.cursor_cue_id();
    publication().projection().preview_cursor_ms = preview.cursor_ms();
    if (preview.cue_id() && outputs().audio_backend) {
        if (auto position = outputs().audio_backend->get_position("_preview_" + preview.cue_id()->text)) {
            preview.move_playhead(*position);
        }
    }
    publication().projection().preview_playhead_ms = preview.playhead_ms();
    publication().projection().actor_voice_track_runtime = outputs().voice_tracks.rows();

    const auto& loaded = media().visual_loads().loaded_ids();
    publication().projection().media_loaded_cue_ids.assign(loaded.begin(), loaded.end());
    // Before the inputs are started every listener reports inactive.
    publication().projection().trigger_input_status = trigger_intake().listener_status();
    publication().projection().trigger_input_learn_state = runtime().learn_state();

    sync_variable_views();
    // Shares the ring's records: a pointer copy.
    publication().projection().runtime_events = runtime().recent_events();

    sync_video_program(now);
    publication().projection().video_program = outputs().visual().video_program();
    publication().projection().video_next = outputs().visual().video_next();
    publication().projection().video_transition = outputs().visual().video_transition();
    freeze_paused_transitions();
    sync_program_output_video_paused();
    sync_program_output_video_expected_time();
    publication().projection().program_output = outputs().visual().program_outputs();
    publication().projection().commissioning_output = outputs().visual().commissioning();
}

void Engine::sync_cue_runtime(util::MonoTime now) {
    auto& rows = publication().projection().cue_runtime;
    rows.clear();
    rows.reserve(playback().timers().count() + playback().waiting_calls().size() +
                 playback().memo_acknowledgements().size() + playback().condition_waits().size());

    for (const auto& [id, timer] : playback().timers()) {
        CueRuntimeState row;
        row.cue_id = id;
        row.status = status_of_phase(timer.phase);
        row.elapsed_ms = timer_elapsed_ms(timer, now);
        const std::uint64_t length = timer.current_phase_length_ms();
        row.remaining_ms = length > row.elapsed_ms ? length - row.elapsed_ms : 0;
        std::optional<std::uint64_t> position;
        if (outputs().audio_backend) position = outputs().audio_backend->get_position(id.text);
        row.playhead_ms = position.value_or(row.elapsed_ms);
        row.current_volume = timer.current_gain;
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
        if (playback().timers().has(id)) continue;
        CueRuntimeState row;
        row.cue_id = id;
        row.status = cue::CueStatus::condition_waiting;
        rows.push_back(std::move(row));
    }

    publication().projection().cue_timing_snapshots.clear();
    publication().projection().cue_timing_snapshots.reserve(playback().timers().count());
    for (const auto& [id, timer] : playback().timers())
        publication().projection().cue_timing_snapshots.push_back(build_cue_timing_snapshot(id, timer, now));
}

void Engine::sync_autosave_state(util::MonoTime now) {
    publication().projection().autosave_path = show().autosave_path();
    publication().projection().autosave_previous_path = show().previous_autosave_path();
    publication().projection().autosave_last_at_ms.reset();
    if (show().last_autosave_at()) {
        publication().projection().autosave_last_at_ms = util::ms_between(*show().last_autosave_at(), now);
    }
    publication().projection().autosave_enabled = true;
}

void Engine::sync_audio_state() {
    if (outputs().audio_backend) {
        publication().projection().audio_meters = outputs().audio_backend->get_meter_readings();
        publication().projection().cue_energy = outputs().audio_backend->get_energy_readings();
        publication().projection().audio_backend_name = outputs().audio_backend->backend_name();
    } else {
        publication().projection().audio_meters.clear();
        publication().projection().cue_energy.clear();
        publication().projection().audio_backend_name.clear();
    }
    publication().projection().audio_backend_status = outputs().audio_backend_error
                                                   ? audio::AudioBackendStatus::failed(*outputs().audio_backend_error)
                                                   : audio::AudioBackendStatus::ready();
    publication().projection().video_audio_path = "ffmpeg";
    publication().projection().media_ffmpeg_enabled = true;
    publication().projection().build_stamp = build_stamp();
}

void Engine::check_previous_autosave() {
    show().set_previous_autosave_path(std::nullopt);
    if (!environment().autosave_dir) return;
    const std::filesystem::path previous = *environment().autosave_dir / "autosave-previous.lumatrel";
    std::error_code ec;
    if (std::filesystem::exists(previous, ec)) show().set_previous_autosave_path(util::lossy_path_text(previous));
}

void Engine::sync_output_devices() {
    // The list and the output's description are the last look's (the tick's
    // device stage): a refresh asks no device anything.
    publication().projection().output_device_config = outputs().output_device_config;
    static const std::vector<audio::OutputDeviceInfo> no_devices;
    const auto& devices = outputs().output_device_config ? outputs().output_device_config->devices : no_devices;
    publication().projection().audio_bindings = outputs().audio_bindings.resolve_all(show().audio_buses(), devices);
    publication().projection().audio_output_info = outputs().output_info;
}

timecode::TimecodeState timecode_state_of(Engine& engine) {
    const timecode::LtcInputSummary ltc_input = engine.ltc_input_status();
    timecode::TimecodeState tc = engine.playback().timecode().clock().to_state();
    tc.ltc_output_policy = engine.show().timecode_config().ltc_output_policy;
    tc.ltc_input = ltc_input;
    tc.ltc_output_readiness = engine.outputs().ltc_output_readiness;
    tc.ltc_test_output = engine.ltc_test_output_status();
    tc.cue_ltc_playback_readiness = engine.outputs().cue_ltc_readiness;
    tc.cue_ltc_runtime_status = engine.outputs().cue_ltc_runtime;
    if (tc.mode == timecode::TimecodeMode::external_mtc) tc.mtc = engine.playback().mtc_input().summary();
    return tc;
}

void Engine::sync_timecode_state() {
    publication().projection().timecode = timecode_state_of(*this);
    publication().projection().timecode_triggers_enabled = playback().timecode().triggers_enabled();
    publication().projection().timecode_runtime_policy = playback().timecode().runtime_policy();
}

void Engine::sync_variable_views() {
    const std::uint64_t now_ms = engine_now_ms();
    publication().projection().runtime_variables.clear();
    publication().projection().runtime_variables.reserve(runtime().variables().size());
    for (const auto& [id, variable] : runtime().variables()) {
        publication().projection().runtime_variables.push_back(
            variables::make_variable_state(variable, runtime().variable_changes(), now_ms));
    }
    publication().take_variable_changes(runtime().variable_changes());
    publication().take_runtime_actions(runtime().runtime_actions());
    publication().take_flow_decisions(runtime().flow_decisions());

    publication().projection().current_wait_condition.reset();
    if (!playback().condition_waits().empty()) {
        const auto& [cue_id, kind] = *playback().condition_waits().begin();
        CurrentWaitConditionView view;
        view.cue_id = cue_id;
        view.kind = std::string(wait_condition_label(kind));
        view.summary = "condition";
        if (const cue::Cue* cue = get_cue(cue_id)) {
            if (const auto& condition = condition_of(*cue, kind)) view.summary = variables::debug_text(*condition);
        }
        publication().projection().current_wait_condition = std::move(view);
    }

    publication().projection().current_flow_decision.reset();
    if (!runtime().flow_decisions().empty()) {
        const auto& newest = runtime().flow_decisions().back();
        publication().projection().current_flow_decision =
            FlowDecisionView{newest.cue_id, newest.decision, newest.result, newest.target};
    }

    publication().projection().current_jump_target.reset();
    if (playback().jump_target()) {
        const cue::Cue* cue = get_cue(playback().jump_target()->first);
        publication().projection().current_jump_target = JumpTargetView{
            playback().jump_target()->first, cue ? cue->name : playback().jump_target()->first.text};
    }
}

}  // namespace tiberlin::core
