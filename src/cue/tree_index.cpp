#include "cue/tree_index.hpp"

namespace tiberlin::cue {

TreeIndex::TreeIndex(const std::vector<Cue>& cues) : cues_(&cues) {
    const std::size_t n = cues.size();
    first_by_id_.reserve(n);
    first_.resize(n);
    parent_.assign(n, npos);
    seen_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        first_[i] = first_by_id_.try_emplace(cues[i].id.text, i).first->second;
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

bool TreeIndex::has_children(std::size_t i) const { return children_by_parent_.contains((*cues_)[i].id.text); }

std::size_t TreeIndex::depth(std::size_t i) const {
    // Positions seen on this walk carry this walk's stamp: a cycle stops at
    // its first repeat, in constant time per step.
    const std::uint32_t stamp = ++stamp_;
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
        if (!(*cues_)[p].parent_id) return false;
        const std::size_t parent = parent_[p];
        if (parent == npos) return false;
        if ((*cues_)[parent].collapsed) return true;
        p = parent;
    }
    return false;
}

bool TreeIndex::is_descendant_of(std::size_t i, std::string_view ancestor) const {
    std::size_t p = first_[i];
    for (std::size_t step = 0; step < kMaxDepth; ++step) {
        const auto& parent_id = (*cues_)[p].parent_id;
        if (!parent_id) return false;
        if (parent_id->text == ancestor) return true;
        p = parent_[p];
        if (p == npos) return false;
    }
    return false;
}

std::vector<std::size_t> TreeIndex::subtree_positions(std::string_view root) const {
    const auto& cues = *cues_;
    const std::size_t n = cues.size();
    // The answer depends only on the first cue of each id: decide it once.
    std::vector<signed char> decided(n, -1);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t f = first_[i];
        if (decided[f] < 0) decided[f] = (cues[f].id.text == root || is_descendant_of(f, root)) ? 1 : 0;
        if (decided[f] == 1) out.push_back(i);
    }
    return out;
}

std::vector<std::vector<std::size_t>> TreeIndex::subtrees_positions(const std::vector<std::string_view>& roots) const {
    const auto& cues = *cues_;
    std::unordered_map<std::string_view, std::size_t> slot_of;
    for (const std::string_view root : roots) slot_of.try_emplace(root, slot_of.size());
    std::vector<std::vector<std::size_t>> members(slot_of.size());
    // A position belongs to the subtree of its first cue's id and of every
    // id on the walk up from there.
    const auto add = [&](std::string_view root, std::size_t i) {
        auto slot = slot_of.find(root);
        if (slot == slot_of.end()) return;
        auto& list = members[slot->second];
        if (list.empty() || list.back() != i) list.push_back(i);
    };
    for (std::size_t i = 0; i < cues.size(); ++i) {
        add(cues[first_[i]].id.text, i);
        for_each_ancestor_id(i, [&](std::string_view root) { add(root, i); });
    }
    std::vector<std::vector<std::size_t>> out;
    out.reserve(roots.size());
    for (const std::string_view root : roots) out.push_back(members[slot_of.at(root)]);
    return out;
}

}  // namespace tiberlin::cue
