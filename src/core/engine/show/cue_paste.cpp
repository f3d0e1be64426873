// Copying cues: pasting records from the front end's clipboard, and
// duplicating cues of the show with their subtrees. Every copy gets a new id
// and the parent links among the copies are rebuilt; a paste also renews the
// timestamps and re-points references between the pasted cues.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "cue/record.hpp"
#include "cue/records.hpp"
#include "cue/sequence.hpp"
#include "cue/tree_index.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "project/schema/project_file.hpp"
#include "template/instantiate.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::core {

namespace {

using IdMap = templates::CueIdMap;

// Copies of the cues with new ids, their parent links rebuilt through the
// map of this copy; a parent outside the copied cues stays.
std::vector<cue::Cue> copy_subtree(Engine& engine, const std::vector<cue::CueId>& subtree) {
    std::vector<cue::Cue> copies;
    IdMap map;
    for (const cue::CueId& id : subtree) {
        const cue::Cue* source = engine.show().cue_list().find(id);
        if (!source) continue;
        cue::Cue copy = *source;
        copy.id = cue::CueId(engine.environment().ids->new_id());
        map.insert_or_assign(source->id, copy.id);
        copies.push_back(std::move(copy));
    }
    for (cue::Cue& copy : copies) templates::remap_reference(copy.parent_id, map);
    return copies;
}

std::vector<cue::CueId> ids_of(const std::vector<cue::Cue>& cues) {
    std::vector<cue::CueId> out;
    out.reserve(cues.size());
    for (const cue::Cue& c : cues) out.push_back(c.id);
    return out;
}

}  // namespace

struct CueCopyBatch::Work {
    bool paste = true;
    std::string command, label;
    project::ProjectFile before;
    // The copies' ids, drawn from the engine's source in the order the
    // copies are made.
    std::vector<std::string> ids;
    std::size_t ids_taken = 0;

    // A paste: the clipboard, where it goes (after which cue) and when.
    std::vector<cue::Cue> pasted;
    std::optional<cue::CueId> root_parent;
    std::size_t index = 0;
    std::optional<cue::CueId> index_follows;
    std::string now;
    // A duplicate: the roots and the list as it stood.
    std::vector<cue::CueId> roots;
    cue::CueRecords base;
    std::size_t copy_count = 0;

    // Each copy with its position once every copy is in, ascending, and the
    // id of the cue right before it there.
    struct Placed {
        std::size_t at;
        cue::CueRecordPtr record;
        std::optional<cue::CueId> after;
    };
    std::vector<Placed> placed;
    std::vector<cue::CueId> affected;
    std::vector<cue::CueRecordPtr> answer;
    std::size_t next = 0;
    // The list's shape after the last slice: while it stands, the positions
    // hold.
    std::uint64_t shape = 0;

    // Set when the copies needed more ids than were drawn (a new id that
    // the list already knew changed the subtrees): the build is done again
    // under the engine lock with more.
    bool short_of_ids = false;

    cue::CueId take_id() {
        if (ids_taken < ids.size()) return cue::CueId(ids[ids_taken++]);
        short_of_ids = true;
        return cue::CueId(fmt::format("unassigned-{}", ids_taken++));
    }

    void build_paste() {
        IdMap map;
        for (cue::Cue& c : pasted) {
            cue::CueId fresh = take_id();
            map.insert_or_assign(c.id, fresh);
            c.id = std::move(fresh);
            c.created_at = now;
            c.updated_at = now;
        }
        // A parent outside the pasted cues gives way to the paste's own;
        // references between pasted cues follow the copies.
        for (cue::Cue& c : pasted) {
            const auto parent = c.parent_id ? map.find(*c.parent_id) : map.end();
            c.parent_id = parent == map.end() ? root_parent : std::optional(parent->second);
            templates::remap_references(c, map);
        }
        affected = ids_of(pasted);
        placed.reserve(pasted.size());
        std::optional<cue::CueId> after = index_follows;
        for (std::size_t i = 0; i < pasted.size(); ++i) {
            cue::CueRecordPtr record = cue::make_cue_record(std::move(pasted[i]));
            answer.push_back(record);
            std::optional<cue::CueId> id = record->cue().id;
            placed.push_back({index + i, std::move(record), std::move(after)});
            after = std::move(id);
        }
        pasted.clear();
    }

