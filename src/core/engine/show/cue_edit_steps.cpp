/*
 * Carries out the shared parts of a cue edit against the engine. ShowEdits forwards to engine
 * steps, and the cue_edit functions build on it: change_cue refuses a locked show, takes a
 * snapshot, changes the stored cue, and hands the snapshot to finish only if something besides the
 * update time differs. The position, insert and remove helpers touch only the list, leaving the
 * journal and the events to their caller.
 */
#include "core/engine/show/cue_edit_steps.hpp"

#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/visual_transition.hpp"
#include "ipc/types/event.hpp"
#include "project/schema/project_file.hpp"

namespace tiberlin::core {

project::ProjectFile ShowEdits::snapshot(const Engine& engine) { return engine.project_snapshot(); }

void ShowEdits::record(Engine& engine, std::string_view command, std::string_view label,
                       std::vector<cue::CueId> cue_ids, project::ProjectFile before) {
    engine.record_mutation(command, label, std::move(cue_ids), std::move(before));
}

void ShowEdits::update_readiness(Engine& engine, const cue::CueId& cue_id) { engine.update_cue_readiness(cue_id); }

void ShowEdits::update_readiness(Engine& engine, cue::Cue& cue) { engine.update_cue_readiness(cue); }

Playback& ShowEdits::playback(Engine& engine) { return engine.playback(); }

MediaWork& ShowEdits::media(Engine& engine) { return engine.media(); }

void ShowEdits::stop_preview_with_event(Engine& engine) { engine.preview_stop_internal(true); }

// The id is read again after the removal and after the selection is cleared, so `cue_id` must not
// refer to an id stored in the list or in the playback state.
void ShowEdits::end_cue_runtime(Engine& engine, const cue::CueId& cue_id, bool remove, bool was_waiting_call) {
    Playback& playback = engine.playback();
    // Taken before anything is ended: end_run below drops the timer that marks the cue as active,
    // and the stopped event at the end depends on this answer.
    const bool active = was_waiting_call || playback.timers().has(cue_id) || playback.waiting_calls().contains(cue_id);
    engine.outputs().audio().end_video_sound_stream(cue_id);
    engine.stop_audio_playback(cue_id);
    playback.timers().end_run(cue_id);
    playback.forget_markers(cue_id);
    engine.media().visual_loads().forget(cue_id);
    // Looking the cue up costs a scan of the list: only a cue on a program
    // output has anything there to clear.
    if (cue_edit::on_program_output(engine, cue_id)) {
        // Comes before the removal, while the cue can still be looked up in the list.
        engine.clear_program_output_if_source(cue_id, cue::VisualTransitionExitReason::manual_stop);
    }
    if (remove) cue_edit::remove_first_cues_with_ids(engine, {cue_id});
    if (playback.selected_cue_id() == cue_id) playback.deselect();
    if (playback.armed_cue_id() == cue_id) playback.disarm();
    if (active) engine.emit_event(ipc::events::CueStopped{cue_id});
}

}  // namespace tiberlin::core

namespace tiberlin::core::cue_edit {

// Expects the list to be changed already and `before` to predate that change. It tests neither the
// lock nor whether anything differs, so the caller settles both first.
void finish(Engine& engine, std::string_view command, std::string_view label, std::vector<cue::CueId> cue_ids,
            project::ProjectFile before) {
    // No need to mark the rows: every change of the list that can move a
    // row moves its shape stamp, and rebuilding them for a rename would cost
    // the whole show.
    engine.show().mark_dirty();
    ShowEdits::record(engine, command, label, std::move(cue_ids), std::move(before));
    engine.sync_state();
    engine.emit_event(ipc::events::CueListUpdated{});
}

Result<void> change_cue(Engine& engine, const cue::CueId& cue_id, std::string_view command, std::string_view label,
                        const std::function<void(cue::Cue&)>& change) {
    if (engine.show().show_locked()) return fail(kShowLocked);
    const cue::Cue* stored = engine.show().cue_list().find(cue_id);
    if (!stored) return fail("Cue not found");
    project::ProjectFile before = ShowEdits::snapshot(engine);
    // A copy, because the update changes the stored cue and the comparison after it needs the old
    // values.
    const cue::Cue original = *stored;
    engine.show().edit_cue_list().update(cue_id, change, *engine.environment().clock);
    // The cue is looked up again by its id, so `change` must leave the id alone. Giving a cue the
    // name it already has ends here: success, but no dirty flag, journal entry or event.
    if (same_apart_from_update_time(*engine.show().cue_list().find(cue_id), original)) return {};
    finish(engine, command, label, {cue_id}, std::move(before));
    return {};
}

std::size_t position_of(const Engine& engine, const cue::CueId& id) {
    const std::size_t p = engine.show().cue_list().position_of(id);
    // Translates the list's own marker for "not found", so that callers compare with
    // std::string::npos alone.
    return p == cue::CueList::npos ? std::string::npos : p;
}

std::size_t index_after_subtree(const Engine& engine, const cue::CueId& anchor) {
    const std::vector<cue::CueId> subtree = engine.show().cue_list().subtree_ids_in_flat_order(anchor);
    if (subtree.empty()) return engine.show().cue_list().size();
    // With A, its child B, then C in the list, the subtree of A ends with B at position 1, and the
    // result is 2, the place of C.
    const std::size_t last = position_of(engine, subtree.back());
    return last == std::string::npos ? engine.show().cue_list().size() : last + 1;
}

void insert_at(Engine& engine, std::size_t index, std::vector<cue::Cue> cues) {
    engine.show().edit_cue_list().insert(index, std::move(cues));
}

bool on_program_output(const Engine& engine, const cue::CueId& cue_id) {
    return engine.outputs().visual().find_visual(cue_id) != nullptr;
}

void remove_first_cues_with_ids(Engine& engine, const std::vector<cue::CueId>& ids) {
    engine.show().edit_cue_list().remove_first_with_ids(ids);
}

}  // namespace tiberlin::core::cue_edit
