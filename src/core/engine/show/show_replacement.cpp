#include "core/engine/show/show_replacement.hpp"

#include <string>
#include <vector>

#include "project/schema/project_file.hpp"
#include "timecode/timecode.hpp"

namespace tiberlin::core::show_replacement {

namespace {

}  // namespace

void stop_show_playback(Engine& engine) {
    engine.playback().armed_cue_id.reset();
    if (engine.outputs().audio_backend) engine.outputs().audio_backend->stop_all();
    engine.stop_all_synthetic_signals_internal();
    engine.outputs().actor_voice_track_runtime.clear();
    engine.outputs().actor_voice_track_durations.clear();
    engine.playback().cue_timers.clear();
    // A gate holds timers of the old show; with the timers gone it would
    // only hold back a later start of the same cue.
    engine.playback().media_timer_gates.clear();
    engine.stop_active_cue_ltc_internal(std::nullopt);
    engine.playback().playback_active = false;
}

void stop_auxiliary_sound(Engine& engine) {
    engine.stop_ltc_test_output_internal();
    engine.discard_planned_output_backends();
}

void stop_preview(Engine& engine) {
    engine.preview_stop_internal(false);
    engine.outputs().preview_cursor_cue_id.reset();
    engine.outputs().preview_cursor_ms = 0;
}

void drop_pending_jobs(Engine& engine) {
    // The request threads finish unobserved.
    engine.playback().pending_http_requests.clear();
    engine.trigger_intake().pending_trigger_http_requests.clear();
    engine.drop_audio_preloads();
    drop_pending_waveforms(engine);
    // Beat-grid and first-beat requests belong to the operator, not the
    // show: they run on, and only their results are forgotten by new and load.
}

void clear_transport_runtime(Engine& engine) {
    engine.playback().go_queue.clear();
    engine.playback().waiting_calls.clear();
    engine.playback().pending_take_next.reset();
    engine.playback().continue_chain_depth = 0;
    engine.playback().jump_chain_depth = 0;
    engine.playback().call_nesting_depth = 0;
    engine.playback().trigger_depth = 0;
    engine.playback().fired_markers.clear();
    engine.playback().marker_positions.clear();
    engine.playback().timecode_trigger_state.clear();
    engine.clear_video_audio_streaming_state();
    engine.outputs().bus_runtime_gains.clear();
    engine.outputs().last_meter_readings.clear();
}

void clear_outcome_record(Engine& engine) {
    engine.playback().last_started_cue_id.reset();
    engine.playback().last_completed_cue_id.reset();
    engine.playback().last_stopped_cue_id.reset();
    engine.playback().last_error_cue_id.reset();
    engine.playback().last_error_message.reset();
}

void clear_flow_runtime(Engine& engine) {
    engine.runtime().variable_audit_log.clear();
    engine.playback().condition_waits.clear();
    engine.runtime().runtime_action_audit_log.clear();
    engine.runtime().flow_decision_log.clear();
    engine.playback().pending_flow_action.reset();
    engine.playback().current_jump_target.reset();
    engine.playback().jump_chain.clear();
    engine.trigger_intake().queued_trigger_activations.clear();
}

void clear_visuals(Engine& engine) {
    engine.clear_all_visual_compositions();
    engine.outputs().commissioning_output.clear();
    engine.clear_video_next_internal();
    engine.outputs().video_program.reset();
    engine.outputs().video_transition.reset();
    engine.update_video_output_state();
}

void ensure_master_bus(Engine& engine) {
    for (const auto& bus : engine.show().audio_buses) {
        if (bus.id == audio::kMasterBusId) return;
    }
    engine.show().audio_buses.push_back(
        audio::AudioBus::make(std::string(audio::kMasterBusId), std::string(audio::kMasterBusName)));
}

void take_show_sections(Engine& engine, project::ProjectFile& document) {
    engine.playback().selected_cue_id = std::move(document.selected_cue_id);
    engine.show().audio_buses = std::move(document.audio_buses);
    engine.show().osc_target_profiles = std::move(document.osc_target_profiles);
    engine.show().midi_output_profiles = std::move(document.midi_output_profiles);
    engine.show().http_endpoint_profiles = std::move(document.http_endpoint_profiles);
    engine.rebuild_osc_profile_senders();
    engine.outputs().external_cue_health_stale = true;
    engine.show().output_registry = std::move(document.output_registry);
    engine.show().control_mappings = std::move(document.control_mappings);
    engine.outputs().bus_runtime_gains.clear();
    ensure_main_output(engine);
}

void ensure_main_output(Engine& engine) {
    if (engine.show().output_registry.outputs.empty())
        engine.show().output_registry = output::OutputRegistry::with_default();
}

void apply_timecode_settings(Engine& engine, timecode::TimecodeConfig config) {
    using timecode::TimecodeMode;
    if (config.mode == TimecodeMode::external_ltc || config.mode == TimecodeMode::external_mtc) {
        engine.playback().timecode_triggers_enabled = false;
    }
    engine.playback().timecode_runtime_policy = config.runtime_policy;
    if (engine.playback().timecode_triggers_enabled &&
        !(config.runtime_policy.triggers_enabled && config.runtime_policy.allows_mode(config.mode))) {
        engine.playback().timecode_triggers_enabled = false;
    }

    std::uint64_t start_frame = 0;
    if (auto parsed = timecode::Timecode::parse(config.start_timecode, config.rate)) {
        start_frame = parsed->frame_count;
    } else {
        config.start_timecode = std::string(timecode::kZeroTimecode);
        config.rate = timecode::TimecodeRate::fps25;
    }

    // A running clock refuses new settings; it keeps its own until stopped.
    timecode::InternalTimecodeClock& clock = engine.playback().timecode_clock;
    if (clock.state != timecode::TimecodeClockState::running) {
        clock.apply_settings(config.mode, config.rate, start_frame, config.offset_ms,
                             engine.environment().clock->now_mono());
    }
    engine.playback().timecode_trigger_state.clear();
    engine.playback().timecode_trigger_baseline.reset();
    engine.show().timecode_config = std::move(config);
    engine.update_mtc_receiver_state();
    engine.recompute_ltc_output_readiness_summary(engine.held_ltc_preflight_outcome());
}

void replace_runtime_variables(Engine& engine, std::vector<variables::RuntimeVariable> variables,
                               bool reset_ephemeral_values) {
    engine.runtime().runtime_variables.clear();
    for (auto& v : variables) {
        if (reset_ephemeral_values && v.persistence_policy == variables::VariablePersistencePolicy::ephemeral) {
            v.runtime_value = v.default_value;
        }
        variables::RuntimeVariableId id = v.id;
        engine.runtime().runtime_variables.insert_or_assign(std::move(id), std::move(v));
    }
}

void set_dirty_from_journal(Engine& engine) {
    engine.show().project_dirty = !engine.show().journal.at_saved_position();
}

}  // namespace tiberlin::core::show_replacement
