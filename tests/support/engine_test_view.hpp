#pragma once
// The engine's private steps, for tests and benchmarks: a tick stage or a
// timer pass run alone, an edit or a start without the request layer, a
// condition or a trigger target evaluated on its own, and the components no
// operation hands out. Each member forwards to the engine's step of the same
// name with the arguments as given:
//
//     testing_view(engine).process_timers();
//     testing_view(*engine).cue_create_many({item});
//
// A few batch edits and the save run a request's steps in one go instead.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/show_file_writes.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

// A step's forwarder: its own name, its arguments passed on unchanged.
#define TIBERLIN_ENGINE_STEP(step)                       \
    template <class... Args>                             \
    decltype(auto) step(Args&&... args) const {          \
        return engine.step(std::forward<Args>(args)...); \
    }

struct EngineTestView {
    Engine& engine;

    // The tick's stages and passes, run alone.
    TIBERLIN_ENGINE_STEP(process_timers)
    TIBERLIN_ENGINE_STEP(process_timers_light)
    TIBERLIN_ENGINE_STEP(take_in_job_results)
    TIBERLIN_ENGINE_STEP(collect_http_results)
    TIBERLIN_ENGINE_STEP(process_pending_waveforms)
    TIBERLIN_ENGINE_STEP(process_pending_beat_grid_jobs)
    TIBERLIN_ENGINE_STEP(process_pending_first_beat_jobs)
    TIBERLIN_ENGINE_STEP(update_audio_fades)
    TIBERLIN_ENGINE_STEP(check_preview_completion)
    TIBERLIN_ENGINE_STEP(watch_outside_sources)
    TIBERLIN_ENGINE_STEP(sync_control_feedback_state)
    TIBERLIN_ENGINE_STEP(sync_program_output_overlays)
    TIBERLIN_ENGINE_STEP(sync_program_output_video_paused)
    TIBERLIN_ENGINE_STEP(sync_program_output_video_expected_time)
    TIBERLIN_ENGINE_STEP(process_timecode_triggers)
    TIBERLIN_ENGINE_STEP(process_visual_transitions)
    TIBERLIN_ENGINE_STEP(publish_show_feed)
    TIBERLIN_ENGINE_STEP(show_feed_source)

    // The engine's clock and the cue timers.
    TIBERLIN_ENGINE_STEP(now_mono)
    TIBERLIN_ENGINE_STEP(engine_ms)
    TIBERLIN_ENGINE_STEP(engine_now_ms)
    TIBERLIN_ENGINE_STEP(next_timer_deadline_ms)
    TIBERLIN_ENGINE_STEP(cue_timer)
    TIBERLIN_ENGINE_STEP(build_cue_timing_snapshot)
    TIBERLIN_ENGINE_STEP(is_cue_active)

    // Arming, conditions, continue modes, flow and runtime actions.
    TIBERLIN_ENGINE_STEP(go_cue_id)
    TIBERLIN_ENGINE_STEP(resolve_adjacent_cue_id)
    TIBERLIN_ENGINE_STEP(restart_show)
    TIBERLIN_ENGINE_STEP(advance_armed_cue)
    TIBERLIN_ENGINE_STEP(advance_armed_past_child)
    TIBERLIN_ENGINE_STEP(evaluate_cue_condition)
    TIBERLIN_ENGINE_STEP(reevaluate_condition_waiting_cues)
    TIBERLIN_ENGINE_STEP(handle_continue_mode)
    TIBERLIN_ENGINE_STEP(record_flow_decision)
    TIBERLIN_ENGINE_STEP(validate_runtime_action)
    TIBERLIN_ENGINE_STEP(commit_runtime_action)
    TIBERLIN_ENGINE_STEP(record_runtime_action_audit)
    TIBERLIN_ENGINE_STEP(reset_variables_for_event)
    TIBERLIN_ENGINE_STEP(complete_cue_after_visual_exit)

    // Starts and stops below the transport.
    TIBERLIN_ENGINE_STEP(start_audio_playback)
    TIBERLIN_ENGINE_STEP(start_actor_voice_tracks)
    TIBERLIN_ENGINE_STEP(stop_cue_by_id_internal)
    TIBERLIN_ENGINE_STEP(stop_all_running_internal)
    TIBERLIN_ENGINE_STEP(stop_active_cue_ltc_internal)
    TIBERLIN_ENGINE_STEP(set_bus_volume_runtime)
    TIBERLIN_ENGINE_STEP(start_synthetic_signal_for_test)
    TIBERLIN_ENGINE_STEP(stop_all_synthetic_signals_internal)
    TIBERLIN_ENGINE_STEP(recompute_ltc_output_readiness_summary)

