#include "core/engine/show/show_replacement.hpp"

#include <string>
#include <vector>

#include "project/schema/project_file.hpp"
#include "timecode/timecode.hpp"

namespace tiberlin::core::show_replacement {

// Each component drops its own part of the old show; the steps here only
// order them around the engine's operations that stop what still plays.

void stop_show_playback(Engine& engine) {
    if (engine.outputs().audio_backend) engine.outputs().audio_backend->stop_all();
    engine.stop_all_synthetic_signals_internal();
    engine.outputs().forget_voice_tracks();
    engine.playback().stop_cues();
    engine.stop_active_cue_ltc_internal(std::nullopt);
}

void stop_auxiliary_sound(Engine& engine) {
    engine.stop_ltc_test_output_internal();
    engine.discard_planned_output_backends();
}

void stop_preview(Engine& engine) {
    engine.preview_stop_internal(false);
    engine.outputs().preview.forget_cursor();
}

void drop_pending_jobs(Engine& engine) {
    engine.playback().drop_http_requests();
    engine.trigger_intake().drop_http_requests();
    engine.drop_audio_preloads();
    drop_pending_waveforms(engine);
    // Beat-grid and first-beat requests belong to the operator, not the
    // show: they run on, and only their results are forgotten by new and load.
}

void clear_transport_runtime(Engine& engine) {
    engine.playback().clear_transport();
    engine.clear_video_audio_streaming_state();
    engine.outputs().clear_transport();
}

void clear_outcome_record(Engine& engine) { engine.playback().clear_outcomes(); }

void clear_flow_runtime(Engine& engine) {
    engine.runtime().clear_logs();
    engine.playback().clear_flow();
    engine.trigger_intake().clear_held_activations();
}

void clear_visuals(Engine& engine) {
    engine.clear_all_visual_compositions();
    engine.outputs().clear_commissioning();
    // Interrupts the transition before it goes with the program.
    engine.clear_video_next_internal();
    engine.outputs().clear_video_program();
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
    engine.playback().select(std::move(document.selected_cue_id));
    engine.show().audio_buses = std::move(document.audio_buses);
    engine.show().osc_target_profiles = std::move(document.osc_target_profiles);
    engine.show().midi_output_profiles = std::move(document.midi_output_profiles);
    engine.show().http_endpoint_profiles = std::move(document.http_endpoint_profiles);
    engine.rebuild_osc_profile_senders();
    engine.show().output_registry = std::move(document.output_registry);
    engine.show().control_mappings = std::move(document.control_mappings);
    engine.outputs().take_new_show_sections();
    ensure_main_output(engine);
}

void ensure_main_output(Engine& engine) {
    if (engine.show().output_registry.outputs.empty())
        engine.show().output_registry = output::OutputRegistry::with_default();
}

void apply_timecode_settings(Engine& engine, timecode::TimecodeConfig config) {
    std::uint64_t start_frame = 0;
    if (auto parsed = timecode::Timecode::parse(config.start_timecode, config.rate)) {
        start_frame = parsed->frame_count;
    } else {
        config.start_timecode = std::string(timecode::kZeroTimecode);
        config.rate = timecode::TimecodeRate::fps25;
    }

    engine.playback().take_timecode_settings(config, start_frame, engine.environment().clock->now_mono());
    engine.show().timecode_config = std::move(config);
    engine.update_mtc_receiver_state();
    engine.recompute_ltc_output_readiness_summary(engine.held_ltc_preflight_outcome());
}

void replace_runtime_variables(Engine& engine, std::vector<variables::RuntimeVariable> variables,
                               bool reset_ephemeral_values) {
    engine.runtime().replace_variables(std::move(variables), reset_ephemeral_values);
}

void set_dirty_from_journal(Engine& engine) {
    engine.show().project_dirty = !engine.show().journal.at_saved_position();
}

}  // namespace tiberlin::core::show_replacement
