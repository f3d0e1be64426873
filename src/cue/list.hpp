#pragma once
// The cues of a show in authored order, and every question about the tree
// their parent links form. The list does not enforce a tree: files may hold
// orphans, cycles and repeated ids, so every walk is bounded, and a lookup by
// id always takes the first cue with that id.
//
// The list keeps an index of its tree (the first position of each id, each
// cue's parent, each id's children), so that a lookup by id costs the same
// in any show and a walk costs the cues it visits. The cues change only
// through the list's own operations, and an operation that can change an id,
// a parent link, a collapsed flag or the order drops the index; the next
// question builds it again.
//
// Each cue is an immutable record (cue/records.hpp): a copy of the list
// shares them all, and an edit of one cue copies that cue alone.

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cue/records.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/tree_entry.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::cue {

class TreeIndex;

enum class MovePosition { before, after, inside };

class CueList {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    CueList();
    explicit CueList(std::vector<Cue> cues);
    CueList(const CueList& other);
    CueList(CueList&& other) noexcept;
    CueList& operator=(const CueList& other);
    CueList& operator=(CueList&& other) noexcept;
    ~CueList();

    // The cues in order: a random-access range of `const Cue&` whose records
    // copies of the list share.
    const CueRecords& cues() const { return records_; }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }

    // Stamps of the list's content, unique among all lists of the process:
    // a list with the stamp of another holds the same cues. `version`
    // changes with every change of the cues; `shape_version` when the ids,
    // the parent links, the order or a collapsed flag may have changed,
    // which is all the rows of the tree depend on.
    std::uint64_t version() const { return version_; }
    std::uint64_t shape_version() const { return shape_version_; }

    // The index of the tree; valid until the list changes.
    const TreeIndex& index() const;

    // The list's last change of shape when its index followed it in place:
    // cues inserted at the ascending positions `positions` (of the list
    // after), the cues at `positions` (of the list before) removed, or those
    // cues moved, in their order, to the run from `moved_to` (of the list
    // after), taking the shape stamp from `from` to `to`. Lets what is kept
    // for one shape (the rows) follow the change instead of being built
    // again. `kind` is none after any other change of shape, and in a copy.
    struct ShapeChange {
        enum class Kind { none, inserted, removed, moved };
        Kind kind = Kind::none;
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::vector<std::size_t> positions;
        // The removed records, in the order of `positions`.
        std::vector<CueRecordPtr> removed;
        std::size_t moved_to = 0;
    };
    const ShapeChange& last_shape_change() const { return last_change_; }

    const Cue* find(const CueId& id) const;
    // The position of the first cue with the id, or npos.
    std::size_t position_of(const CueId& id) const;

    // Nearest ancestor first; a missing parent is listed, then the walk stops.
    std::vector<CueId> ancestor_ids(const CueId& id) const;
    std::vector<CueId> descendant_ids(const CueId& id) const;
    bool is_descendant_of(const CueId& id, const CueId& ancestor) const;
    std::vector<CueId> subtree_ids_in_flat_order(const CueId& root) const;
    // Each root's subtree_ids_in_flat_order, root after root, every id once.
    std::vector<CueId> union_of_subtree_ids(const std::vector<CueId>& roots) const;
    std::vector<CueTreeEntry> traverse_canonical() const;
    // The position of each row of traverse_canonical, in row order.
    std::vector<std::size_t> canonical_order() const;
    Result<void> validate_parent_assignment(const CueId& id, const std::optional<CueId>& new_parent) const;

    void assign(std::vector<Cue> cues);
    // Takes the records over, shared with whoever else holds them.
    void assign(CueRecords records);
    void clear();
    // The cues in order at consecutive positions from `at` (clamped to the
    // end of the list).
    void insert(std::size_t at, std::vector<Cue> cues);
    void push_back(Cue cue) {
        std::vector<Cue> one;
        one.push_back(std::move(cue));
        insert(size(), std::move(one));
    }
    // Takes `records`: the list's own records in their order, with new ones
    // at the ascending positions `added`. The index follows in place where
    // it can, so this costs the new records, not a new index.
    void insert_records(CueRecords records, const std::vector<std::size_t>& added);
    // The same with only the new records given, for the ascending positions
    // `added` of the list after: each run of them goes into the chunks it
    // lands in, so this costs the records and the runs, not a pass over the
    // list.
    void insert_records(const std::vector<std::size_t>& added, std::vector<CueRecordPtr> records);
    // Removes, for each id, the first cue with it that an earlier id of the
    // list did not take: what removing them one at a time leaves.
    void remove_first_with_ids(const std::vector<CueId>& ids);
    // Removes every cue with the id.
    void remove_all_with_id(const CueId& id);
    // What the index let go of as it followed changes (TreeIndex::take_let_go),
    // for a caller that frees it later.
    std::vector<CueRecords> take_let_go();

    // Applies `change` to the first cue with the id. False when there is none.
    template <class F>
    bool modify(const CueId& id, F&& change) {
        const std::size_t p = position_of(id);
        if (p == npos) return false;
        modify_at(p, std::forward<F>(change));
        return true;
    }
    // The change is made on a copy of the cue, which then takes the old
    // record's place: references to the cue taken before do not see it.
    template <class F>
    void modify_at(std::size_t position, F&& change) {
        Cue cue = records_[position];
        change(cue);
        replace_at(position, std::move(cue));
    }
    // Puts `cue` in place of the cue at `position`.
    void replace_at(std::size_t position, Cue cue);
    // The same with a record, shared with whoever else holds it.
    void replace_record_at(std::size_t position, CueRecordPtr record);

    // Applies `change` to the first cue with the id and renews its updated_at,
    // whether or not the change altered anything. False when there is none.
    template <class F>
    bool update(const CueId& id, F&& change, const util::Clock& clock) {
        return modify(id, [&](Cue& cue) {
            change(cue);
            cue.updated_at = util::now_time_text(clock);
        });
    }

    // Hands the records, as one vector, to `change` for what the operations
    // above do not offer (a bulk insertion in many places), and takes them
    // back in the order `change` leaves. The index is dropped before and
    // after: the list must not be asked anything until `change` returns.
    template <class F>
    decltype(auto) change_all(F&& change) {
        const WholeChange whole(*this);
        std::vector<CueRecordPtr> records = records_.flat();
        if constexpr (std::is_void_v<decltype(change(records))>) {
            change(records);
            records_ = CueRecords(records);
        } else {
            decltype(auto) out = change(records);
            records_ = CueRecords(records);
            return out;
        }
    }

    // Structural moves: each cue moves with its whole subtree; a refused move
    // leaves the list exactly as it was; no move stamps updated_at.
    Result<void> move_cue_structural(const CueId& id, const CueId& target, MovePosition position);
    Result<void> move_many_to_target(const std::vector<CueId>& ids, const CueId& target, MovePosition position);
    Result<void> move_many(const std::vector<CueId>& ids, std::string_view direction);

    bool operator==(const CueList& other) const { return records_ == other.records_; }

private:
    friend struct json::Describe<CueList>;

    class WholeChange {
    public:
        explicit WholeChange(CueList& list) : list_(list) { list_.changed_shape(); }
        ~WholeChange() { list_.changed_shape(); }
        WholeChange(const WholeChange&) = delete;
        WholeChange& operator=(const WholeChange&) = delete;

    private:
        CueList& list_;
    };

    void changed_content();
    void changed_shape();
    // changed_shape, keeping the index where follow(index) follows the
    // change in place (true when it did).
    template <class Follow>
    bool follow_shape(Follow&& follow) {
        std::unique_ptr<TreeIndex> kept = std::move(index_);
        changed_shape();
        if (!kept || !follow(*kept)) return false;
        index_ = std::move(kept);
        return true;
    }
    // After changed_shape: the change was the insertion or removal at
    // `positions` that the index followed.
    void followed(ShapeChange::Kind kind, std::uint64_t from, std::vector<std::size_t> positions,
                  std::vector<CueRecordPtr> removed = {}, std::size_t moved_to = 0);
    // Takes the cues at the ascending `positions` out and puts them back, in
    // their order, at the position place(block) gives in the list without
    // them (which may change the block's records); the index follows both
    // steps where it can.
    template <class Place>
    void move_block(const std::vector<std::size_t>& positions, Place&& place);
    // Removes the cues at the ascending `positions`, the index following.
    void erase_following(std::vector<std::size_t> positions);

    CueRecords records_;
    mutable std::unique_ptr<TreeIndex> index_;
    std::uint64_t version_;
    std::uint64_t shape_version_;
    ShapeChange last_change_;
};

}  // namespace tiberlin::cue

template <>
struct tiberlin::json::Describe<tiberlin::cue::CueList> {
    static constexpr std::string_view name = "CueList";
    template <class = void>
    static auto members() {
        return json::members(member("cues", &cue::CueList::records_));
    }
};
