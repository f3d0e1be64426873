// Deleting cues with their subtrees. Unlike the other edits, a deletion also
// ends what the removed cues were doing: their sound, timers, waits,
// markers, media waits and program outputs, the preloads of files no cue
// uses any more, their places in the GO queue, and the project's control
// mappings that would point at nothing.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "audio/backend.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/flow_control.hpp"
#include "project/schema/project_file.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "util/result.hpp"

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
std::vector<std::string> preloaded_files_of(const ShowDocument& show, const AudioOutputs& audio, const MediaWork& media,
                                            const std::vector<cue::CueId>& doomed) {
    std::vector<std::string> files;
    const audio::AudioBackend* backend = audio.backend();
    if (!backend && !media.has_preloads_in_flight()) return files;
    for (const cue::CueId& id : doomed) {
        const cue::Cue* cue = show.cue_list().find(id);
        if (!cue || !cue->file_path || cue->file_path->empty()) continue;
        const std::string& path = *cue->file_path;
        const bool pending = media.preload_in_flight(path);
        if ((pending || (backend && backend->has_preload(path))) && std::ranges::find(files, path) == files.end())
            files.push_back(path);
    }
    return files;
}

// A preload is dropped with the last cue that uses its file, not with every
// deleted cue that had one: a cue still in the list on the same file keeps it,
// or that cue's GO would open its file cold.
void drop_orphaned_preloads(const ShowDocument& show, AudioOutputs& audio, MediaWork& media,
                            const std::vector<std::string>& files) {
    for (const std::string& path : files) {
        const bool still_used = std::ranges::any_of(
            show.cue_list().cues(), [&](const cue::Cue& c) { return c.file_path && *c.file_path == path; });
        if (still_used) continue;
        if (audio::AudioBackend* backend = audio.backend()) backend->clear_preload(path);
        // A preload still being opened would land after the cue is gone.
        media.drop_preloads_of(path);
    }
}

}  // namespace

// What a deletion does before its first cue goes: the preview of a doomed
// cue ends, and the Call waits, control mappings and GO queue entries that
// name a doomed cue go, so that nothing run between two slices acts on a
// cue that is on its way out.
CueDeleteBatch::CueDeleteBatch(Engine& engine, std::vector<cue::CueId> doomed, std::string label, const char* command)
    : label_(std::move(label)), command_(command), doomed_(std::move(doomed)) {
    const std::unordered_set<cue::CueId> ids(doomed_.begin(), doomed_.end());
    Playback& playback = ShowEdits::playback(engine);
    preloaded_ = preloaded_files_of(engine.show(), engine.outputs().audio(), ShowEdits::media(engine), doomed_);
    if (const auto& previewed = engine.outputs().audio().preview().cue_id(); previewed && ids.contains(*previewed))
        ShowEdits::stop_preview_with_event(engine);
    for (const cue::CueId& id : doomed_) {
        if (playback.waiting_calls().contains(id)) waiting_calls_.insert(id);
    }
    playback.end_waiting_calls_if(
        [&](const auto& entry) { return ids.contains(entry.first) || ids.contains(entry.second.target); });
    engine.show().remove_control_mappings_if(
        [&](const triggers::TriggerMapping& mapping) { return names_any(mapping, ids); });
    playback.unqueue_go_if([&](const GoQueueEntry& entry) { return ids.contains(entry.cue_id); });
}

Result<CueDeleteBatch> CueDeleteBatch::begin_many(Engine& engine, const std::vector<cue::CueId>& ids) {
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    project::ProjectFile before = ShowEdits::snapshot(engine);
    CueDeleteBatch batch(engine, engine.show().cue_list().union_of_subtree_ids(ids),
                         fmt::format("Delete {} cues", ids.size()), "cue.delete_many");
    batch.before_ = std::move(before);
    return batch;
}

Result<CueDeleteBatch> CueDeleteBatch::begin_one(Engine& engine, const cue::CueId& id) {
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    if (!engine.show().cue_list().find(id)) return fail("Cue not found");
    project::ProjectFile before = ShowEdits::snapshot(engine);
    CueDeleteBatch batch(engine, engine.show().cue_list().subtree_ids_in_flat_order(id),
                         fmt::format("Delete '{}'", id.text), "cue.delete");
    batch.before_ = std::move(before);
    return batch;
}

// The cues of a slice leave the list together, except that a visual exit,
// which reads the list, sees it as deleting one cue at a time leaves it.
void CueDeleteBatch::apply(Engine& engine, std::size_t count) {
    const std::size_t end = next_ + std::min(count, doomed_.size() - next_);
    std::vector<cue::CueId> ended;
    for (; next_ < end; ++next_) {
        const cue::CueId& id = doomed_[next_];
        if (cue_edit::on_program_output(engine, id)) {
            cue_edit::remove_first_cues_with_ids(engine, ended);
            ended.clear();
        }
        ShowEdits::end_cue_runtime(engine, id, false, waiting_calls_.contains(id));
        ended.push_back(id);
    }
    cue_edit::remove_first_cues_with_ids(engine, ended);
}

void CueDeleteBatch::finish(Engine& engine) {
    drop_orphaned_preloads(engine.show(), engine.outputs().audio(), ShowEdits::media(engine), preloaded_);
    // Journaled even when nothing matched: the request was an edit.
    cue_edit::finish(engine, command_, label_, std::move(doomed_), std::move(before_));
}

Result<void> Engine::cue_delete(const cue::CueId& cue_id) {
    Result<CueDeleteBatch> batch = CueDeleteBatch::begin_one(*this, cue_id);
    if (!batch) return fail(std::move(batch.error()));
    batch->apply(*this, static_cast<std::size_t>(-1));
    batch->finish(*this);
    return {};
}

}  // namespace tiberlin::core
