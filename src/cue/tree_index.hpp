#pragma once
// A lookup index over a cue sequence, so that tree walks chase positions
// instead of scanning the list for every step. A CueList keeps one for its
// cues until their shape changes; moves build one for the list as they reshape it.
// Every lookup by id resolves to the FIRST cue with that id, as the list's
// own rule says.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cue/records.hpp"

namespace tiberlin::cue {

class TreeIndex {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Parent walks stop after this many links (lists read from files may hold
    // arbitrarily long chains or cycles).
    static constexpr std::size_t kMaxDepth = 100;

    // Keeps the records it was built from: an index stays valid while the
    // list replaces cues without changing an id, a parent link or the order.
    explicit TreeIndex(CueRecords cues);

    const CueRecords& cues() const { return cues_; }
    std::size_t find(std::string_view id) const;
    // First position of the cue's own id (differs from i only for duplicates).
    std::size_t first_of(std::size_t i) const { return first_[i]; }
    // First position of the cue's parent, or npos (no parent_id or a missing one).
    std::size_t parent_of(std::size_t i) const { return parent_[i]; }
    // Positions of the cues whose parent_id is `id`, in list order.
    const std::vector<std::size_t>& children_of(std::string_view id) const;
    bool has_children(std::size_t i) const;

    std::size_t depth(std::size_t i) const;
    bool ancestor_collapsed(std::size_t i) const;
    // Whether the parent walk from position i reaches a parent_id equal to
    // `ancestor` within the step bound.
    bool is_descendant_of(std::size_t i, std::string_view ancestor) const;
    // The cue (when present) and its descendants, in list order: the cues
    // whose id is the root's or one whose first cue's parent walk meets the
    // root within the step bound. Costs the subtree, not the list.
    std::vector<std::size_t> subtree_positions(std::string_view root) const;
    // subtree_positions of each root.
    std::vector<std::vector<std::size_t>> subtrees_positions(const std::vector<std::string_view>& roots) const;

    // Calls visit(text) for each parent id on is_descendant_of's walk from
    // position i. On a cycle a text can come more than once.
    template <class Visit>
    void for_each_ancestor_id(std::size_t i, Visit&& visit) const {
        std::size_t p = first_[i];
        for (std::size_t step = 0; step < kMaxDepth; ++step) {
            const auto& parent_id = cues_[p].parent_id;
            if (!parent_id) return;
            visit(std::string_view(parent_id->text));
            p = parent_[p];
            if (p == npos) return;
        }
    }

private:
    // A stamp no position carries yet, for one walk.
    std::uint32_t new_stamp() const;
    // Appends position `first` and every later cue with the same id.
    void append_repeats(std::size_t first, std::vector<std::size_t>& out) const;

    CueRecords cues_;
    std::unordered_map<std::string_view, std::size_t> first_by_id_;
    std::unordered_map<std::string_view, std::vector<std::size_t>> children_by_parent_;
    std::vector<std::size_t> first_;
    std::vector<std::size_t> parent_;
    // The next position with the same id as this one, or npos.
    std::vector<std::size_t> next_repeat_;
    mutable std::vector<std::uint32_t> seen_;
    mutable std::uint32_t stamp_ = 0;
};

}  // namespace tiberlin::cue