    // Devices, ports and the program outputs' visuals.
    TIBERLIN_ENGINE_STEP(apply_device_look)
    TIBERLIN_ENGINE_STEP(report_lost_outputs)
    TIBERLIN_ENGINE_STEP(look_at_output_devices_now)
    TIBERLIN_ENGINE_STEP(mtc_input_set_device)
    TIBERLIN_ENGINE_STEP(add_visual_instance)
    TIBERLIN_ENGINE_STEP(initiate_visual_exit)
    TIBERLIN_ENGINE_STEP(should_defer_visual_completion)
    TIBERLIN_ENGINE_STEP(compute_video_step_target_ms)
    // The program output of an id (the main output's for main), made with
    // its defaults when missing.
    output::ProgramOutputState& program_output_for_id_mut(const std::string& output_id) const {
        return engine.outputs().visual().output(output_id);
    }

    // External triggers and media reports. A braced queue entry takes the
    // entry's type.
    template <class Entry = triggers::TriggerInputQueueEntry>
    decltype(auto) process_external_trigger_entry(Entry entry) const {
        return engine.process_external_trigger_entry(std::move(entry));
    }
    TIBERLIN_ENGINE_STEP(execute_trigger_target)
    TIBERLIN_ENGINE_STEP(execute_trigger_target_with_retrigger_policy)
    TIBERLIN_ENGINE_STEP(execute_output_target)
    TIBERLIN_ENGINE_STEP(is_trigger_target_active)
    TIBERLIN_ENGINE_STEP(emit_audio_analysis_complete_for_file)
    TIBERLIN_ENGINE_STEP(emit_runtime_event)
    TIBERLIN_ENGINE_STEP(mtc_input_listener_failed)
    TIBERLIN_ENGINE_STEP(clear_program_output_if_source)
    TIBERLIN_ENGINE_STEP(update_cue_readiness)
    TIBERLIN_ENGINE_STEP(recompute_all_readiness)
    TIBERLIN_ENGINE_STEP(spawn_waveform_generation)
    TIBERLIN_ENGINE_STEP(try_re_emit_enriched_analysis)

    // Edits and files without the request layer. A braced list of items,
    // ids or cues takes the type the engine's step names.
    template <class Items = std::vector<CueCreateItem>>
    decltype(auto) cue_create_many(const Items& items) const {
        return engine.cue_create_many(items);
    }
    // The batch edits the request layer runs slice by slice, in one go.
    Result<void> delete_many_cues(const std::vector<cue::CueId>& cue_ids) const {
        Result<CueDeleteBatch> batch = CueDeleteBatch::begin_many(engine, cue_ids);
        if (!batch) return fail(std::move(batch.error()));
        batch->apply(engine, static_cast<std::size_t>(-1));
        batch->finish(engine);
        return {};
    }
    // The copies as inserted; "Only Group cues can contain children".
    Result<std::vector<cue::Cue>> paste_cues(std::vector<cue::Cue> cues, const std::optional<cue::CueId>& target_id,
                                             cue::MovePosition position) const {
        return copies_of(CueCopyBatch::begin_paste(engine, std::move(cues), target_id, position));
    }
    // The copies of the selection roots.
    Result<std::vector<cue::Cue>> duplicate_many_cues(const std::vector<cue::CueId>& cue_ids) const {
        return copies_of(CueCopyBatch::begin_duplicate(engine, cue_ids));
    }
    TIBERLIN_ENGINE_STEP(project_snapshot)
    template <class Ids = std::vector<cue::CueId>, class Before>
    decltype(auto) record_mutation(std::string_view command, std::string_view label, Ids cue_ids, Before before) const {
        return engine.record_mutation(command, label, std::move(cue_ids), std::move(before));
    }
    TIBERLIN_ENGINE_STEP(restore_project_snapshot)
    // The save request's steps under the one lock.
    Result<void> save_project(std::string_view path) const {
        auto view = take_project_save_view(engine, path);
        if (!view) return fail(std::move(view.error()));
        ProjectSaveWritten written = write_project_save(*view);
        return finish_project_save(engine, *view, std::move(written));
    }
    TIBERLIN_ENGINE_STEP(project_file_for_template_deps)

    // The components no operation hands out.
    TIBERLIN_ENGINE_STEP(playback)
    TIBERLIN_ENGINE_STEP(media)
    TIBERLIN_ENGINE_STEP(publication)
    TIBERLIN_ENGINE_STEP(trigger_intake)
    TIBERLIN_ENGINE_STEP(runtime)
    TIBERLIN_ENGINE_STEP(templates)
    TIBERLIN_ENGINE_STEP(hardware_profiles)

private:
    Result<std::vector<cue::Cue>> copies_of(Result<CueCopyBatch> batch) const {
        if (!batch) return fail(std::move(batch.error()));
        batch->build();
        while (!batch->done()) batch->apply(engine, kBatchSliceItems);
        std::vector<cue::Cue> copies;
        for (const cue::CueRecordPtr& record : batch->finish(engine)) copies.push_back(record->cue());
        return copies;
    }
};

#undef TIBERLIN_ENGINE_STEP

inline EngineTestView testing_view(Engine& engine) { return EngineTestView{engine}; }

}  // namespace tiberlin::core
