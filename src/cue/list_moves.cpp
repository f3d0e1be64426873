#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "cue/list.hpp"
#include "cue/tree_index.hpp"

namespace tiberlin::cue {

namespace {

bool is_group(const Cue& c) { return c.cue_type == CueType::group; }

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
    std::unordered_set<std::string_view> named;
    for (const auto& id : ids) named.insert(id.text);
    std::vector<std::pair<std::size_t, CueId>> present;
    for (const auto& id : ids) {
        const std::size_t p = index.find(id.text);
        if (p == TreeIndex::npos) continue;
        const bool below =
            index.any_ancestor_id(p, [&](std::string_view ancestor) { return named.contains(ancestor); });
        if (!below) present.emplace_back(p, id);
    }
    std::stable_sort(present.begin(), present.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Selection s;
    for (const auto& [p, id] : present) s.roots.push_back(id);
    // The first cue of every id in the roots' subtrees.
    for (const auto& root : s.roots) {
        for (const std::size_t p : index.subtree_positions(root.text)) {
            if (index.first_of(p) == p) s.block.push_back(p);
        }
    }
    std::sort(s.block.begin(), s.block.end());
    s.block.erase(std::unique(s.block.begin(), s.block.end()), s.block.end());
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

}  // namespace

template <class Place>
void CueList::move_block(const std::vector<std::size_t>& positions, Place&& place) {
    // The index follows the block out and back in where it can.
    const std::uint64_t from = shape_version_;
    std::vector<CueRecordPtr> block = records_.take(positions);
    follow_shape([&](TreeIndex& kept) { return kept.erase(records_, positions); });
    const std::size_t at = place(block);
    std::vector<std::size_t> added(block.size());
    std::iota(added.begin(), added.end(), at);
    records_.insert(at, std::move(block));
    follow_shape([&](TreeIndex& kept) { return kept.insert(records_, added); });
    // Both steps followed: what is kept for the shape before may follow the
    // move as one change.
    if (index_) followed(ShapeChange::Kind::moved, from, positions, {}, at);
}

Result<void> CueList::move_cue_structural(const CueId& id, const CueId& target, MovePosition position) {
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

    // Every cue whose id is in the subtree moves, repeats of those ids
    // included: the subtree's positions hold every repeat of its ids.
    const std::vector<std::size_t>& positions = moved;
    // A repeated id can put the target itself into the block; refuse before
    // anything changes rather than lose the place to insert.
    if (std::binary_search(positions.begin(), positions.end(), t)) {
        return fail("Cannot move a cue relative to a target inside its subtree");
    }
    move_block(positions, [&](std::vector<CueRecordPtr>& block) {
        auto [at, parent] = placement(this->index(), target, position);
        for (auto& r : block) {
            if (r->cue().id == id) {
                reparent(r, parent);
                break;
            }
        }
        return at;
    });
    return {};
}

Result<void> CueList::move_many_to_target(const std::vector<CueId>& ids, const CueId& target, MovePosition position) {
    if (ids.empty()) return {};
    if (std::find(ids.begin(), ids.end(), target) != ids.end()) return fail("Cannot move a cue relative to itself");
    {
        const TreeIndex& index = this->index();
        const std::size_t t = index.find(target.text);
        if (t != TreeIndex::npos) {
            std::unordered_set<std::string_view> moved;
            for (const auto& id : ids) moved.insert(id.text);
            if (index.any_ancestor_id(t, [&](std::string_view ancestor) { return moved.contains(ancestor); })) {
                return fail("Cannot move a cue relative to a target inside its subtree");
            }
        }
    }
    Selection s = select(index(), ids);
    if (s.roots.empty()) return {};
    const Cue* target_cue = find(target);
    if (!target_cue) return fail("Target cue not found: " + debug_form(target));
    if (position == MovePosition::inside && !is_group(*target_cue)) {
        return fail("Only Group cues can contain children");
    }
    move_block(s.block, [&](std::vector<CueRecordPtr>& block) {
        auto [at, parent] = placement(this->index(), target, position);
        reparent_roots(block, s.roots, parent);
        return at;
    });
    return {};
}

Result<void> CueList::move_many(const std::vector<CueId>& ids, std::string_view direction) {
    if (ids.empty()) return {};
    const bool up = direction == "up";
    if (!up && direction != "down") return fail("Invalid direction");
    Selection s = select(index(), ids);
    if (s.block.empty()) return {};
    const std::size_t first = s.block.front();
    const std::size_t last = s.block.back();
    const std::size_t k = s.block.size();
    if ((up && first == 0) || (!up && last == records_.size() - 1)) return {};

    move_block(s.block, [&](std::vector<CueRecordPtr>& block) {
        const CueRecords& cues = records_;
        std::size_t at;
        std::optional<CueId> parent;
        if (up) {
            at = first - 1;
            parent = cues[at].parent_id;
        } else {
            const std::size_t neighbour = last - k + 1;
            const TreeIndex& index = this->index();
            // Behind the last member of the neighbour's subtree, wherever that
            // member sits, rather than the neighbour's place plus its subtree's
            // size: with a member listed apart from the others (a parent link set
            // without a move) that sum would leave the block inside the subtree,
            // splitting it. A descendant listed before the neighbour does not
            // count, or the place would lie past the end of the list.
            const auto subtree = index.subtree_positions(cues[neighbour].id.text);
            at = std::min(std::max(neighbour, subtree.empty() ? neighbour : subtree.back()) + 1, cues.size());
            parent = cues[neighbour].parent_id;
        }
        reparent_roots(block, s.roots, parent);
        return at;
    });
    return {};
}

}  // namespace tiberlin::cue