    // Root by root, each copy goes where duplicating that root alone would
    // put it in the list as the roots before it left it: at the root's
    // position plus the size of its subtree.
    void build_duplicate() {
        ids_taken = 0;
        short_of_ids = false;
        affected.clear();
        answer.clear();
        placed.clear();
        std::vector<cue::CueRecordPtr> records = base.flat();
        std::unordered_set<const cue::CueRecord*> originals;
        originals.reserve(records.size());
        for (const cue::CueRecordPtr& record : records) originals.insert(record.get());
        std::vector<cue::CueSequence::Node> root_nodes;
        {
            cue::CueSequence list(records, copy_count);
            std::vector<std::vector<cue::CueSequence::Node>> subtrees = list.subtrees(roots);
            std::size_t generation = list.generation();
            for (std::size_t r = 0; r < roots.size(); ++r) {
                if (list.generation() != generation) {
                    // A copy took an id the list knew: the subtrees are found anew.
                    const std::vector<cue::CueId> rest(roots.begin() + static_cast<std::ptrdiff_t>(r), roots.end());
                    std::vector<std::vector<cue::CueSequence::Node>> found = list.subtrees(rest);
                    std::move(found.begin(), found.end(), subtrees.begin() + static_cast<std::ptrdiff_t>(r));
                    generation = list.generation();
                }
                const std::vector<cue::CueSequence::Node>& subtree = subtrees[r];
                // The cue as many places on from the root as its subtree has cues.
                cue::CueSequence::Node at = list.first_with_id(roots[r].text);
                for (std::size_t step = 0; step < subtree.size() && at != cue::CueSequence::none; ++step)
                    at = list.next(at);

                std::vector<cue::Cue> copies;
                copies.reserve(subtree.size());
                IdMap map;
                for (const cue::CueSequence::Node member : subtree) {
                    const cue::Cue& source = list.cue(list.first_with_id(list.cue(member).id.text));
                    cue::Cue copy = source;
                    copy.id = take_id();
                    map.insert_or_assign(source.id, copy.id);
                    copies.push_back(std::move(copy));
                }
                for (cue::Cue& copy : copies) templates::remap_reference(copy.parent_id, map);
                bool first = true;
                for (cue::Cue& copy : copies) {
                    affected.push_back(copy.id);
                    const cue::CueSequence::Node node = list.insert_before(at, std::move(copy));
                    if (first) root_nodes.push_back(node);
                    first = false;
                }
            }
            for (const cue::CueSequence::Node node : root_nodes) answer.push_back(list.added_record(node));
            list.commit();
        }
        for (std::size_t p = 0; p < records.size(); ++p) {
            if (originals.contains(records[p].get())) continue;
            placed.push_back({p, records[p], p > 0 ? std::optional(records[p - 1]->cue().id) : std::nullopt});
        }
        if (!short_of_ids) base = {};
    }
};

CueCopyBatch::CueCopyBatch() : work_(std::make_unique<Work>()) {}
CueCopyBatch::CueCopyBatch(CueCopyBatch&&) noexcept = default;
CueCopyBatch& CueCopyBatch::operator=(CueCopyBatch&&) noexcept = default;
CueCopyBatch::~CueCopyBatch() = default;

Result<CueCopyBatch> CueCopyBatch::begin_paste(Engine& engine, std::vector<cue::Cue> cues,
                                               const std::optional<cue::CueId>& target_id, cue::MovePosition position) {
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    CueCopyBatch batch;
    Work& work = *batch.work_;
    if (cues.empty()) return batch;

    const cue::Cue* target = target_id ? engine.show().cue_list().find(*target_id) : nullptr;
    if (position == cue::MovePosition::inside) {
        if (!target || target->cue_type != cue::CueType::group) return fail("Only Group cues can contain children");
        work.root_parent = target->id;
    } else if (target) {
        work.root_parent = target->parent_id;
    }
    work.index = engine.show().cue_list().size();
    if (target) {
        work.index = position == cue::MovePosition::before ? cue_edit::position_of(engine, target->id)
                                                           : cue_edit::index_after_subtree(engine, target->id);
    }
    work.index = std::min(work.index, engine.show().cue_list().size());
    if (work.index > 0) work.index_follows = engine.show().cue_list().cues()[work.index - 1].id;

    work.before = ShowEdits::snapshot(engine);
    work.now = util::now_time_text(*engine.environment().clock);
    work.ids.reserve(cues.size());
    for (std::size_t i = 0; i < cues.size(); ++i) work.ids.push_back(engine.environment().ids->new_id());
    work.command = "cue.paste";
    work.label = fmt::format("Paste {} cue{}", cues.size(), cues.size() == 1 ? "" : "s");
    work.pasted = std::move(cues);
    work.shape = engine.show().cue_list().shape_version();
    return batch;
}

