#include "core/engine/show/show_replacement.hpp"

#include <string>
#include <vector>

#include "core/engine/environment.hpp"
#include "core/engine/media/files_probed.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/list.hpp"
#include "project/schema/project_file.hpp"
#include "timecode/timecode.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_rate.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core {

// Each component drops its own part of the old show; the steps here only
// order them around the engine's operations that stop what still plays.

void ShowReplacement::stop_show_playback(Engine& engine) {
    engine.outputs().audio().stop_all_voices();
    engine.stop_all_synthetic_signals_internal();
    engine.outputs().audio().voice_tracks().clear();
    engine.playback().stop_cues();
    // A cue in a condition wait counts as running: left waiting, it would
    // start on its own in the show that replaced it.
    engine.playback().clear_condition_waits();
    engine.stop_active_cue_ltc_internal(std::nullopt);
}

void ShowReplacement::stop_auxiliary_sound(Engine& engine) {
    engine.stop_ltc_test_output_internal();
    engine.outputs().audio().discard_device_backends();
}

void ShowReplacement::stop_preview(Engine& engine) {
    engine.preview_stop_internal(false);
    engine.outputs().audio().preview().forget_cursor();
}

void ShowReplacement::drop_pending_jobs(Engine& engine) {
    engine.playback().drop_http_requests();
    engine.trigger_intake().drop_http_requests();
    engine.drop_audio_preloads();
    engine.media().drop_waveform_jobs();
    // Beat-grid and first-beat requests belong to the operator, not the
    // show: they run on, and only their results are forgotten by new and load.
}

void ShowReplacement::clear_transport_runtime(Engine& engine) {
    engine.playback().clear_transport();
    engine.clear_video_audio_streaming_state();
    engine.outputs().clear_transport();
}

void ShowReplacement::clear_outcome_record(Engine& engine) { engine.playback().clear_outcomes(); }

void ShowReplacement::recompute_all_readiness(Engine& engine, Engine::WaveformRequests requests) {
    engine.recompute_all_readiness(requests);
}

void ShowReplacement::apply_load_readiness(Engine& engine, LoadReadiness plan) {
    engine.apply_load_readiness(std::move(plan));
}

void ShowReplacement::apply_snapshot_readiness(Engine& engine, const SnapshotReadiness& plan,
                                               Engine::WaveformRequests requests) {
    engine.apply_snapshot_readiness(plan, requests);
}

Playback& ShowReplacement::playback(Engine& engine) { return engine.playback(); }

MediaWork& ShowReplacement::media(Engine& engine) { return engine.media(); }

TriggerIntake& ShowReplacement::trigger_intake(Engine& engine) { return engine.trigger_intake(); }

void ShowReplacement::clear_flow_runtime(Engine& engine) {
    engine.runtime().clear_logs();
    engine.playback().clear_flow();
    engine.trigger_intake().clear_held_activations();
}

void ShowReplacement::clear_visuals(Engine& engine) {
    engine.outputs().visual().clear_compositions();
    engine.outputs().visual().clear_commissioning();
    // Interrupts the transition before it goes with the program.
    engine.clear_video_next_internal();
    engine.outputs().visual().clear_program();
    engine.outputs().visual().show_video_records();
}

void ShowReplacement::replace_show(Engine& engine, project::ProjectFile& document, cue::CueList cues,
                                   CueListRows rows) {
    const ShowDocument& show = engine.show();
    // The control cues' health rows read the cue and the target profiles
    // alone: with the same profiles, the rows of the records both shows hold
    // stay, and the next refresh builds those of the others.
    const bool same_targets = document.osc_target_profiles == show.osc_target_profiles() &&
                              document.midi_output_profiles == show.midi_output_profiles() &&
                              document.http_endpoint_profiles == show.http_endpoint_profiles();
    engine.playback().select(std::move(document.selected_cue_id));
    engine.show().replace_show(document, std::move(cues), std::move(rows));
    engine.rebuild_osc_profile_senders();
    engine.outputs().take_new_show_sections();
    if (!same_targets) engine.outputs().control().mark_health_stale();
}

void ShowReplacement::apply_timecode_settings(Engine& engine, timecode::TimecodeConfig config) {
    std::uint64_t start_frame = 0;
    if (auto parsed = timecode::Timecode::parse(config.start_timecode, config.rate)) {
        start_frame = parsed->frame_count;
    } else {
        config.start_timecode = std::string(timecode::kZeroTimecode);
        config.rate = timecode::TimecodeRate::fps25;
    }

    engine.playback().timecode().take_settings(config, start_frame, engine.environment().clock->now_mono());
    engine.show().set_timecode_config(std::move(config));
    engine.update_mtc_receiver_state();
    engine.recompute_ltc_output_readiness_summary(engine.outputs().ltc().preflight_passed());
}

void ShowReplacement::replace_runtime_variables(Engine& engine, std::vector<variables::RuntimeVariable> variables,
                                                bool reset_ephemeral_values) {
    engine.runtime().replace_variables(std::move(variables), reset_ephemeral_values);
}

}  // namespace tiberlin::core
