#pragma once
// The rows of the cue tree as the front end shows them. Rows are immutable
// once built and lie in blocks that later sets of rows share: the rows built
// after a change of the list's shape point at every row that stayed the
// same, so a new set of rows costs a plain pointer per row (no count kept
// per row) and a record per changed row.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cue/index_iterator.hpp"
#include "cue/types/tree_entry.hpp"
#include "json/codec.hpp"

namespace tiberlin::cue {

class CueList;
class CueRecords;

class CueTreeRows {
    // A row as stored, with its number: a row keeps its number while later
    // sets of rows show it, wherever it is stored.
    struct StoredRow {
        CueTreeEntry entry;
        std::uint64_t number = 0;
    };
    // One row with what it was built from: the serial of the cue's record
    // (0 for rows not built from a list) and what the tree gave it, so that
    // the next build compares these and reads no unchanged row or cue; and
    // the block the row lies in. Small, as a rebuild reads every slot.
    struct Slot {
        const StoredRow* row = nullptr;
        std::uint64_t serial = 0;
        // The row's depth, held at most kFarDepth (a depth no list gives).
        std::uint32_t depth = 0;
        std::uint16_t block = 0;
        bool visible = true;
        bool has_children = false;
    };
    static constexpr std::uint32_t kFarDepth = static_cast<std::uint32_t>(-1);

public:
    // Random access over the rows, as `const CueTreeEntry&`.
    using iterator = IndexIterator<CueTreeRows, CueTreeEntry>;
    using const_iterator = iterator;
    using value_type = CueTreeEntry;
    using size_type = std::size_t;

    CueTreeRows() = default;

    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    const CueTreeEntry& operator[](std::size_t i) const { return slots_[i].row->entry; }
    // Which row row i is: rows built again keep the number of every row
    // that stayed the same.
    std::uint64_t row(std::size_t i) const { return slots_[i].row->number; }
    // operator[](i).visible, read beside the row.
    bool visible(std::size_t i) const { return slots_[i].visible; }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, slots_.size()}; }

    // Row by row, by value.
    bool operator==(const CueTreeRows& other) const;
    bool operator==(const std::vector<CueTreeEntry>& rows) const;

    // A change of a few rows, as a list's insertion, removal or move of
    // whole subtrees makes it: every row not named keeps its row.
    struct Splice {
        // A row of the cue at `position` of the list; it goes before row
        // `before` of the rows spliced (their size for the end). Listed by
        // `before`, in their order where several go before the same row.
        // A cue that moved names its row before as `from` (dropped too): the
        // row stays the same row where the cue's record and place do.
        struct Added {
            static constexpr std::size_t kNew = static_cast<std::size_t>(-1);
            std::size_t before = 0;
            std::size_t position = 0;
            std::uint32_t depth = 0;
            bool visible = true;
            bool has_children = false;
            std::size_t from = kNew;
        };
        std::vector<Added> added;
        // Rows dropped, ascending.
        std::vector<std::size_t> dropped;
        // Rows whose cue gained its first child or lost its last, ascending:
        // made again with has_children flipped.
        std::vector<std::size_t> flipped;
    };
    // These rows with `splice` made, new rows read from `cues`, whose
    // position p shows on row row_of_position[p]. Every row takes the serial
    // of the record now at its position: records the list put in place of
    // others with the same id, parent and collapsed flag show the same row,
    // and the next build then knows them by serial without a look at them.
    CueTreeRows spliced(const CueRecords& cues, const Splice& splice,
                        const std::vector<std::size_t>& row_of_position) const;

private:
    friend CueTreeRows build_tree_rows(const CueList&, const CueTreeRows&, std::vector<std::size_t>&, bool*);

    // Rows are made into a block sized once and never changed after: a
    // row's address stays valid while any set of rows holds its block.
    using Block = std::vector<StoredRow>;
    // Past this many blocks the smallest are merged into the next new one,
    // so that a rebuild copies a short table of blocks.
    static constexpr std::size_t kMaxBlocks = 16;

    // Takes the blocks of `before` that the slots still use (`live`: how
    // many slots use each), and makes a new block with the rows `made`
    // (slot numbers, ascending; make_row(r) gives slot r's row).
    template <class MakeRow>
    void lay_out(const CueTreeRows& before, const std::vector<std::uint32_t>& live,
                 const std::vector<std::size_t>& made, MakeRow&& make_row);

    // The blocks the rows lie in, by a slot's `block` (null for a block no
    // row uses any more).
    std::vector<std::shared_ptr<const Block>> blocks_;
    // How many slots use each block, so that a splice counts only the rows
    // it changes.
    std::vector<std::uint32_t> live_;
    std::vector<Slot> slots_;
    // Whether the slots carry the serials of a list's records.
    bool from_list_ = false;
};

// The rows of the list, as CueList::traverse_canonical gives them, sharing
// each row of `before` that is the same. Costs a few passes over flat
// arrays of the list and a lookup by record per row that moved; rows are
// made only where they changed, and ids are read only for cues whose
// record is new.
// `row_of_position` is set to the row of each position of the list (npos
// for none: a position whose id an earlier row already shows).
// `forest`, when given, is set to whether the list is a plain forest: no
// repeated id, every parent link names a cue, no cycle, every depth below
// TreeIndex::kMaxDepth. The rows are then the cues depth first, roots and
// children in list order, and a leaf's row follows from its neighbours'.
CueTreeRows build_tree_rows(const CueList& list, const CueTreeRows& before, std::vector<std::size_t>& row_of_position,
                            bool* forest = nullptr);

}  // namespace tiberlin::cue

namespace tiberlin::json {

// Written as the array of its rows; rows are never read back.
template <>
struct Codec<cue::CueTreeRows> {
    static void write(Writer& w, const cue::CueTreeRows& rows);
};

}  // namespace tiberlin::json
