#include "core/engine/show/show_document.hpp"

namespace tiberlin::core {

const cue::CueTreeRows& ShowDocument::rows() const {
    if (cue_tree_dirty || rows_shape_ != cue_list.shape_version()) {
        cue_tree_ = Shared<cue::CueTreeRows>(cue::build_tree_rows(cue_list, *cue_tree_, row_of_position_));
        rows_shape_ = cue_list.shape_version();
        cue_tree_dirty = false;
        rows_stamp_.touch();
        index_rows();
    }
    return *cue_tree_;
}

const Shared<cue::CueTreeRows>& ShowDocument::shared_rows() const {
    rows();
    return cue_tree_;
}

void ShowDocument::index_rows() const {
    const cue::CueTreeRows& cue_tree = *cue_tree_;
    next_visible_.assign(cue_tree.size(), npos);
    std::size_t next = npos;
    for (std::size_t r = cue_tree.size(); r-- > 0;) {
        next_visible_[r] = next;
        if (cue_tree[r].visible) next = r;
    }
}

std::size_t ShowDocument::visible_row_of(const cue::CueId& id) const {
    const auto& all = rows();
    // The first row showing an id is the row of its first cue.
    const std::size_t p = cue_list.position_of(id);
    if (p == cue::CueList::npos) return npos;
    const std::size_t row = row_of_position_[p];
    if (row == npos || !all[row].visible) return npos;
    return row;
}

std::size_t ShowDocument::next_visible_row(std::size_t row) const {
    rows();
    return row < next_visible_.size() ? next_visible_[row] : npos;
}

}  // namespace tiberlin::core
