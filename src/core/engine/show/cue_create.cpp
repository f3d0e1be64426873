// Adding cues: one at a time and several in one undoable step. Unknown
// parents and positions are never errors: the cue goes to the end of the
// list, or is made without a parent.

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/cue_media_duration.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/records.hpp"
#include "cue/sequence.hpp"
#include "cue/tree_index.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "project/schema/project_file.hpp"
#include "util/bulk_arena.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

namespace {

cue::Cue new_cue(Engine& engine, const CueCreateItem& item) {
    cue::Cue c = cue::Cue::make(item.name, item.cue_type, *engine.environment().clock, *engine.environment().ids);
    if (c.cue_type == cue::CueType::osc) {
        // A new OSC cue has no destination until the user gives one.
        c.osc_host.clear();
        c.osc_port = 0;
    }
    if (item.group_mode) c.group_mode = *item.group_mode;
    return c;
}

cue::Cue build_cue(Engine& engine, const CueCreateItem& item) {
    cue::Cue c = new_cue(engine, item);
    if (item.parent_id && engine.show().cue_list().validate_parent_assignment(c.id, item.parent_id)) {
        c.parent_id = item.parent_id;
    }
    return c;
}

std::size_t insertion_index(const Engine& engine, const std::optional<cue::CueId>& before,
                            const std::optional<cue::CueId>& after) {
    const std::size_t end = engine.show().cue_list().size();
    if (before) {
        const std::size_t p = cue_edit::position_of(engine, *before);
        return p == std::string::npos ? end : p;
    }
    if (after) return cue_edit::index_after_subtree(engine, *after);
    return end;
}

// The first cue of a list that was empty is armed, unless a cue is armed
// already.
void arm_first_cue(Engine& engine, const cue::CueId& id) {
    Playback& playback = ShowEdits::playback(engine);
    if (playback.armed_cue_id()) return;
    playback.arm(id);
    engine.emit_event(ipc::events::CueArmed{id});
}

// The item's media path, when it has one, written into the new cue, which
// then takes the file's duration and readiness.
void write_media_path(Engine& engine, cue::Cue& stored, const CueCreateItem& item) {
    if (!item.media_field || !item.media_path) return;
    const std::string& path = *item.media_path;
    switch (*item.media_field) {
        case MediaPathField::file_path:
            stored.file_path = path;
            break;
        case MediaPathField::video_path:
            stored.video_path = path;
            break;
        case MediaPathField::image_path:
            stored.image_path = path;
            break;
    }
    stored.updated_at = util::now_time_text(*engine.environment().clock);
    // A file that cannot be probed keeps the duration the cue had.
    const bool timed = stored.cue_type == cue::CueType::audio || stored.cue_type == cue::CueType::video;
    if (timed) {
        const std::optional<std::uint64_t> length =
            item.media_probed ? item.media_length_ms : cue_edit::media_length_ms(path);
        if (cue_edit::take_media_duration(stored, length)) {
            stored.updated_at = util::now_time_text(*engine.environment().clock);
        }
    }
    ShowEdits::update_readiness(engine, stored);
}

}  // namespace

cue::Cue Engine::cue_create_advanced_with_group_mode(const CueCreateItem& item) {
    project::ProjectFile before = project_snapshot();
    const bool was_empty = show().cue_list().empty();
    cue::Cue c = build_cue(*this, item);
    cue_edit::insert_at(*this, insertion_index(*this, item.insert_before_id, item.insert_after_id), {c});
    if (was_empty) arm_first_cue(*this, c.id);
    cue_edit::finish(*this, "cue.create", fmt::format("Create '{}'", c.name), {}, std::move(before));
    return c;
}

CueCreateBatch::CueCreateBatch(CueCreateBatch&&) noexcept = default;
CueCreateBatch& CueCreateBatch::operator=(CueCreateBatch&&) noexcept = default;
CueCreateBatch::~CueCreateBatch() = default;

Result<CueCreateBatch> CueCreateBatch::begin(Engine& engine, std::vector<CueCreateItem> items,
                                             std::shared_ptr<util::BulkArena> arena) {
    CueCreateBatch batch;
    if (items.empty()) return batch;
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    batch.before_ = ShowEdits::snapshot(engine);
    batch.was_empty_ = engine.show().cue_list().empty();
    batch.created_.reserve(items.size());
    batch.ids_.reserve(items.size());
    batch.items_ = std::move(items);
    batch.arena_ = std::move(arena);
    return batch;
}

