/*
 * Both moves follow one path: select turns the requested ids into roots and list positions,
 * take_block cuts those cues out, the insertion index is found in what remains, reparent_roots
 * attaches the roots to their new parent and insert puts the block back in one piece. The list is
 * edited in place, and every error is returned before it is touched. Positions taken before the
 * cut do not fit the list after it. Where an id is repeated, position_of answers with its first
 * cue.
 */
#pragma once
// Bulk edits of a cue list written the plain way, one cue at a time, every
// lookup a scan of the list: what the indexed edits must give. Also random
// lists with everything a file may hold (repeated ids, orphans, cycles).

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "list_oracle.hpp"

namespace tiberlin::cue::oracle {

// A missing id gives npos, so a caller that indexes with the result or adds one to it must know
// that the id is present.
inline std::size_t position_of(const std::vector<Cue>& cues, const std::string& id) {
    for (std::size_t i = 0; i < cues.size(); ++i) {
        if (cues[i].id.text == id) return i;
    }
    return std::string::npos;
}

// One past the first cue with the id of the last cue of the anchor's
// subtree; the end when the subtree is empty.
inline std::size_t index_after_subtree(const std::vector<Cue>& cues, const CueId& anchor) {
    const std::vector<CueId> subtree = subtree_ids_in_flat_order(cues, anchor);
    if (subtree.empty()) return cues.size();
    return position_of(cues, subtree.back().text) + 1;
}

// A random list of up to `max` cues, ids c0.. with repeats, parents anywhere
// (missing ones and cycles included), mostly a cue or two above.
inline std::vector<Cue> random_list(std::mt19937& rng, int max) {
    // Gives 0 to max inclusive, so empty lists occur too; max must not be negative.
    const int n = static_cast<int>(rng() % static_cast<unsigned>(max + 1));
    // Leaves three ids that no cue has: with n = 5, parents c5, c6 and c7 are orphans.
    const int id_space = n + 3;
    std::vector<Cue> cues;
    for (int i = 0; i < n; ++i) {
        // The i > 0 test keeps the first cue from picking an id out of an empty list.
        const bool repeat = rng() % 10 == 0 && i > 0;
        Cue c;
        c.id = CueId(repeat ? cues[rng() % cues.size()].id.text : "c" + std::to_string(i));
        c.name = "n" + std::to_string(i);
        c.cue_type = rng() % 3 == 0 ? CueType::group : CueType::memo;
        c.created_at = c.updated_at = "t0";
        switch (rng() % 4) {
            case 0:
                break;
            case 1:
                c.parent_id = CueId("c" + std::to_string(rng() % static_cast<unsigned>(id_space)));
                break;
            default:
                // For i = 5 this picks c4, c3 or c2; for i = 1 only c0. The first cue has nothing
                // above it and stays without a parent.
                if (i > 0) c.parent_id = CueId("c" + std::to_string(i - 1 - static_cast<int>(rng() % std::min(i, 3))));
        }
        cues.push_back(std::move(c));
    }
    return cues;
}

// ---- Moves ------------------------------------------------------------------

struct Selection {
    std::vector<CueId> roots;
    std::vector<std::size_t> block;  // first positions, ascending
};

// Unknown ids are skipped. An id below another selected one is no root, because it travels with
// its ancestor and must keep its parent.
inline Selection select(const std::vector<Cue>& cues, const std::vector<CueId>& ids) {
    std::vector<std::pair<std::size_t, CueId>> present;
    for (const auto& id : ids) {
        const std::size_t p = position_of(cues, id.text);
        if (p == std::string::npos) continue;
        bool below = false;
        for (const auto& other : ids) below = below || is_descendant_of(cues, id, other);
        if (!below) present.emplace_back(p, id);
    }
    std::stable_sort(present.begin(), present.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Selection s;
    // The set puts positions in ascending order and merges those reached more than once.
    std::set<std::size_t> block;
    for (const auto& [p, id] : present) {
        s.roots.push_back(id);
        for (const auto& member : subtree_ids_in_flat_order(cues, id)) block.insert(position_of(cues, member.text));
    }
    s.block.assign(block.begin(), block.end());
    return s;
}

// Both halves keep their order: taking 1 and 3 from a b c d returns b d and leaves a c.
inline std::vector<Cue> take_block(std::vector<Cue>& cues, const std::vector<std::size_t>& positions) {
    std::vector<Cue> block, rest;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const bool taken = std::find(positions.begin(), positions.end(), i) != positions.end();
        (taken ? block : rest).push_back(cues[i]);
    }
    cues = rest;
    return block;
}

// Cues below the roots keep their parent, so each subtree keeps its shape. An empty parent moves
// the roots to the top level.
inline void reparent_roots(std::vector<Cue>& block, const std::vector<CueId>& roots, const std::optional<CueId>& parent) {
    for (auto& c : block) {
        if (std::find(roots.begin(), roots.end(), c.id) != roots.end()) c.parent_id = parent;
    }
}

inline void insert(std::vector<Cue>& cues, std::size_t at, const std::vector<Cue>& block) {
    cues.insert(cues.begin() + static_cast<std::ptrdiff_t>(std::min(at, cues.size())), block.begin(), block.end());
}

// The error text, or none when the move was made (or was no move).
inline std::optional<std::string> move_many_to_target(std::vector<Cue>& cues, const std::vector<CueId>& ids,
                                                      const CueId& target, MovePosition position) {
    if (ids.empty()) return std::nullopt;
    for (const auto& id : ids) {
        if (id == target) return "Cannot move a cue relative to itself";
    }
    for (const auto& id : ids) {
        if (is_descendant_of(cues, target, id)) return "Cannot move a cue relative to a target inside its subtree";
    }
    const Selection s = select(cues, ids);
    // Comes before the target lookup, so moving only unknown ids is no error even when the target
    // is unknown too.
    if (s.roots.empty()) return std::nullopt;
    const Cue* t = find(cues, target.text);
    if (!t) return "Target cue not found: " + debug_form(target);
    if (position == MovePosition::inside && t->cue_type != CueType::group) return "Only Group cues can contain children";
    std::vector<Cue> block = take_block(cues, s.block);
    // Looked up again because the cut may have shifted it: moving a before d in a b c d finds d at
    // 2, not 3, and gives b c a d.
    const std::size_t tp = position_of(cues, target.text);
    std::size_t at = tp;
    std::optional<CueId> parent = cues[tp].parent_id;
    if (position != MovePosition::before) {
        // After and inside share this place behind the target's whole subtree; only the parent
        // tells them apart.
        at = position_of(cues, subtree_ids_in_flat_order(cues, target).back().text) + 1;
        if (position == MovePosition::inside) parent = target;
    }
    reparent_roots(block, s.roots, parent);
    insert(cues, at, block);
    return std::nullopt;
}

inline std::optional<std::string> move_many(std::vector<Cue>& cues, const std::vector<CueId>& ids, bool up) {
    if (ids.empty()) return std::nullopt;
    const Selection s = select(cues, ids);
    if (s.block.empty()) return std::nullopt;
    const std::size_t first = s.block.front();
    const std::size_t last = s.block.back();
    const std::size_t k = s.block.size();
    if ((up && first == 0) || (!up && last == cues.size() - 1)) return std::nullopt;
    std::vector<Cue> block = take_block(cues, s.block);
    std::size_t at;
    std::optional<CueId> parent;
    if (up) {
        // Nothing before the first taken cue was cut, so this index still holds. Moving c and e up
        // in a b c d e gives a c e b d.
        at = first - 1;
        parent = cues[at].parent_id;
    } else {
        // The cue that followed the block, at last + 1, has lost k cues before it. Taking 1 and 3
        // from a b c d e leaves a c e, and 3 - 2 + 1 = 2 is e.
        const std::size_t neighbour = last - k + 1;
        std::size_t end = neighbour;
        // Finds the last cue in or below the neighbour, so the block lands behind that subtree and
        // does not split it.
        for (std::size_t i = 0; i < cues.size(); ++i) {
            const Cue& c = *find(cues, cues[i].id.text);
            if (c.id == cues[neighbour].id || is_descendant_of(cues, c.id, cues[neighbour].id)) end = std::max(end, i);
        }
        at = std::min(end + 1, cues.size());
        parent = cues[neighbour].parent_id;
    }
    reparent_roots(block, s.roots, parent);
    insert(cues, at, block);
    return std::nullopt;
}

}  // namespace tiberlin::cue::oracle