Result<CueCopyBatch> CueCopyBatch::begin_duplicate(Engine& engine, const std::vector<cue::CueId>& cue_ids) {
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    CueCopyBatch batch;
    Work& work = *batch.work_;
    work.paste = false;
    work.roots = cue_edit::effective_root_ids(engine, cue_ids);
    if (work.roots.empty()) return batch;
    work.before = ShowEdits::snapshot(engine);
    std::vector<std::string_view> texts;
    for (const cue::CueId& root : work.roots) texts.push_back(root.text);
    for (const auto& subtree : engine.show().cue_list().index().subtrees_positions(texts)) {
        work.copy_count += subtree.size();
    }
    work.ids.reserve(work.copy_count);
    for (std::size_t i = 0; i < work.copy_count; ++i) work.ids.push_back(engine.environment().ids->new_id());
    // Shared, not copied: the build lays the records out off the lock.
    work.base = engine.show().cue_list().cues();
    work.command = "cue.duplicate_many";
    work.label = fmt::format("Duplicate {} cues", work.roots.size());
    work.shape = engine.show().cue_list().shape_version();
    return batch;
}

void CueCopyBatch::build() {
    Work& work = *work_;
    if (work.paste) {
        if (!work.pasted.empty()) work.build_paste();
    } else if (!work.roots.empty()) {
        work.build_duplicate();
    }
}

bool CueCopyBatch::done() const { return work_->next == work_->placed.size(); }

void CueCopyBatch::apply(Engine& engine, std::size_t count) {
    Work& work = *work_;
    while (work.short_of_ids) {
        // Rare: the build is done again here, with more ids drawn in order.
        for (std::size_t i = work.ids.size(); i < work.ids_taken + 1; ++i) {
            work.ids.push_back(engine.environment().ids->new_id());
        }
        work.build_duplicate();
    }
    const std::size_t end = work.next + std::min(count, work.placed.size() - work.next);
    cue::CueList& list = engine.show().edit_cue_list();
    if (list.shape_version() == work.shape) {
        // The copies' places are ascending positions in the list as it will
        // be once they are all in, and so in the list this slice leaves. The
        // list's index follows.
        std::vector<cue::CueRecordPtr> copies;
        copies.reserve(end - work.next);
        std::vector<std::size_t> added;
        added.reserve(end - work.next);
        for (; work.next < end; ++work.next) {
            Work::Placed& copy = work.placed[work.next];
            added.push_back(std::min(copy.at, list.size() + added.size()));
            copies.push_back(std::move(copy.record));
        }
        list.insert_records(added, std::move(copies));
        work.shape = list.shape_version();
        return;
    }
    // The list changed shape since the places were worked out: each copy
    // follows the cue it was to follow, wherever that is now.
    list.change_all([&](std::vector<cue::CueRecordPtr>& records) {
        for (; work.next < end; ++work.next) {
            Work::Placed& copy = work.placed[work.next];
            std::size_t at = copy.after ? records.size() : 0;
            for (std::size_t p = 0; copy.after && p < records.size(); ++p) {
                if (records[p]->cue().id == *copy.after) {
                    at = p + 1;
                    break;
                }
            }
            records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy.record));
        }
    });
    work.shape = list.shape_version();
}

std::vector<cue::CueRecordPtr> CueCopyBatch::finish(Engine& engine) {
    Work& work = *work_;
    if (work.placed.empty()) return std::move(work.answer);
    cue_edit::finish(engine, work.command, work.label, std::move(work.affected), std::move(work.before));
    return std::move(work.answer);
}

Result<std::vector<cue::Cue>> Engine::duplicate_cue_subtree(const cue::CueId& cue_id) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    const std::vector<cue::CueId> subtree = show().cue_list().subtree_ids_in_flat_order(cue_id);
    if (subtree.empty()) return fail("Cue not found");
    project::ProjectFile before = project_snapshot();

    std::vector<cue::Cue> copies = copy_subtree(*this, subtree);
    const std::size_t last = cue_edit::position_of(*this, subtree.back());
    cue_edit::insert_at(*this, last == std::string::npos ? show().cue_list().size() : last + 1, copies);
    cue_edit::finish(*this, "cue.duplicate_subtree", fmt::format("Duplicate '{}'", cue_id.text), ids_of(copies),
                     std::move(before));
    return copies;
}

}  // namespace tiberlin::core
