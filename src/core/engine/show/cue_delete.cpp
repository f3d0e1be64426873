// Deleting cues with their subtrees. Unlike the other edits, a deletion also
// ends what the removed cues were doing: their sound, timers, waits,
// markers, media waits and program outputs, the preloads of files no cue
// uses any more, their places in the GO queue, and the project's control
// mappings that would point at nothing.

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/engine/show/cue_edit_steps.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::core {

namespace {

bool names_any(const triggers::TriggerMapping& mapping, const std::unordered_set<cue::CueId>& ids) {
    if (!mapping.target) return false;
    return std::visit(
        [&](const auto& target) {
            using T = std::remove_cvref_t<decltype(target)>;
            if constexpr (std::is_same_v<T, triggers::InternalCueTarget> ||
                          std::is_same_v<T, triggers::ActorSupportTarget>) {
                return ids.contains(target.cue_id);
            } else if constexpr (std::is_same_v<T, triggers::TriggerTarget::FlowAction>) {
                if (const auto* jump = std::get_if<cue::FlowControl::JumpToCue>(&target.action.action)) {
                    return ids.contains(jump->cue_id);
                }
                // A marker jump is matched by its marker id, as the mapping
                // editor stores it.
                if (const auto* jump = std::get_if<cue::FlowControl::JumpToMarker>(&target.action.action)) {
                    return ids.contains(cue::CueId(jump->marker_id));
                }
                return false;
            } else {
                return false;
            }
        },
        mapping.target->family);
}

// The files of the cues about to go whose sound is held ready (opened by
// the backend or on its way there).
std::vector<std::string> preloaded_files_of(const Engine& engine, const std::vector<cue::CueId>& doomed) {
    std::vector<std::string> files;
    const audio::AudioBackend* backend = engine.outputs().audio_backend.get();
    if (!backend && engine.media().pending_preloads.empty()) return files;
    for (const cue::CueId& id : doomed) {
        const cue::Cue* cue = engine.show().cue_list.find(id);
        if (!cue || !cue->file_path || cue->file_path->empty()) continue;
        const std::string& path = *cue->file_path;
        const bool pending = std::ranges::any_of(engine.media().pending_preloads,
                                                 [&](const PendingAudioPreload& p) { return p.path == path; });
        if ((pending || (backend && backend->has_preload(path))) && std::ranges::find(files, path) == files.end())
            files.push_back(path);
    }
    return files;
}

// A preload is dropped with the last cue that uses its file; a cue still
// in the list on the same file keeps it.
void drop_orphaned_preloads(Engine& engine, const std::vector<std::string>& files) {
    for (const std::string& path : files) {
        const bool still_used = std::ranges::any_of(
            engine.show().cue_list.cues(), [&](const cue::Cue& c) { return c.file_path && *c.file_path == path; });
        if (still_used) continue;
        if (engine.outputs().audio_backend) engine.outputs().audio_backend->clear_preload(path);
        // A preload still being opened would land after the cue is gone.
        std::erase_if(engine.media().pending_preloads, [&](const PendingAudioPreload& p) { return p.path == path; });
    }
}

// Steps 3 to 6 of a deletion, over the cues to delete in order.
void delete_cues(Engine& engine, const std::vector<cue::CueId>& doomed) {
    const std::unordered_set<cue::CueId> ids(doomed.begin(), doomed.end());
    const std::vector<std::string> preloaded = preloaded_files_of(engine, doomed);
    if (engine.outputs().preview_cue_id && ids.contains(*engine.outputs().preview_cue_id))
        cue_edit::stop_preview_with_event(engine);
    // The cues leave the list together, except that a visual exit, which
    // reads the list, sees it as deleting one cue at a time leaves it.
    std::vector<cue::CueId> ended;
    for (const cue::CueId& id : doomed) {
        if (cue_edit::on_program_output(engine, id)) {
            cue_edit::remove_first_cues_with_ids(engine, ended);
            ended.clear();
        }
        cue_edit::end_cue_runtime(engine, id, false);
        ended.push_back(id);
    }
    cue_edit::remove_first_cues_with_ids(engine, ended);
    drop_orphaned_preloads(engine, preloaded);
    std::erase_if(engine.playback().waiting_calls,
                  [&](const auto& entry) { return ids.contains(entry.first) || ids.contains(entry.second.target); });
    std::erase_if(engine.show().control_mappings,
                  [&](const triggers::TriggerMapping& mapping) { return names_any(mapping, ids); });
    std::erase_if(engine.playback().go_queue, [&](const GoQueueEntry& entry) { return ids.contains(entry.cue_id); });
}

}  // namespace

Result<void> Engine::cue_delete(const cue::CueId& cue_id) {
    if (show().show_locked) return fail(cue_edit::kShowLocked);
    if (!show().cue_list.find(cue_id)) return fail("Cue not found");
    project::ProjectFile before = project_snapshot();
    std::vector<cue::CueId> doomed = show().cue_list.subtree_ids_in_flat_order(cue_id);
    delete_cues(*this, doomed);
    cue_edit::finish(*this, "cue.delete", fmt::format("Delete '{}'", cue_id.text), std::move(doomed),
                     std::move(before));
    return {};
}

Result<void> Engine::delete_many_cues(const std::vector<cue::CueId>& cue_ids) {
    if (show().show_locked) return fail(cue_edit::kShowLocked);
    project::ProjectFile before = project_snapshot();
    std::vector<cue::CueId> doomed = show().cue_list.union_of_subtree_ids(cue_ids);
    delete_cues(*this, doomed);
    // Journaled even when nothing matched: the request was an edit.
    cue_edit::finish(*this, "cue.delete_many", fmt::format("Delete {} cues", cue_ids.size()), std::move(doomed),
                     std::move(before));
    return {};
}

}  // namespace tiberlin::core
