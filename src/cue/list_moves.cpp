#include <algorithm>
#include <unordered_set>

#include "cue/list.hpp"
#include "cue/tree_index.hpp"

namespace tiberlin::cue {

namespace {

bool is_group(const Cue& c) { return c.cue_type == CueType::group; }

// Takes the cues at the given ascending positions out of the list, in order.
// The others close up in place: the list keeps its storage for the block's
// return.
std::vector<CueRecordPtr> take_block(std::vector<CueRecordPtr>& cues, const std::vector<std::size_t>& positions) {
    std::vector<CueRecordPtr> block;
    block.reserve(positions.size());
    std::size_t kept = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (next < positions.size() && positions[next] == i) {
            block.push_back(std::move(cues[i]));
            ++next;
            continue;
        }
        if (kept != i) cues[kept] = std::move(cues[i]);
        ++kept;
    }
    cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(kept), cues.end());
    return block;
}

// Where a block goes relative to the target, and the parent its roots get,
// computed on the list without the block.
std::pair<std::size_t, std::optional<CueId>> placement(const TreeIndex& index, const CueId& target,
                                                       MovePosition position) {
    const CueRecords& rest = index.cues();
    const std::size_t t = index.find(target.text);
    if (position == MovePosition::before) return {t, rest[t].parent_id};
    const auto subtree = index.subtree_positions(target.text);
    // One past the first cue that holds the last id of the target's subtree.
    const std::size_t last = index.first_of(subtree.back());
    const std::size_t at = last + 1;
    if (position == MovePosition::after) return {at, rest[t].parent_id};
    return {at, target};
}

// The selection's roots (ids not below another selected id), present in the
// list, ordered by position; and the block: the union of their subtrees as
// ascending first positions.
struct Selection {
    std::vector<CueId> roots;
    std::vector<std::size_t> block;
};

Selection select(const TreeIndex& index, const std::vector<CueId>& ids) {
    const CueRecords& cues = index.cues();
    std::unordered_set<std::string_view> named;
    for (const auto& id : ids) named.insert(id.text);
    std::vector<std::pair<std::size_t, CueId>> present;
    for (const auto& id : ids) {
        const std::size_t p = index.find(id.text);
        if (p == TreeIndex::npos) continue;
        bool below = false;
        index.for_each_ancestor_id(p, [&](std::string_view ancestor) { below = below || named.contains(ancestor); });
        if (!below) present.emplace_back(p, id);
    }
    std::stable_sort(present.begin(), present.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Selection s;
    std::unordered_set<std::string_view> roots;
    for (const auto& [p, id] : present) {
        s.roots.push_back(id);
        roots.insert(id.text);
    }
    // The first cue of every id in the roots' subtrees: a cue belongs to the
    // subtree of its own id and of every id on the walk up from it.
    for (std::size_t f = 0; f < cues.size(); ++f) {
        if (index.first_of(f) != f) continue;
        bool inside = roots.contains(cues[f].id.text);
        index.for_each_ancestor_id(f, [&](std::string_view ancestor) { inside = inside || roots.contains(ancestor); });
        if (inside) s.block.push_back(f);
    }
    return s;
}

// A new record with the parent in place of `record`.
void reparent(CueRecordPtr& record, const std::optional<CueId>& parent) {
    Cue c = record->cue();
    c.parent_id = parent;
    record = make_cue_record(std::move(c));
}

void reparent_roots(std::vector<CueRecordPtr>& block, const std::vector<CueId>& roots,
                    const std::optional<CueId>& parent) {
    std::unordered_set<std::string_view> root_ids;
    for (const auto& root : roots) root_ids.insert(root.text);
    for (auto& r : block) {
        if (root_ids.contains(r->cue().id.text)) reparent(r, parent);
    }
}

void insert_block(std::vector<CueRecordPtr>& cues, std::vector<CueRecordPtr>& block, std::size_t at) {
    cues.insert(cues.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(block.begin()),
                std::make_move_iterator(block.end()));
}

}  // namespace

