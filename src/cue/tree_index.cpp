#include "cue/tree_index.hpp"

#include <algorithm>
#include <limits>

namespace tiberlin::cue {

TreeIndex::TreeIndex(CueRecords records) : cues_(std::move(records)) {
    const CueRecords& cues = cues_;
    const std::size_t n = cues.size();
    first_by_id_.reserve(n);
    first_.resize(n);
    parent_.assign(n, npos);
    next_repeat_.assign(n, npos);
    seen_.assign(n, 0);
    // The last position seen of each id, by its first position.
    std::vector<std::size_t> last(n, npos);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t f = first_by_id_.try_emplace(cues[i].id.text, i).first->second;
        first_[i] = f;
        if (f != i) next_repeat_[last[f]] = i;
        last[f] = i;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!cues[i].parent_id) continue;
        const std::string_view parent = cues[i].parent_id->text;
        children_by_parent_[parent].push_back(i);
        parent_[i] = find(parent);
    }
}

std::size_t TreeIndex::find(std::string_view id) const {
    auto it = first_by_id_.find(id);
    return it == first_by_id_.end() ? npos : it->second;
}

const std::vector<std::size_t>& TreeIndex::children_of(std::string_view id) const {
    static const std::vector<std::size_t> none;
    auto it = children_by_parent_.find(id);
    return it == children_by_parent_.end() ? none : it->second;
}

bool TreeIndex::has_children(std::size_t i) const { return children_by_parent_.contains(cues_[i].id.text); }

std::uint32_t TreeIndex::new_stamp() const {
    if (stamp_ == std::numeric_limits<std::uint32_t>::max()) {
        std::fill(seen_.begin(), seen_.end(), 0);
        stamp_ = 0;
    }
    return ++stamp_;
}

void TreeIndex::append_repeats(std::size_t first, std::vector<std::size_t>& out) const {
    for (std::size_t p = first; p != npos; p = next_repeat_[p]) out.push_back(p);
}

std::size_t TreeIndex::depth(std::size_t i) const {
    // Positions seen on this walk carry this walk's stamp: a cycle stops at
    // its first repeat, in constant time per step.
    const std::uint32_t stamp = new_stamp();
    std::size_t d = 0;
    std::size_t p = first_[i];
    while (true) {
        if (d == kMaxDepth || seen_[p] == stamp) return d;
        seen_[p] = stamp;
        const std::size_t parent = parent_[p];
        if (parent == npos || seen_[parent] == stamp) return d;
        ++d;
        p = parent;
    }
}

bool TreeIndex::ancestor_collapsed(std::size_t i) const {
    std::size_t p = first_[i];
    // Revisiting a position cannot change the answer, so the step bound alone
    // ends cycles here.
    for (std::size_t step = 0; step < kMaxDepth; ++step) {
        if (!cues_[p].parent_id) return false;
        const std::size_t parent = parent_[p];
        if (parent == npos) return false;
        if (cues_[parent].collapsed) return true;
        p = parent;
    }
    return false;
}

bool TreeIndex::is_descendant_of(std::size_t i, std::string_view ancestor) const {
    std::size_t p = first_[i];
    for (std::size_t step = 0; step < kMaxDepth; ++step) {
        const auto& parent_id = cues_[p].parent_id;
        if (!parent_id) return false;
        if (parent_id->text == ancestor) return true;
        p = parent_[p];
        if (p == npos) return false;
    }
    return false;
}

std::vector<std::size_t> TreeIndex::subtree_positions(std::string_view root) const {
    const auto& cues = cues_;
    std::vector<std::size_t> out;
    // Level by level down from the root: the children of an id whose first
    // cue is theirs are one link further from the root, so a cue at level k
    // meets the root after k links of its walk up. The first cue of each id
    // is taken once, the first time a level reaches it.
    const std::uint32_t stamp = new_stamp();
    if (const std::size_t r = find(root); r != npos) {
        seen_[r] = stamp;
        append_repeats(r, out);
    }
    std::vector<std::string_view> level{root};
    std::vector<std::string_view> next;
    for (std::size_t links = 0; links < kMaxDepth && !level.empty(); ++links) {
        next.clear();
        for (const std::string_view parent : level) {
            for (const std::size_t child : children_of(parent)) {
                if (first_[child] != child || seen_[child] == stamp) continue;
                seen_[child] = stamp;
                append_repeats(child, out);
                next.push_back(cues[child].id.text);
            }
        }
        level.swap(next);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::vector<std::size_t>> TreeIndex::subtrees_positions(const std::vector<std::string_view>& roots) const {
    std::vector<std::vector<std::size_t>> out;
    out.reserve(roots.size());
    for (const std::string_view root : roots) out.push_back(subtree_positions(root));
    return out;
}

}  // namespace tiberlin::cue
