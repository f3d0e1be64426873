#pragma once
// The rows of the cue tree as the front end shows them, each an immutable
// record shared by pointer: the rows built after a change of the list's
// shape share every row that stayed the same with the rows before, so a new
// set of rows costs a pointer per row and a record per changed row.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "cue/types/tree_entry.hpp"
#include "json/codec.hpp"

namespace tiberlin::cue {

class CueList;

class CueTreeRows {
public:
    using RowPtr = std::shared_ptr<const CueTreeEntry>;

    // Random access over the rows, as `const CueTreeEntry&`.
    class iterator {
    public:
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = CueTreeEntry;
        using difference_type = std::ptrdiff_t;
        using reference = const CueTreeEntry&;
        using pointer = const CueTreeEntry*;

        iterator() = default;
        explicit iterator(std::vector<RowPtr>::const_iterator at) : at_(at) {}

        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type n) const { return *at_[n]; }

        iterator& operator++() { ++at_; return *this; }
        iterator operator++(int) { iterator old = *this; ++at_; return old; }
        iterator& operator--() { --at_; return *this; }
        iterator operator--(int) { iterator old = *this; --at_; return old; }
        iterator& operator+=(difference_type n) { at_ += n; return *this; }
        iterator& operator-=(difference_type n) { at_ -= n; return *this; }
        friend iterator operator+(iterator it, difference_type n) { return it += n; }
        friend iterator operator+(difference_type n, iterator it) { return it += n; }
        friend iterator operator-(iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
        friend std::strong_ordering operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

    private:
        std::vector<RowPtr>::const_iterator at_;
    };
    using const_iterator = iterator;
    using value_type = CueTreeEntry;
    using size_type = std::size_t;

    CueTreeRows() = default;
    explicit CueTreeRows(std::vector<RowPtr> rows) : rows_(std::move(rows)) {}
    // What a row built from a list shows, beside it: the serial of the
    // cue's record and what the tree gives the row. The next build compares
    // these, reading no row and no cue that stayed the same.
    struct Shown {
        std::uint64_t serial = 0;
        std::uint64_t depth = 0;
        bool visible = true;
        bool has_children = false;
    };
    CueTreeRows(std::vector<RowPtr> rows, std::vector<Shown> shown)
        : rows_(std::move(rows)), shown_(std::move(shown)) {}
    // Each row as a record of its own.
    explicit CueTreeRows(const std::vector<CueTreeEntry>& rows);

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const CueTreeEntry& operator[](std::size_t i) const { return *rows_[i]; }
    const RowPtr& row(std::size_t i) const { return rows_[i]; }
    // What row i shows, for rows built from a list.
    bool knows_shown() const { return !shown_.empty(); }
    const Shown& shown(std::size_t i) const { return shown_[i]; }
    iterator begin() const { return iterator(rows_.begin()); }
    iterator end() const { return iterator(rows_.end()); }

    std::vector<CueTreeEntry> to_vector() const { return {begin(), end()}; }

    // Row by row, by value.
    bool operator==(const CueTreeRows& other) const;
    bool operator==(const std::vector<CueTreeEntry>& rows) const;

private:
    std::vector<RowPtr> rows_;
    std::vector<Shown> shown_;
};

// The rows of the list, as CueList::traverse_canonical gives them, sharing
// each row of `before` that is the same. Costs a few passes over flat
// arrays of the list and a lookup by record per row that moved; rows are
// made only where they changed, and ids are read only for cues whose
// record is new.
// `row_of_position` is set to the row of each position of the list (npos
// for none: a position whose id an earlier row already shows).
CueTreeRows build_tree_rows(const CueList& list, const CueTreeRows& before, std::vector<std::size_t>& row_of_position);

}  // namespace tiberlin::cue

namespace tiberlin::json {

// The same array as a vector of the rows.
template <>
struct Codec<cue::CueTreeRows> {
    static Read<cue::CueTreeRows> read(Input& in);
    static void write(Writer& w, const cue::CueTreeRows& rows);
};

}  // namespace tiberlin::json