Result<void> CueList::move_cue_structural(const CueId& id, const CueId& target, MovePosition position) {
    // The index follows the block out and back in where it can.
    const auto follow_shape = [this](auto&& follow) {
        std::unique_ptr<TreeIndex> kept = std::move(index_);
        changed_shape();
        if (kept && follow(*kept)) index_ = std::move(kept);
    };
    if (id == target) return fail("Cannot move a cue relative to itself");
    const TreeIndex& index = this->index();
    const CueRecords& cues = records_;
    const std::size_t t = index.find(target.text);
    if (t != TreeIndex::npos && index.is_descendant_of(t, id.text)) {
        return fail("Cannot move a cue relative to a target inside its subtree");
    }
    const std::size_t c = index.find(id.text);
    if (c == TreeIndex::npos) return fail("Cue not found: " + debug_form(id));
    if (t == TreeIndex::npos) return fail("Target cue not found: " + debug_form(target));

    const auto moved = index.subtree_positions(id.text);
    const std::size_t target_size = index.subtree_positions(target.text).size();
    if (position == MovePosition::after && c == t + target_size) return {};
    if (position == MovePosition::inside && cues[c].parent_id == target && c + moved.size() == t + target_size) {
        return {};
    }
    if (position == MovePosition::inside && !is_group(cues[t])) return fail("Only Group cues can contain children");

    // Every cue whose id is in the subtree moves, repeats of those ids included.
    std::unordered_set<std::string_view> ids;
    for (const std::size_t p : moved) ids.insert(cues[p].id.text);
    // A repeated id can put the target itself into the block; refuse before
    // anything changes rather than lose the place to insert.
    if (ids.contains(target.text)) return fail("Cannot move a cue relative to a target inside its subtree");
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (ids.contains(cues[i].id.text)) positions.push_back(i);
    }
    std::vector<CueRecordPtr> rest = records_.flat();
    std::vector<CueRecordPtr> block = take_block(rest, positions);
    records_ = CueRecords(rest);
    follow_shape([&](TreeIndex& kept) { return kept.erase(records_, positions); });
    auto [at, parent] = placement(this->index(), target, position);
    for (auto& r : block) {
        if (r->cue().id == id) {
            reparent(r, parent);
            break;
        }
    }
    insert_block(rest, block, at);
    records_ = CueRecords(rest);
    follow_shape([&](TreeIndex& kept) { return kept.insert(records_, at, block.size()); });
    return {};
}

Result<void> CueList::move_many_to_target(const std::vector<CueId>& ids, const CueId& target, MovePosition position) {
    // The index follows the block out and back in where it can.
    const auto follow_shape = [this](auto&& follow) {
        std::unique_ptr<TreeIndex> kept = std::move(index_);
        changed_shape();
        if (kept && follow(*kept)) index_ = std::move(kept);
    };
    if (ids.empty()) return {};
    for (const auto& id : ids) {
        if (id == target) return fail("Cannot move a cue relative to itself");
    }
    {
        const TreeIndex& index = this->index();
        const std::size_t t = index.find(target.text);
        if (t != TreeIndex::npos) {
            std::unordered_set<std::string_view> moved;
            for (const auto& id : ids) moved.insert(id.text);
            bool inside = false;
            index.for_each_ancestor_id(t, [&](std::string_view ancestor) { inside = inside || moved.contains(ancestor); });
            if (inside) return fail("Cannot move a cue relative to a target inside its subtree");
        }
    }
    Selection s = select(index(), ids);
    if (s.roots.empty()) return {};
    const Cue* target_cue = find(target);
    if (!target_cue) return fail("Target cue not found: " + debug_form(target));
    if (position == MovePosition::inside && !is_group(*target_cue)) {
        return fail("Only Group cues can contain children");
    }
    std::vector<CueRecordPtr> rest = records_.flat();
    std::vector<CueRecordPtr> block = take_block(rest, s.block);
    records_ = CueRecords(rest);
    follow_shape([&](TreeIndex& kept) { return kept.erase(records_, s.block); });
    auto [at, parent] = placement(this->index(), target, position);
    reparent_roots(block, s.roots, parent);
    insert_block(rest, block, at);
    records_ = CueRecords(rest);
    follow_shape([&](TreeIndex& kept) { return kept.insert(records_, at, block.size()); });
    return {};
}

Result<void> CueList::move_many(const std::vector<CueId>& ids, std::string_view direction) {
    // The index follows the block out and back in where it can.
    const auto follow_shape = [this](auto&& follow) {
        std::unique_ptr<TreeIndex> kept = std::move(index_);
        changed_shape();
        if (kept && follow(*kept)) index_ = std::move(kept);
    };
    if (ids.empty()) return {};
    const bool up = direction == "up";
    if (!up && direction != "down") return fail("Invalid direction");
    Selection s = select(index(), ids);
    if (s.block.empty()) return {};
    const std::size_t first = s.block.front();
    const std::size_t last = s.block.back();
    const std::size_t k = s.block.size();
    if ((up && first == 0) || (!up && last == records_.size() - 1)) return {};

    std::vector<CueRecordPtr> rest = records_.flat();
    std::vector<CueRecordPtr> block = take_block(rest, s.block);
    records_ = CueRecords(rest);
    follow_shape([&](TreeIndex& kept) { return kept.erase(records_, s.block); });
    const CueRecords& cues = records_;
    std::size_t at;
    std::optional<CueId> parent;
    if (up) {
        at = first - 1;
        parent = cues[at].parent_id;
    } else {
        const std::size_t neighbour = last - k + 1;
        const TreeIndex& index = this->index();
        // Behind the neighbour and those of its descendants that follow it; a
        // descendant listed before it (a parent link set without a move) does
        // not count, or the place would lie past the end of the list.
        const auto subtree = index.subtree_positions(cues[neighbour].id.text);
        at = std::min(std::max(neighbour, subtree.empty() ? neighbour : subtree.back()) + 1, cues.size());
        parent = cues[neighbour].parent_id;
    }
    reparent_roots(block, s.roots, parent);
    insert_block(rest, block, at);
    records_ = CueRecords(rest);
    follow_shape([&](TreeIndex& kept) { return kept.insert(records_, at, block.size()); });
    return {};
}

}  // namespace tiberlin::cue
