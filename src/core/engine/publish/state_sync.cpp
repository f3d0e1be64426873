// Rebuilding the front-end snapshot from the engine's members. The front end
// never receives partial updates: it reads the whole snapshot, which every
// operation that changes what it sees refreshes here before it returns.
// Nothing here asks the platform: files and devices are looked at where
// what they show changes (a device refresh, the tick's outside watch).

#include <filesystem>

#include "core/engine/components.hpp"
#include "core/engine/publish/timecode_view.hpp"
#include "inputs/manager.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "outputs/resolume/sender.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "util/lossy_path_text.hpp"
#include "util/saturating_time.hpp"
#include "variables/conditions.hpp"

namespace tiberlin::core {

// The synchronisation's hold on the snapshot: the one way to write it, and
// only this file's.
struct StateSynchronisation {
    static EngineState& projection(Publication& publication) { return publication.state_; }
};

namespace {

EngineState& projection(Engine& engine) { return StateSynchronisation::projection(engine.publication()); }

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

void Engine::sync_first_state() {
    projection(*this).current_project_name = std::string(project::kUntitledShowName);
    projection(*this).audio_buses = {
        audio::AudioBus::make(std::string(audio::kMasterBusId), std::string(audio::kMasterBusName))};
    projection(*this).audio_backend_name = outputs().audio().backend_name();
    projection(*this).audio_backend_status = outputs().audio().backend_status();
    projection(*this).timecode = timecode::TimecodeState{};
    projection(*this).program_output = outputs().visual().program_outputs();
    projection(*this).session_id = runtime().session_id();
    projection(*this).logical_outputs = {output::Output::default_output()};
    projection(*this).video_audio_path = std::string(kVideoAudioPath);
    projection(*this).media_ffmpeg_enabled = kMediaFfmpegEnabled;
}

void Engine::sync_state() {
    // One instant for every row of this synchronisation.
    const util::MonoTime now = environment().clock->now_mono();

    // The show document and the cursor.
    projection(*this).audio_buses = show().audio_buses();
    projection(*this).control_mappings = show().control_mappings();
    publication().take_cue_list(show().cue_list());
    projection(*this).selected_cue_id = playback().selected_cue_id();
    projection(*this).armed_cue_id = playback().armed_cue_id();

    projection(*this).running_cue_ids.clear();
    projection(*this).paused_cue_ids.clear();
    for (const auto& [id, timer] : playback().timers()) {
        if (timer.phase == CuePhase::running || timer.phase == CuePhase::fading_out)
            projection(*this).running_cue_ids.push_back(id);
        if (timer.phase == CuePhase::paused) projection(*this).paused_cue_ids.push_back(id);
    }
    for (const auto& [id, call] : playback().waiting_calls()) {
        if (!contains(projection(*this).running_cue_ids, id)) projection(*this).running_cue_ids.push_back(id);
    }
    for (const auto& [id, since] : playback().memo_acknowledgements()) {
        if (!contains(projection(*this).running_cue_ids, id)) projection(*this).running_cue_ids.push_back(id);
    }

    projection(*this).show_mode_locked = show().show_locked();
    projection(*this).last_started_cue_id = playback().last_started_cue_id();
    projection(*this).last_completed_cue_id = playback().last_completed_cue_id();
    projection(*this).last_stopped_cue_id = playback().last_stopped_cue_id();
    projection(*this).last_error_cue_id = playback().last_error_cue_id();
    projection(*this).last_error_message = playback().last_error_message();
    projection(*this).panic_state = playback().panic_message();

    // The rows are published again only when they were built again; asking
    // for them builds them, and moves the stamp, first.
    const Shared<cue::CueTreeRows>& rows = show().shared_rows();
    publication().take_cue_rows(rows, show().rows_stamp());
    projection(*this).project_dirty = show().project_dirty();
    projection(*this).session_id = runtime().session_id();

    sync_cue_runtime(now);

    projection(*this).pending_take_next = playback().pending_take_next();
    projection(*this).current_project_path = show().project_path();
    projection(*this).current_project_name = project::derive_project_display_name(
        show().project_metadata() ? std::string_view(show().project_metadata()->name) : project::kUntitledShowName,
        show().project_path());
    sync_autosave_state(now);
    projection(*this).can_undo = show().journal().can_undo();
    projection(*this).can_redo = show().journal().can_redo();
    projection(*this).history_count = show().journal().size();

    sync_control_output_status();

    sync_audio_state();
    sync_output_devices();

    if (refresh_external_cue_health()) projection(*this).external_cue_health = outputs().control().health_rows();
    assign_if_changed(projection(*this).osc_target_profiles, show().osc_target_profiles());
    assign_if_changed(projection(*this).midi_output_profiles, show().midi_output_profiles());
    assign_if_changed(projection(*this).http_endpoint_profiles, show().http_endpoint_profiles());
    projection(*this).logical_outputs = show().output_registry().outputs;
    projection(*this).output_mappings = show().output_registry().output_mappings;

    recompute_ltc_output_readiness_summary(held_ltc_preflight_outcome());
    sync_timecode_state();

    CuePreview& preview = outputs().audio().preview();
    projection(*this).preview_cue_id = preview.cue_id();
    projection(*this).preview_status = preview.status();
    projection(*this).preview_instance_id = preview.instance_id();
    projection(*this).preview_cursor_cue_id = preview.cursor_cue_id();
    projection(*this).preview_cursor_ms = preview.cursor_ms();
    if (const audio::AudioBackend* backend = outputs().audio().backend(); preview.cue_id() && backend) {
        if (auto position = backend->get_position("_preview_" + preview.cue_id()->text)) {
            preview.move_playhead(*position);
        }
    }
    projection(*this).preview_playhead_ms = preview.playhead_ms();
    projection(*this).actor_voice_track_runtime = outputs().audio().voice_tracks().rows();

    const auto& loaded = media().visual_loads().loaded_ids();
    projection(*this).media_loaded_cue_ids.assign(loaded.begin(), loaded.end());
    // Before the inputs are started every listener reports inactive.
    projection(*this).trigger_input_status = trigger_intake().listener_status();
    projection(*this).trigger_input_learn_state = runtime().learn_state();

    sync_variable_views();
    // Shares the ring's records: a pointer copy.
    projection(*this).runtime_events = runtime().recent_events();

    sync_video_program(now);
    projection(*this).video_program = outputs().visual().video_program();
    projection(*this).video_next = outputs().visual().video_next();
    projection(*this).video_transition = outputs().visual().video_transition();
    freeze_paused_transitions();
    sync_program_output_video_paused();
    sync_program_output_video_expected_time();
    projection(*this).program_output = outputs().visual().program_outputs();
    projection(*this).commissioning_output = outputs().visual().commissioning();
}

void Engine::sync_cue_runtime(util::MonoTime now) {
    auto& rows = projection(*this).cue_runtime;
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
        if (const audio::AudioBackend* backend = outputs().audio().backend()) position = backend->get_position(id.text);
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

    projection(*this).cue_timing_snapshots.clear();
    projection(*this).cue_timing_snapshots.reserve(playback().timers().count());
    for (const auto& [id, timer] : playback().timers())
        projection(*this).cue_timing_snapshots.push_back(build_cue_timing_snapshot(id, timer, now));
}

void Engine::sync_autosave_state(util::MonoTime now) {
    projection(*this).autosave_path = show().autosave_path();
    projection(*this).autosave_previous_path = show().previous_autosave_path();
    projection(*this).autosave_last_at_ms.reset();
    if (show().last_autosave_at()) {
        projection(*this).autosave_last_at_ms = util::ms_between(*show().last_autosave_at(), now);
    }
    projection(*this).autosave_enabled = true;
}

void Engine::sync_audio_state() {
    if (const audio::AudioBackend* backend = outputs().audio().backend()) {
        projection(*this).audio_meters = backend->get_meter_readings();
        projection(*this).cue_energy = backend->get_energy_readings();
        projection(*this).audio_backend_name = backend->backend_name();
    } else {
        projection(*this).audio_meters.clear();
        projection(*this).cue_energy.clear();
        projection(*this).audio_backend_name.clear();
    }
    projection(*this).audio_backend_status = outputs().audio().backend_status();
    projection(*this).video_audio_path = std::string(kVideoAudioPath);
    projection(*this).media_ffmpeg_enabled = kMediaFfmpegEnabled;
    projection(*this).build_stamp = build_stamp();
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
    projection(*this).output_device_config = outputs().audio().device_list();
    refresh_audio_bindings();
    projection(*this).audio_output_info = outputs().audio().output_info();
}

void Engine::refresh_audio_bindings() {
    projection(*this).audio_bindings = outputs().audio().resolved_bindings(show().audio_buses());
}

void Engine::sync_control_output_status() {
    const auto status_of = [](const auto& sender) -> std::optional<json::Value> {
        if (!sender) return std::nullopt;
        return sender->status_value();
    };
    projection(*this).osc_status = status_of(outputs().control().osc());
    projection(*this).websocket_status = status_of(outputs().control().websocket());
    projection(*this).ma3_status = status_of(outputs().control().ma3());
    projection(*this).qlab_status = status_of(outputs().control().qlab());
    projection(*this).resolume_status = status_of(outputs().control().resolume());
}

void Engine::refresh_transport_timing() {
    sync_program_output_video_paused();
    sync_program_output_video_expected_time();
    projection(*this).engine_monotonic_ms = engine_now_ms();
    projection(*this).program_output = outputs().visual().program_outputs();
}

timecode::TimecodeState timecode_state_of(Engine& engine) {
    const timecode::LtcInputSummary ltc_input = engine.ltc_input_status();
    timecode::TimecodeState tc = engine.playback().timecode().clock().to_state();
    tc.ltc_output_policy = engine.show().timecode_config().ltc_output_policy;
    tc.ltc_input = ltc_input;
    const LtcOutputs& ltc = engine.outputs().ltc();
    tc.ltc_output_readiness = ltc.readiness();
    tc.ltc_test_output = engine.ltc_test_output_status();
    tc.cue_ltc_playback_readiness = ltc.cue_readiness();
    tc.cue_ltc_runtime_status = ltc.cue_runtime();
    if (tc.mode == timecode::TimecodeMode::external_mtc) tc.mtc = engine.playback().mtc_input().summary();
    return tc;
}

void Engine::sync_timecode_state() {
    projection(*this).timecode = timecode_state_of(*this);
    projection(*this).timecode_triggers_enabled = playback().timecode().triggers_enabled();
    projection(*this).timecode_runtime_policy = playback().timecode().runtime_policy();
}

void Engine::sync_variable_views() {
    const std::uint64_t now_ms = engine_now_ms();
    projection(*this).runtime_variables.clear();
    projection(*this).runtime_variables.reserve(runtime().variables().size());
    for (const auto& [id, variable] : runtime().variables()) {
        projection(*this).runtime_variables.push_back(
            variables::make_variable_state(variable, runtime().variable_changes(), now_ms));
    }
    publication().take_variable_changes(runtime().variable_changes());
    publication().take_runtime_actions(runtime().runtime_actions());
    publication().take_flow_decisions(runtime().flow_decisions());

    projection(*this).current_wait_condition.reset();
    if (!playback().condition_waits().empty()) {
        const auto& [cue_id, kind] = *playback().condition_waits().begin();
        CurrentWaitConditionView view;
        view.cue_id = cue_id;
        view.kind = std::string(wait_condition_label(kind));
        view.summary = "condition";
        if (const cue::Cue* cue = get_cue(cue_id)) {
            if (const auto& condition = condition_of(*cue, kind)) view.summary = variables::debug_text(*condition);
        }
        projection(*this).current_wait_condition = std::move(view);
    }

    projection(*this).current_flow_decision.reset();
    if (!runtime().flow_decisions().empty()) {
        const auto& newest = runtime().flow_decisions().back();
        projection(*this).current_flow_decision =
            FlowDecisionView{newest.cue_id, newest.decision, newest.result, newest.target};
    }

    projection(*this).current_jump_target.reset();
    if (playback().jump_target()) {
        const cue::Cue* cue = get_cue(playback().jump_target()->first);
        projection(*this).current_jump_target =
            JumpTargetView{playback().jump_target()->first, cue ? cue->name : playback().jump_target()->first.text};
    }
}

}  // namespace tiberlin::core
