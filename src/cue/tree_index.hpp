#pragma once
// A lookup index over a cue sequence, so that tree walks chase positions
// instead of scanning the list for every step. A CueList keeps one for its
// cues until their shape changes; moves build one for the list as they reshape it.
// Every lookup by id resolves to the FIRST cue with that id, as the list's
// own rule says.
//
// Building it is one pass over the cues into flat arrays: each distinct text
// among the ids and parent links is hashed once into an open-addressed table
// of keys, and the children of every key sit in one shared array. No node or
// vector is allocated per cue, so a rebuild after a change of the list's
// shape costs little more than reading the cues. The list's commonest
// changes (cues with new ids inserted, cues with ids of their own removed)
// update it in place instead, touching only the records they add.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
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

    // Follows the list's insertion of new cues at the ascending positions
    // `added` of `records`, which holds the indexed records themselves (not
    // copies, unless retired in their place) in their order around them.
    // False when it does not, or when only a new index can follow it (a new
    // id repeats one the list has): this one is then unusable. Costs a pass
    // over the positions and a lookup per new cue.
    bool insert(CueRecords records, const std::vector<std::size_t>& added);
    // Follows the list's removal of the cues at the ascending `positions`,
    // which left it holding `records`. False, as for insert, when a removed
    // cue shares its id with another.
    bool erase(CueRecords records, const std::vector<std::size_t>& positions);
    // Told of a record the list replaces by one of the same id, parent and
    // collapsed flag (which leaves the index valid): keeps it while the
    // index's texts are the record's. False when so many are kept that a
    // new index is due.
    bool retire(CueRecordPtr record);
    // Told that the list put `record` at `position` in place of one retired
    // as above: the index holds the list's own records, so that a later
    // insertion or removal finds them in place by serial, without a look
    // at a cue.
    void replaced(std::size_t position, CueRecordPtr record) { cues_.set(position, std::move(record)); }
    // The records the index held before the insertions and removals it
    // followed since the last call. Chunks of its own (made by `replaced`)
    // count every record in them down when they go, which the caller may do
    // where that costs no one a wait.
    std::vector<CueRecords> take_let_go() { return std::exchange(let_go_, {}); }
    std::size_t find(std::string_view id) const;
    // First position of the cue's own id (differs from i only for duplicates).
    std::size_t first_of(std::size_t i) const { return first_[i]; }
    // First position of the cue's parent, or npos (no parent_id or a missing one).
    std::size_t parent_of(std::size_t i) const { return parent_[i]; }
    // Whether the cue has a parent_id at all.
    bool has_parent_link(std::size_t i) const { return parent_key_[i] != kNoKey; }
    // The next position with the same id as position i, or npos.
    std::size_t next_repeat(std::size_t i) const { return next_repeat_[i]; }
    // Positions of the cues whose parent_id is `id`, in list order.
    std::span<const std::size_t> children_of(std::string_view id) const { return children_of_key(key_of(id)); }
    // Positions of the cues whose parent_id is the id of the cue at i.
    std::span<const std::size_t> children_at(std::size_t i) const { return children_of_key(id_key_[i]); }
    bool has_children(std::size_t i) const { return !children_at(i).empty(); }

    std::size_t depth(std::size_t i) const;
    bool ancestor_collapsed(std::size_t i) const;
    // Whether the parent walk from position i reaches a parent_id equal to
    // `ancestor` within the step bound.
    bool is_descendant_of(std::size_t i, std::string_view ancestor) const {
        return any_ancestor_id(i, [&](std::string_view id) { return id == ancestor; });
    }
    // The cue (when present) and its descendants, in list order: the cues
    // whose id is the root's or one whose first cue's parent walk meets the
    // root within the step bound. Costs the subtree, not the list.
    std::vector<std::size_t> subtree_positions(std::string_view root) const;
    // subtree_positions of each root.
    std::vector<std::vector<std::size_t>> subtrees_positions(const std::vector<std::string_view>& roots) const;

    // Calls visit(text) for each parent id on is_descendant_of's walk from
    // position i until one call returns true; whether one did. On a cycle a
    // text can come more than once.
    template <class Visit>
    bool any_ancestor_id(std::size_t i, Visit&& visit) const {
        std::size_t p = first_[i];
        for (std::size_t step = 0; step < kMaxDepth; ++step) {
            const auto& parent_id = cues_[p].parent_id;
            if (!parent_id) return false;
            if (visit(std::string_view(parent_id->text))) return true;
            p = parent_[p];
            if (p == npos) return false;
        }
        return false;
    }

private:
    using Key = std::uint32_t;
    static constexpr Key kNoKey = static_cast<Key>(-1);

    // One distinct text of an id or a parent link.
    struct KeyEntry {
        std::string_view text;
        std::size_t hash = 0;
    };
    // Where a key's children lie in children_.
    struct ChildRange {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    // insert's work, with to(p) the new position of each indexed position p.
    template <class To>
    bool follow_insertion(CueRecords records, const std::vector<std::size_t>& added, To to);
    Key key_of(std::string_view text) const;
    Key intern(std::string_view text);
    // Room in the table for `more` further keys, at most half full.
    void reserve_keys(std::size_t more);
    std::span<const std::size_t> children_of_key(Key key) const;
    // A stamp no position carries yet, for one walk.
    std::uint32_t new_stamp() const;
    // Appends position `first` and every later cue with the same id.
    void append_repeats(std::size_t first, std::vector<std::size_t>& out) const;

    CueRecords cues_;
    std::vector<KeyEntry> keys_;
    // By key, apart from the texts so that the passes an insertion or
    // removal makes over them read only these: the first cue with the key
    // as its id (npos for none), and its children.
    std::vector<std::size_t> key_first_;
    std::vector<ChildRange> key_children_;
    // Open addressing over keys_: a key's index plus one, 0 for a free slot.
    std::vector<Key> slots_;
    std::size_t slot_mask_ = 0;
    std::vector<std::size_t> children_;
    std::vector<Key> id_key_;
    std::vector<Key> parent_key_;  // kNoKey without a parent_id
    // Records removed or replaced since the index was built: keys still
    // view their texts.
    std::vector<CueRecordPtr> retired_;
    static constexpr std::size_t kLetGoKept = 4;
    std::vector<CueRecords> let_go_;
    void let_go(CueRecords records);
    std::vector<std::size_t> first_;
    std::vector<std::size_t> parent_;
    // The next position with the same id as this one, or npos.
    std::vector<std::size_t> next_repeat_;
    mutable std::vector<std::uint32_t> seen_;
    mutable std::uint32_t stamp_ = 0;
};

}  // namespace tiberlin::cue
