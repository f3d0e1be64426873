#include "core/engine/show/show_document.hpp"

namespace tiberlin::core {

const std::vector<cue::CueTreeEntry>& ShowDocument::rows() const {
    if (cue_tree_dirty || rows_shape_ != cue_list.shape_version()) {
        cue_tree_ = Shared<std::vector<cue::CueTreeEntry>>(cue_list.traverse_canonical());
        rows_shape_ = cue_list.shape_version();
        cue_tree_dirty = false;
        rows_stamp_.touch();
        index_rows();
    }
    return *cue_tree_;
}

const Shared<std::vector<cue::CueTreeEntry>>& ShowDocument::shared_rows() const {
    rows();
    return cue_tree_;
}

void ShowDocument::index_rows() const {
    const std::vector<cue::CueTreeEntry>& cue_tree = *cue_tree_;
    first_row_.clear();
    first_row_.reserve(cue_tree.size());
    for (std::size_t r = 0; r < cue_tree.size(); ++r) first_row_.try_emplace(cue_tree[r].cue_id.text, r);
    next_visible_.assign(cue_tree.size(), npos);
    std::size_t next = npos;
    for (std::size_t r = cue_tree.size(); r-- > 0;) {
        next_visible_[r] = next;
        if (cue_tree[r].visible) next = r;
    }
}

std::size_t ShowDocument::visible_row_of(const cue::CueId& id) const {
    const auto& all = rows();
    auto it = first_row_.find(id.text);
    if (it == first_row_.end() || !all[it->second].visible) return npos;
    return it->second;
}

std::size_t ShowDocument::next_visible_row(std::size_t row) const {
    rows();
    return row < next_visible_.size() ? next_visible_[row] : npos;
}

}  // namespace tiberlin::core
