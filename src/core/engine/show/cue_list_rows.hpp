#pragma once
// The rows of a cue list as the front end shows them, with what finding a
// visible row needs. Built from the list alone, so a show that takes the
// document's place whole (a load) has them built before the engine lock and
// only moved in under it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/state/shared.hpp"
#include "cue/list.hpp"
#include "cue/tree_rows.hpp"

namespace tiberlin::cue {
class TreeIndex;
}

namespace tiberlin::core {

struct CueListRows {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    Shared<cue::CueTreeRows> rows;
    // The shape stamp of the list they were built for; 0 for none.
    std::uint64_t shape = 0;
    // The row of each position of the list (npos for a repeated id).
    std::vector<std::size_t> row_of_position;
    // The visible row after each row, or npos.
    std::vector<std::size_t> next_visible;
    // Whether the list they were built for was a plain forest (see
    // cue::build_tree_rows): then an insertion, removal or move of whole
    // subtrees changes a few rows, which follow() makes alone.
    bool forest = false;

    // Built again for `list`, sharing each row of the current rows that
    // stays the same. Builds the list's index too.
    void build(const cue::CueList& list);
    // The rows made to follow the list's last change of shape alone (its
    // insertion, removal or move of whole subtrees, on rows of the list it
    // changed, a plain forest): costs the change and a few passes over flat
    // arrays, no walk of the tree. False, with nothing changed, when only a
    // build can.
    bool follow(const cue::CueList& list);
    // Rows built for `list` alone, as a load installs them.
    static CueListRows of(const cue::CueList& list);

private:
    void find_next_visible();
    // The splice and the row of each position for a change that put whole
    // subtrees at the ascending positions `added` of the list: new cues
    // (sources kNew) or cues that were at the positions `sources`, all
    // listed in `gone` (ascending). Every other cue kept its parent. False
    // when the rows cannot follow alone.
    bool place_subtrees(const cue::TreeIndex& index, const std::vector<std::size_t>& gone,
                        const std::vector<std::size_t>& added, const std::vector<std::size_t>& sources,
                        cue::CueTreeRows::Splice& splice, std::vector<std::size_t>& rows_of) const;
};

}  // namespace tiberlin::core
