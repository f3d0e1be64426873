#pragma once
// The cues of a show in authored order, and every question about the tree
// their parent links form. The list does not enforce a tree: files may hold
// orphans, cycles and repeated ids, so every walk is bounded, and a lookup by
// id always takes the first cue with that id.

#include <string_view>
#include <vector>

#include "cue/types/cue.hpp"
#include "cue/types/tree_entry.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::cue {

enum class MovePosition { before, after, inside };

// "after" and "inside"; any other text, or none, is before.
MovePosition move_position_from_text(std::string_view text);

struct CueList {
    std::vector<Cue> cues;

    // Nearest ancestor first; a missing parent is listed, then the walk stops.
    std::vector<CueId> ancestor_ids(const CueId& id) const;
    std::vector<CueId> descendant_ids(const CueId& id) const;
    bool is_descendant_of(const CueId& id, const CueId& ancestor) const;
    std::vector<CueId> subtree_ids_in_flat_order(const CueId& root) const;
    // Each root's subtree_ids_in_flat_order, root after root, every id once.
    std::vector<CueId> union_of_subtree_ids(const std::vector<CueId>& roots) const;
    std::vector<CueTreeEntry> traverse_canonical() const;
    Result<void> validate_parent_assignment(const CueId& id, const std::optional<CueId>& new_parent) const;

    const Cue* find(const CueId& id) const;
    Cue* find(const CueId& id);

    // Applies `change` to the first cue with the id and renews its updated_at,
    // whether or not the change altered anything. False when there is none.
    template <class F>
    bool update(const CueId& id, F&& change, const util::Clock& clock) {
        Cue* cue = find(id);
        if (!cue) return false;
        change(*cue);
        cue->updated_at = util::now_time_text(clock);
        return true;
    }

    // Structural moves: each cue moves with its whole subtree; a refused move
    // leaves the list exactly as it was; no move stamps updated_at.
    Result<void> move_cue_structural(const CueId& id, const CueId& target, MovePosition position);
    Result<void> move_many_to_target(const std::vector<CueId>& ids, const CueId& target, MovePosition position);
    Result<void> move_many(const std::vector<CueId>& ids, std::string_view direction);

    bool operator==(const CueList&) const = default;
};

std::size_t compute_depth(const std::vector<Cue>& cues, const CueId& id);
bool ancestor_collapsed(const std::vector<Cue>& cues, const CueId& id);

}  // namespace tiberlin::cue

template <>
struct tiberlin::json::Describe<tiberlin::cue::CueList> {
    static constexpr std::string_view name = "CueList";
    template <class = void>
    static auto members() { return json::members(member("cues", &cue::CueList::cues)); }
};
