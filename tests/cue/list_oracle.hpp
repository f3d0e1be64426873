#pragma once
// The tree queries written the plain way: parent links walked one lookup at a
// time, children met in list order. Obviously faithful; the indexed queries
// must agree with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "cue/list.hpp"
#include "cue/tree_index.hpp"

namespace tiberlin::cue::oracle {

// A cue with only what the tree reads: its id, parent and type (stamped t0).
inline Cue tree_cue(std::string id, std::optional<std::string> parent = std::nullopt, CueType type = CueType::memo) {
    Cue c;
    c.id = CueId(std::move(id));
    c.cue_type = type;
    c.created_at = c.updated_at = "t0";
    if (parent) c.parent_id = CueId(*parent);
    return c;
}

// The tree queries over one list of cues, each walking parent links a lookup
// at a time. A lookup gives the first cue with the id, as a scan from the
// list's start does, and the children of an id come in list order, as a
// scan meets them; both are tabled once, so a check of thousands of queries
// over a large list costs what the queries do, not a scan each.
class Plain {
public:
    explicit Plain(const std::vector<Cue>& cues) : cues_(cues) {
        for (const Cue& c : cues) {
            first_.try_emplace(c.id.text, &c);
            if (c.parent_id) children_[c.parent_id->text].push_back(&c);
        }
    }

    const std::vector<Cue>& cues() const { return cues_; }

    const Cue* find(const std::string& id) const {
        const auto found = first_.find(id);
        return found == first_.end() ? nullptr : found->second;
    }

    // Every cue whose parent is `id`, in list order.
    const std::vector<const Cue*>& children(const std::string& id) const {
        static const std::vector<const Cue*> none;
        const auto found = children_.find(id);
        return found == children_.end() ? none : found->second;
    }

    std::vector<CueId> ancestor_ids(const CueId& id) const {
        std::string current = id.text;
        std::set<std::string> visited{current};
        std::vector<CueId> out;
        while (true) {
            const Cue* c = find(current);
            if (!c || !c->parent_id || c->parent_id->text.empty()) return out;
            if (!visited.insert(c->parent_id->text).second) return out;
            out.push_back(*c->parent_id);
            current = c->parent_id->text;
        }
    }

    // The walks up stop at 100 steps, so the cues they visited are few: kept
    // by address (one cue per id, the first), looked through in turn.
    using Visited = std::vector<const Cue*>;
    static bool visit(Visited& visited, const Cue* c) {
        if (std::find(visited.begin(), visited.end(), c) != visited.end()) return false;
        visited.push_back(c);
        return true;
    }

    std::size_t compute_depth(const CueId& id) const {
        std::size_t depth = 0;
        const Cue* c = find(id.text);
        Visited visited;
        while (true) {
            if (!c) return depth;
            if (depth == 100) return 100;
            if (!visit(visited, c)) return depth;
            const Cue* parent = c->parent_id ? find(c->parent_id->text) : nullptr;
            if (!parent) return depth;
            if (std::find(visited.begin(), visited.end(), parent) != visited.end()) return depth;
            ++depth;
            c = parent;
        }
    }

    bool is_descendant_of(const CueId& id, const CueId& ancestor) const {
        std::size_t steps = 0;
        const Cue* c = find(id.text);
        Visited visited;
        while (true) {
            if (!c || steps == 100) return false;
            if (!visit(visited, c)) return false;
            if (!c->parent_id) return false;
            if (c->parent_id->text == ancestor.text) return true;
            ++steps;
            c = find(c->parent_id->text);
        }
    }

    bool ancestor_collapsed(const CueId& id) const {
        std::size_t steps = 0;
        const Cue* c = find(id.text);
        Visited visited;
        while (true) {
            if (!c || steps == 100) return false;
            if (!visit(visited, c)) return false;
            if (!c->parent_id) return false;
            const Cue* parent = find(c->parent_id->text);
            if (!parent) return false;
            if (parent->collapsed) return true;
            ++steps;
            c = parent;
        }
    }

    std::vector<CueId> descendant_ids(const CueId& id) const {
        std::vector<std::string> stack{id.text};
        std::set<std::string> visited{id.text};
        std::vector<CueId> out;
        while (!stack.empty()) {
            const std::string current = stack.back();
            stack.pop_back();
            for (const Cue* c : children(current)) {
                out.push_back(c->id);
                if (visited.insert(c->id.text).second) stack.push_back(c->id.text);
            }
        }
        return out;
    }

    std::vector<CueId> subtree_ids_in_flat_order(const CueId& root) const {
        std::vector<CueId> out;
        for (const auto& c : cues_) {
            if (c.id == root || is_descendant_of(c.id, root)) out.push_back(c.id);
        }
        return out;
    }

    CueTreeEntry row(const Cue& c) const {
        return CueTreeEntry{c.id,        compute_depth(c.id), !ancestor_collapsed(c.id),
                            c.parent_id, !children(c.id.text).empty(), c.collapsed};
    }

