// Whole-project snapshots: the show taken as a project document before and
// after every journaled edit, and put back by undo and redo.

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/project_load.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/show/show_replacement.hpp"
#include "core/engine/show/snapshot_restore.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/list.hpp"
#include "project/schema/project_file.hpp"
#include "project/schema/project_metadata.hpp"
#include "project/schema/shared_cue_list.hpp"

namespace tiberlin::core {

project::ProjectFile Engine::project_snapshot() const {
    project::ProjectFile s;
    s.format_version = std::string(project::kProjectFormatVersion);
    s.metadata = show().project_metadata()
                     ? *show().project_metadata()
                     : project::ProjectMetadata::make(std::string(project::kUntitledShowName), *environment().clock);
    // The show's own records: the snapshot shares every cue with the show.
    s.cue_list = project::SharedCueList(show().cue_list().cues());
    s.selected_cue_id = playback().selected_cue_id();
    s.audio_buses = show().audio_buses();
    s.osc_target_profiles = show().osc_target_profiles();
    s.midi_output_profiles = show().midi_output_profiles();
    s.http_endpoint_profiles = show().http_endpoint_profiles();
    s.timecode = show().timecode_config();
    s.runtime_variables = runtime().variable_list();
    s.output_registry = show().output_registry();
    s.control_mappings = show().control_mappings();
    return s;
}

void Engine::restore_project_snapshot(project::ProjectFile snapshot, SnapshotPreparation* prepared,
                                      ReplacedShow* replaced) {
    using steps = ShowReplacement;

    ReplacedShow old_show;
    keep_old_cue_list(*this, old_show);
    if (prepared) {
        steps::replace_show(*this, snapshot, std::move(prepared->list), std::move(prepared->rows));
        outputs().ltc().take_counts(show().cue_list(), prepared->ltc_counts);
        if (prepared->control_health)
            old_show.parts.push_back(outputs().control().offer_health(std::move(*prepared->control_health)));
    } else {
        cue::CueList cues;
        cues.assign(snapshot.cue_list.records());
        steps::replace_show(*this, snapshot, std::move(cues));
    }
    // The readiness planned off the lock is that of the list as handed over.
    const std::uint64_t handed_over = show().cue_list().version();
    steps::replace_runtime_variables(*this, std::move(snapshot.runtime_variables), false);
    show().ensure_master_bus();
    // Undoing an edit of the timecode settings puts the old ones back; the
    // undo of any other edit leaves the clock where it is.
    if (snapshot.timecode && *snapshot.timecode != show().timecode_config()) {
        steps::apply_timecode_settings(*this, std::move(*snapshot.timecode));
    }

    steps::stop_show_playback(*this);
    steps::drop_pending_jobs(*this);
    trigger_intake().forget_controller_lights();
    steps::clear_transport_runtime(*this);
    steps::stop_preview(*this);
    if (prepared && show().cue_list().version() == handed_over) {
        apply_snapshot_readiness(prepared->readiness, WaveformRequests::now);
    } else {
        recompute_all_readiness();
    }
    steps::clear_outcome_record(*this);

    show().mark_dirty();
    if (replaced) *replaced = std::move(old_show);
}

}  // namespace tiberlin::core
