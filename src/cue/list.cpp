#include "cue/list.hpp"

#include <unordered_set>

#include "cue/tree_index.hpp"

namespace tiberlin::cue {

MovePosition move_position_from_text(std::string_view text) {
    if (text == "after") return MovePosition::after;
    if (text == "inside") return MovePosition::inside;
    return MovePosition::before;
}

const Cue* CueList::find(const CueId& id) const {
    for (const auto& c : cues) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

Cue* CueList::find(const CueId& id) {
    for (auto& c : cues) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

std::vector<CueId> CueList::ancestor_ids(const CueId& id) const {
    const TreeIndex index(cues);
    std::vector<CueId> out;
    std::unordered_set<std::string_view> visited{id.text};
    std::size_t p = index.find(id.text);
    while (p != TreeIndex::npos) {
        const auto& parent = cues[p].parent_id;
        if (!parent || parent->text.empty()) break;
        if (!visited.insert(parent->text).second) break;
        out.push_back(*parent);
        p = index.parent_of(p);
    }
    return out;
}

std::vector<CueId> CueList::descendant_ids(const CueId& id) const {
    const TreeIndex index(cues);
    std::vector<CueId> out;
    std::unordered_set<std::string_view> visited{id.text};
    std::vector<std::string_view> stack{id.text};
    while (!stack.empty()) {
        const std::string_view current = stack.back();
        stack.pop_back();
        for (const std::size_t child : index.children_of(current)) {
            const std::string_view child_id = cues[child].id.text;
            out.push_back(cues[child].id);
            if (visited.insert(child_id).second) stack.push_back(child_id);
        }
    }
    return out;
}

bool CueList::is_descendant_of(const CueId& id, const CueId& ancestor) const {
    const TreeIndex index(cues);
    const std::size_t p = index.find(id.text);
    return p != TreeIndex::npos && index.is_descendant_of(p, ancestor.text);
}

std::vector<CueId> CueList::subtree_ids_in_flat_order(const CueId& root) const {
    const TreeIndex index(cues);
    std::vector<CueId> out;
    for (const std::size_t p : index.subtree_positions(root.text)) out.push_back(cues[p].id);
    return out;
}

std::vector<CueId> CueList::union_of_subtree_ids(const std::vector<CueId>& roots) const {
    const TreeIndex index(cues);
    std::vector<std::string_view> texts;
    texts.reserve(roots.size());
    for (const CueId& root : roots) texts.push_back(root.text);
    std::vector<CueId> out;
    std::unordered_set<std::string_view> seen;
    for (const auto& members : index.subtrees_positions(texts)) {
        for (const std::size_t p : members) {
            if (seen.insert(cues[p].id.text).second) out.push_back(cues[p].id);
        }
    }
    return out;
}

std::size_t compute_depth(const std::vector<Cue>& cues, const CueId& id) {
    const TreeIndex index(cues);
    const std::size_t p = index.find(id.text);
    return p == TreeIndex::npos ? 0 : index.depth(p);
}

bool ancestor_collapsed(const std::vector<Cue>& cues, const CueId& id) {
    const TreeIndex index(cues);
    const std::size_t p = index.find(id.text);
    return p != TreeIndex::npos && index.ancestor_collapsed(p);
}

std::vector<CueTreeEntry> CueList::traverse_canonical() const {
    const TreeIndex index(cues);
    const std::size_t n = cues.size();
    std::vector<CueTreeEntry> rows;
    rows.reserve(n);
    std::vector<bool> visited(n, false);  // by first position, i.e. by id
    const auto row = [&](std::size_t p) {
        const Cue& c = cues[p];
        return CueTreeEntry{c.id,        index.depth(p),        !index.ancestor_collapsed(p),
                            c.parent_id, index.has_children(p), c.collapsed};
    };
    // Depth-first pre-order from each root, with an explicit stack so that
    // deep chains cannot exhaust the call stack.
    std::vector<std::size_t> stack;
    for (std::size_t r = 0; r < n; ++r) {
        if (cues[r].parent_id) continue;
        stack.push_back(index.first_of(r));
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            if (visited[p]) continue;
            visited[p] = true;
            rows.push_back(row(p));
            const auto& children = index.children_of(cues[p].id.text);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(index.first_of(*it));
        }
    }
    // What no root reaches (orphans, cycles, cues below them) keeps its place.
    for (std::size_t p = 0; p < n; ++p) {
        if (!visited[index.first_of(p)]) rows.push_back(row(p));
    }
    return rows;
}

Result<void> CueList::validate_parent_assignment(const CueId& id, const std::optional<CueId>& new_parent) const {
    if (!new_parent) return {};
    if (*new_parent == id) return fail("A cue cannot be its own parent");
    if (is_descendant_of(*new_parent, id)) return fail("Cannot assign a descendant as parent");
    return {};
}

}  // namespace tiberlin::cue
