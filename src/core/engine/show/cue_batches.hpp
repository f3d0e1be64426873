#pragma once
// Batch edits in steps. A batch is checked whole and its before-snapshot
// taken first (a refusal changes nothing); then it is applied a slice at a
// time, each slice leaving a list that is whole in itself, so that whoever
// holds the engine lock between two slices (the tick: timers, fades, waits)
// finds a show it can run; at the end it is journaled and announced once,
// as one edit. The engine's own operations (Engine::cue_create_many,
// Engine::cue_delete) run a batch in one go; the request layer runs large
// ones with the lock let go between slices.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/media_relink.hpp"
#include "cue/list.hpp"
#include "cue/record.hpp"
#include "project/schema/project_file.hpp"
#include "util/result.hpp"

namespace tiberlin::util {
class BulkArena;
}

namespace tiberlin::core {

class Engine;

// The items of a batch that one slice applies: a slice holds the engine
// lock for a millisecond or two.
inline constexpr std::size_t kBatchSliceItems = 250;
// From this many items on, cue.create_many makes its records and their texts
// in an arena (util/bulk_arena.hpp): they fill large pages.
inline constexpr std::size_t kBatchArenaItems = 1000;

// cue.create_many.
class CueCreateBatch {
public:
    // An empty list is a batch with nothing to do that records nothing;
    // any other is refused while the show is locked. The records are made
    // in `arena` when one is given.
    static Result<CueCreateBatch> begin(Engine& engine, std::vector<CueCreateItem> items,
                                        std::shared_ptr<util::BulkArena> arena = nullptr);

    CueCreateBatch(CueCreateBatch&&) noexcept;
    CueCreateBatch& operator=(CueCreateBatch&&) noexcept;
    ~CueCreateBatch();

    bool done() const { return next_ == items_.size(); }
    // Creates up to `count` further items in order and puts them in the list.
    void apply(Engine& engine, std::size_t count);
    // Once done: the journal entry, the state and cue_list_updated; the
    // created cues as the list holds them, in item order.
    std::vector<cue::CueRecordPtr> finish(Engine& engine);

private:
    CueCreateBatch() = default;
    // A batch of one item: placed through the list's own index.
    void apply_alone(Engine& engine);
    // The records made for the next items, none of which names a place: put
    // in as one run when that is where they go, else false with nothing
    // changed.
    bool apply_as_run(Engine& engine, const std::vector<std::shared_ptr<cue::CueRecord>>& made);
    // The next `count` items placed one by one, wherever each says; their
    // cues are taken from `made` when given, else made here.
    void apply_placed(Engine& engine, std::size_t count, std::vector<std::shared_ptr<cue::CueRecord>> made);

    std::vector<CueCreateItem> items_;
    std::size_t next_ = 0;
    bool was_empty_ = false;
    project::ProjectFile before_;
    std::vector<cue::CueRecordPtr> created_;
    std::vector<cue::CueId> ids_;
    std::shared_ptr<util::BulkArena> arena_;
};

// cue.delete_many, and cue.delete.
class CueDeleteBatch {
public:
    // The given cues with their subtrees; refused while the show is locked.
    static Result<CueDeleteBatch> begin_many(Engine& engine, const std::vector<cue::CueId>& ids);
    // One cue with its subtree; also refused when no cue has the id.
    static Result<CueDeleteBatch> begin_one(Engine& engine, const cue::CueId& id);

    bool done() const { return next_ == doomed_.size(); }
    // Ends and removes up to `count` further cues, in deletion order.
    void apply(Engine& engine, std::size_t count);
    // Once done: drops the preloads no cue uses any more, journals and
    // announces the edit.
    void finish(Engine& engine);

private:
    CueDeleteBatch(Engine& engine, std::vector<cue::CueId> doomed, std::string label, const char* command);

    std::string label_;
    const char* command_;
    std::vector<cue::CueId> doomed_;
    std::size_t next_ = 0;
    // Call cues among them that were waiting for their targets: their end
    // is reported as a stop.
    std::unordered_set<cue::CueId> waiting_calls_;
    std::vector<std::string> preloaded_;
    project::ProjectFile before_;
};

// New records put into the list at their places, a slice at a time:
// cue.paste and cue.duplicate_many. `begin` checks the edit and takes, under
// the engine lock, what the copies need of the show (their new ids, the
// records they copy); `build` makes the copies and works out their places
// and needs no lock; `apply` then inserts the next ones.
class CueCopyBatch {
public:
    // The cues from the clipboard, placed at the target as one block.
    static Result<CueCopyBatch> begin_paste(Engine& engine, std::vector<cue::Cue> cues,
                                            const std::optional<cue::CueId>& target_id, cue::MovePosition position);
    // Each root with its subtree, copied after the subtree.
    static Result<CueCopyBatch> begin_duplicate(Engine& engine, const std::vector<cue::CueId>& cue_ids);

    CueCopyBatch(CueCopyBatch&&) noexcept;
    CueCopyBatch& operator=(CueCopyBatch&&) noexcept;
    ~CueCopyBatch();

    // Without the engine lock: the records and their places.
    void build();
    bool done() const;
    // Puts up to `count` further copies in the list, in list order.
    void apply(Engine& engine, std::size_t count);
    // Once done: the journal entry, the state and cue_list_updated; what the
    // edit answers with (the pasted cues, or the copies of the roots).
    std::vector<cue::CueRecordPtr> finish(Engine& engine);

private:
    struct Work;
    CueCopyBatch();

    std::unique_ptr<Work> work_;
};

// Media path changes, checked whole first, then applied a slice at a time
// and journaled once; the ids of the cues changed, one per change.
class MediaRelinkBatch {
public:
    static Result<MediaRelinkBatch> begin(Engine& engine, std::vector<MediaRelinkUpdate> updates,
                                          std::string_view command, std::string_view label);

    bool done() const { return next_ == updates_.size(); }
    void apply(Engine& engine, std::size_t count);
    // No change at all: no entry, no refresh, no event.
    std::vector<cue::CueId> finish(Engine& engine);

private:
    MediaRelinkBatch() = default;

    std::vector<MediaRelinkUpdate> updates_;
    std::size_t next_ = 0;
    std::string command_, label_;
    project::ProjectFile before_;
    std::vector<cue::CueId> affected_;
};

}  // namespace tiberlin::core