// Each item is placed as if it were created on its own into the list as the
// items before it left it; the sequence answers where without a scan.
void CueCreateBatch::apply(Engine& engine, std::size_t count) {
    if (items_.size() == 1) {
        if (count > 0 && !done()) apply_alone(engine);
        return;
    }
    const std::size_t end = next_ + std::min(count, items_.size() - next_);
    const auto placed_item = [](const CueCreateItem& item) { return item.insert_before_id || item.insert_after_id; };
    if (std::any_of(items_.begin() + static_cast<std::ptrdiff_t>(next_),
                    items_.begin() + static_cast<std::ptrdiff_t>(end), placed_item)) {
        apply_placed(engine, end - next_, {});
        return;
    }
    // Made as the records the list will hold, should they go in as a run.
    std::vector<std::shared_ptr<cue::CueRecord>> made;
    made.reserve(end - next_);
    for (std::size_t i = next_; i < end; ++i) {
        cue::Cue c = new_cue(engine, items_[i]);
        made.push_back(arena_ ? cue::make_cue_record_in(arena_, std::move(c))
                              : std::make_shared<cue::CueRecord>(std::move(c)));
    }
    if (apply_as_run(engine, made)) return;
    apply_placed(engine, end - next_, std::move(made));
}

// The common slice: no item names a place, so each follows the one before
// and the slice goes in as one run. That holds while the new ids are new to
// the list and no parent link names one: then no new cue gains a subtree,
// and nothing needs a sequence over the whole list.
bool CueCreateBatch::apply_as_run(Engine& engine, const std::vector<std::shared_ptr<cue::CueRecord>>& made) {
    const cue::TreeIndex& index = engine.show().cue_list().index();
    std::unordered_set<std::string_view> fresh;
    fresh.reserve(made.size());
    for (std::size_t k = 0; k < made.size(); ++k) {
        const std::string& id = made[k]->cue().id.text;
        if (index.find(id) != cue::TreeIndex::npos || !index.children_of(id).empty()) return false;
        if (!fresh.insert(id).second) return false;
    }
    for (std::size_t k = 0; k < made.size(); ++k) {
        const CueCreateItem& item = items_[next_ + k];
        if (item.parent_id && fresh.contains(item.parent_id->text)) return false;
    }
    // Behind the first cue with the id of the last cue of the previous new
    // cue's subtree, or at the end of the list for the batch's first.
    std::size_t at = engine.show().cue_list().size();
    if (!ids_.empty()) {
        const std::vector<std::size_t> subtree = index.subtree_positions(ids_.back().text);
        if (subtree.empty()) return false;
        at = index.first_of(subtree.back()) + 1;
    }

    std::vector<cue::CueRecordPtr> records;
    records.reserve(made.size());
    std::vector<std::size_t> added;
    added.reserve(made.size());
    for (std::size_t k = 0; k < made.size(); ++k, ++next_) {
        const CueCreateItem& item = items_[next_];
        cue::Cue& c = made[k]->unpublished_cue();
        // A new id is no cue's ancestor: the parent rule always holds.
        if (item.parent_id && *item.parent_id != c.id) c.parent_id = item.parent_id;
        if (was_empty_ && ids_.empty()) arm_first_cue(engine, c.id);
        write_media_path(engine, c, item);
        ids_.push_back(c.id);
        records.push_back(made[k]);
        // The record the list holds: the reply shares it, no cue is copied.
        created_.push_back(records.back());
        added.push_back(at + k);
    }
    cue::CueList& cues = engine.show().edit_cue_list();
    cue::CueRecords placed = cues.cues();
    placed.insert(at, std::move(records));
    cues.insert_records(std::move(placed), added);
    return true;
}

