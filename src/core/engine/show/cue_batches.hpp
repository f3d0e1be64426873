#pragma once
// Batch edits in steps. A batch is checked whole and its before-snapshot
// taken first (a refusal changes nothing); then it is applied a slice at a
// time, each slice leaving a list that is whole in itself, so that whoever
// holds the engine lock between two slices (the tick: timers, fades, waits)
// finds a show it can run; at the end it is journaled and announced once,
// as one edit. The engine's own operations (Engine::cue_create_many,
// Engine::delete_many_cues) run a batch in one go; the request layer runs
// large ones with the lock let go between slices.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/engine/show/cue_edits.hpp"
#include "cue/record.hpp"
#include "project/schema/project_file.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

class Engine;

// The items of a batch that one slice applies: a slice holds the engine
// lock for a millisecond or two.
inline constexpr std::size_t kBatchSliceItems = 250;

// cue.create_many.
class CueCreateBatch {
public:
    // An empty list is a batch with nothing to do that records nothing;
    // any other is refused while the show is locked.
    static Result<CueCreateBatch> begin(Engine& engine, std::vector<CueCreateItem> items);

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
    struct Placement;
    CueCreateBatch() = default;

    std::vector<CueCreateItem> items_;
    std::size_t next_ = 0;
    bool was_empty_ = false;
    project::ProjectFile before_;
    std::vector<cue::CueRecordPtr> created_;
    std::vector<cue::CueId> ids_;
    std::unique_ptr<Placement> placement_;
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

}  // namespace tiberlin::core