    std::vector<CueTreeEntry> traverse_canonical() const {
        std::vector<CueTreeEntry> rows;
        std::set<std::string> visited;
        for (const auto& c : cues_) {
            if (!c.parent_id) traverse_recursive(c.id, rows, visited);
        }
        for (const auto& c : cues_) {
            if (!visited.contains(c.id.text)) rows.push_back(row(c));
        }
        return rows;
    }

private:
    void traverse_recursive(const CueId& id, std::vector<CueTreeEntry>& rows, std::set<std::string>& visited) const {
        if (!visited.insert(id.text).second) return;
        const Cue* c = find(id.text);
        if (!c) return;
        rows.push_back(row(*c));
        for (const Cue* child : children(id.text)) traverse_recursive(child->id, rows, visited);
    }

    const std::vector<Cue>& cues_;
    std::unordered_map<std::string, const Cue*> first_;
    std::unordered_map<std::string, std::vector<const Cue*>> children_;
};

inline const Cue* find(const std::vector<Cue>& cues, const std::string& id) { return Plain(cues).find(id); }
inline std::vector<CueId> ancestor_ids(const std::vector<Cue>& cues, const CueId& id) {
    return Plain(cues).ancestor_ids(id);
}
inline std::size_t compute_depth(const std::vector<Cue>& cues, const CueId& id) {
    return Plain(cues).compute_depth(id);
}
inline bool is_descendant_of(const std::vector<Cue>& cues, const CueId& id, const CueId& ancestor) {
    return Plain(cues).is_descendant_of(id, ancestor);
}
inline bool ancestor_collapsed(const std::vector<Cue>& cues, const CueId& id) {
    return Plain(cues).ancestor_collapsed(id);
}
inline std::vector<CueId> descendant_ids(const std::vector<Cue>& cues, const CueId& id) {
    return Plain(cues).descendant_ids(id);
}
inline std::vector<CueId> subtree_ids_in_flat_order(const std::vector<Cue>& cues, const CueId& root) {
    return Plain(cues).subtree_ids_in_flat_order(root);
}
inline std::vector<CueTreeEntry> traverse_canonical(const std::vector<Cue>& cues) {
    return Plain(cues).traverse_canonical();
}

// Whether the list's kept index answers every question as a scan of its
// cues does: every lookup by id, the rows, and the walks from each of
// `sampled` (ids in the list or not).
inline ::testing::AssertionResult index_matches_scan(const CueList& list, const std::vector<CueId>& sampled) {
    const std::vector<Cue> cues = list.cues().to_cues();
    const Plain plain(cues);
    const auto fail = [](const std::string& what, const CueId& id) {
        return ::testing::AssertionFailure() << what << " of " << debug_form(id);
    };
    // The list's own cue at the position a scan finds, or null.
    const auto scanned = [&](const std::string& id) -> const Cue* {
        const Cue* found = plain.find(id);
        return found ? &list.cues()[static_cast<std::size_t>(found - cues.data())] : nullptr;
    };
    for (const Cue& c : cues) {
        if (list.find(c.id) != scanned(c.id.text)) return fail("find", c.id);
        if (&list.cues()[list.position_of(c.id)] != scanned(c.id.text)) return fail("position_of", c.id);
        std::vector<std::size_t> children;
        for (const Cue* child : plain.children(c.id.text)) children.push_back(static_cast<std::size_t>(child - cues.data()));
        const auto indexed = list.index().children_of(c.id.text);
        if (std::vector<std::size_t>(indexed.begin(), indexed.end()) != children) return fail("children_of", c.id);
    }
    if (list.traverse_canonical() != plain.traverse_canonical()) {
        return ::testing::AssertionFailure() << "traverse_canonical";
    }
    for (const CueId& id : sampled) {
        if (list.find(id) != scanned(id.text)) return fail("find", id);
        if (list.ancestor_ids(id) != plain.ancestor_ids(id)) return fail("ancestor_ids", id);
        if (list.descendant_ids(id) != plain.descendant_ids(id)) return fail("descendant_ids", id);
        if (list.subtree_ids_in_flat_order(id) != plain.subtree_ids_in_flat_order(id)) {
            return fail("subtree_ids_in_flat_order", id);
        }
        for (const CueId& other : sampled) {
            if (list.is_descendant_of(id, other) != plain.is_descendant_of(id, other)) {
                return fail("is_descendant_of " + other.text, id);
            }
        }
    }
    std::vector<CueId> all_subtrees;
    std::set<std::string> seen;
    for (const CueId& root : sampled) {
        for (const CueId& id : plain.subtree_ids_in_flat_order(root)) {
            if (seen.insert(id.text).second) all_subtrees.push_back(id);
        }
    }
    if (list.union_of_subtree_ids(sampled) != all_subtrees) {
        return ::testing::AssertionFailure() << "union_of_subtree_ids";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tiberlin::cue::oracle