void CueCreateBatch::apply_placed(Engine& engine, std::size_t count,
                                  std::vector<std::shared_ptr<cue::CueRecord>> made) {
    cue::CueList& cues = engine.show().edit_cue_list();
    // Each slice places its items among the list as it stands (whatever
    // changed it between two slices), asking the list's own index: a slice
    // costs its items, not an index of the whole list.
    const std::size_t end = next_ + count;
    std::vector<cue::CueRecordPtr> base = cues.cues().flat();
    std::optional<cue::CueSequence> sequence;
    sequence.emplace(base, end - next_, cues.index());
    cue::CueSequence& list = *sequence;
    for (std::size_t k = 0; next_ < end; ++next_, ++k) {
        const CueCreateItem& item = items_[next_];
        cue::Cue c = made.empty() ? new_cue(engine, item) : std::move(made[k]->unpublished_cue());
        // The parent rule of CueList::validate_parent_assignment.
        if (item.parent_id && *item.parent_id != c.id && !list.is_descendant_of(item.parent_id->text, c.id.text)) {
            c.parent_id = item.parent_id;
        }
        // Without a position of its own, an item follows the one before it.
        std::optional<cue::CueId> after = item.insert_after_id;
        if (!after && !ids_.empty()) after = ids_.back();
        cue::CueSequence::Node placed;
        if (item.insert_before_id) {
            placed = list.insert_before(list.first_with_id(item.insert_before_id->text), std::move(c));
        } else if (const auto last = after ? list.last_of_subtree(after->text) : cue::CueSequence::none;
                   last != cue::CueSequence::none) {
            // Behind the first cue with the id of the subtree's last cue.
            placed = list.insert_after(list.first_with_id(list.cue(last).id.text), std::move(c));
        } else {
            placed = list.insert_before(cue::CueSequence::none, std::move(c));
        }
        cue::Cue& stored = list.added_cue(placed);
        if (was_empty_ && ids_.empty()) arm_first_cue(engine, stored.id);
        write_media_path(engine, stored, item);
        ids_.push_back(stored.id);
        // The record the list holds: the reply shares it, no cue is copied.
        created_.push_back(list.added_record(placed));
    }
    const std::vector<cue::CueRecordPtr> in_order = list.records_in_order();
    const std::vector<std::size_t> added = list.added_positions();
    // The list's own records with the new ones put in, run by run: the
    // chunks no new record falls in stay shared, and what reads the list
    // next (the index, the rows, the state) passes over them.
    cue::CueRecords placed = cues.cues();
    for (std::size_t first = 0; first < added.size();) {
        std::size_t last = first;
        while (last + 1 < added.size() && added[last + 1] == added[last] + 1) ++last;
        const auto from = in_order.begin() + static_cast<std::ptrdiff_t>(added[first]);
        placed.insert(added[first], {from, from + static_cast<std::ptrdiff_t>(last - first + 1)});
        first = last + 1;
    }
    // The sequence reads the index, which follows the insertion next.
    sequence.reset();
    cues.insert_records(std::move(placed), added);
}

// What apply does for the first item, with the list's index answering in
// place of a sequence (which would index the whole list for one cue).
void CueCreateBatch::apply_alone(Engine& engine) {
    cue::CueList& cues = engine.show().edit_cue_list();
    const CueCreateItem& item = items_[next_];
    cue::Cue c = build_cue(engine, item);
    const std::size_t at = std::min(insertion_index(engine, item.insert_before_id, item.insert_after_id), cues.size());
    if (was_empty_) arm_first_cue(engine, c.id);
    write_media_path(engine, c, item);
    ids_.push_back(c.id);
    cues.insert(at, {std::move(c)});
    // The record the list holds: the reply shares it, no cue is copied.
    created_.push_back(cues.cues().record(at));
    ++next_;
}

std::vector<cue::CueRecordPtr> CueCreateBatch::finish(Engine& engine) {
    if (items_.empty()) return {};
    const std::string label = created_.size() == 1 ? fmt::format("Create '{}'", created_.front()->cue().name)
                                                   : fmt::format("Create {} cues", created_.size());
    cue_edit::finish(engine, "cue.create", label, std::move(ids_), std::move(before_));
    return std::move(created_);
}

Result<std::vector<cue::CueRecordPtr>> Engine::cue_create_many(const std::vector<CueCreateItem>& items) {
    Result<CueCreateBatch> batch = CueCreateBatch::begin(*this, items);
    if (!batch) return fail(std::move(batch.error()));
    while (!batch->done()) batch->apply(*this, items.size());
    return batch->finish(*this);
}

Result<cue::Cue> Engine::cue_create_with_media(const CueCreateItem& item) {
    auto created = cue_create_many({item});
    if (!created) return fail(std::move(created.error()));
    return created->front()->cue();
}

}  // namespace tiberlin::core
