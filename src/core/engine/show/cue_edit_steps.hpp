#pragma once
// The steps every cue edit shares: the lock test and before-snapshot at the
// start, and at the end the dirty flag, the journal entry, the refresh and
// the cue_list_updated event, in that order, so that the state the event
// announces already counts the entry (its undo flags and history count).

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "core/engine/engine.hpp"

namespace tiberlin::core {

// The engine's steps that the journaled edits of the show reach from
// outside its methods: the edits' helpers, and the batches that the request
// layer runs slice by slice between two holds of the engine lock.
struct ShowEdits {
    // The whole show as a project document: what an edit journals as its
    // before-snapshot, and what a save writes.
    static project::ProjectFile snapshot(const Engine& engine);
    // Journals an edit: `before` was taken before the change, the
    // after-snapshot is taken here. Emits nothing, refreshes nothing.
    static void record(Engine& engine, std::string_view command, std::string_view label,
                       std::vector<cue::CueId> cue_ids, project::ProjectFile before);
    // A cue's readiness from its file and the waveform cache, announced
    // when it changed (not for loading → ready).
    static void update_readiness(Engine& engine, const cue::CueId& cue_id);
    // The same for a cue record found already (by an edit that holds it).
    static void update_readiness(Engine& engine, cue::Cue& cue);
    // The arming, the waits and the GO queue that an edit keeps in step.
    static Playback& playback(Engine& engine);
    // The preloads and media waits of the cues an edit removes.
    static MediaWork& media(Engine& engine);
    // Ends the audition of a previewed cue with its stopped event.
    static void stop_preview_with_event(Engine& engine);
    // Ends one cue's runtime state as its deletion does: sound, timer,
    // markers, media wait, program output; clears the armed and selected
    // cue when they name it, and emits cue_stopped when it was active (it
    // had a timer, or was a Call cue waiting for its target: now, or, with
    // `was_waiting_call`, when its deletion began). The preload of the cue's
    // file is the deletion's to drop: another cue may still play the same
    // file. With `remove` the cue also leaves the list.
    static void end_cue_runtime(Engine& engine, const cue::CueId& cue_id, bool remove, bool was_waiting_call = false);
};

}  // namespace tiberlin::core

namespace tiberlin::core::cue_edit {

inline constexpr const char* kShowLocked = "Show is locked";

// Marks the project dirty, journals the edit, refreshes the state with the
// cue tree rebuilt and emits cue_list_updated.
void finish(Engine& engine, std::string_view command, std::string_view label, std::vector<cue::CueId> cue_ids,
            project::ProjectFile before);

// Changes one cue with `change` (renewing its updated_at); the rest of
// `finish` follows only when the cue changed apart from that.
Result<void> change_cue(Engine& engine, const cue::CueId& cue_id, std::string_view command, std::string_view label,
                        const std::function<void(cue::Cue&)>& change);

// The position of the first cue with the id, or npos.
std::size_t position_of(const Engine& engine, const cue::CueId& id);

// One past the last cue of the anchor's subtree; the end of the list when
// the anchor is not in it.
std::size_t index_after_subtree(const Engine& engine, const cue::CueId& anchor);

// Inserts the cues in order at consecutive positions from `index` (clamped
// to the end of the list).
void insert_at(Engine& engine, std::size_t index, std::vector<cue::Cue> cues);

// Whether a visual of the cue is on one of the program outputs.
bool on_program_output(const Engine& engine, const cue::CueId& cue_id);

// Removes, for each id, the first cue with it that an earlier id of the
// list did not take: what removing them one at a time leaves.
void remove_first_cues_with_ids(Engine& engine, const std::vector<cue::CueId>& ids);

// The selected cues without a selected ancestor, in list order.
std::vector<cue::CueId> effective_root_ids(const Engine& engine, const std::vector<cue::CueId>& cue_ids);

}  // namespace tiberlin::core::cue_edit
