#include "core/engine/show/show_document.hpp"

namespace tiberlin::core {

const std::vector<cue::CueTreeEntry>& ShowDocument::rows() const {
    if (cue_tree_dirty) {
        cue_tree = cue_list.traverse_canonical();
        cue_tree_dirty = false;
    }
    return cue_tree;
}

}  // namespace tiberlin::core
