#include "core/engine/show/cue_list_rows.hpp"

#include <utility>

namespace tiberlin::core {

void CueListRows::build(const cue::CueList& list) {
    rows = Shared<cue::CueTreeRows>(cue::build_tree_rows(list, *rows, row_of_position));
    shape = list.shape_version();
    const cue::CueTreeRows& built = *rows;
    next_visible.assign(built.size(), npos);
    std::size_t next = npos;
    for (std::size_t r = built.size(); r-- > 0;) {
        next_visible[r] = next;
        if (built.visible(r)) next = r;
    }
}

CueListRows CueListRows::of(const cue::CueList& list) {
    CueListRows built;
    built.build(list);
    return built;
}

}  // namespace tiberlin::core
