#pragma once
// The tree queries written the plain way: every lookup scans the list from its
// start. Slow, obviously faithful; the indexed queries must agree with it.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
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

inline const Cue* find(const std::vector<Cue>& cues, const std::string& id) {
    for (const auto& c : cues) {
        if (c.id.text == id) return &c;
    }
    return nullptr;
}

inline std::vector<CueId> ancestor_ids(const std::vector<Cue>& cues, const CueId& id) {
    std::string current = id.text;
    std::set<std::string> visited{current};
    std::vector<CueId> out;
    while (true) {
        const Cue* c = find(cues, current);
        if (!c || !c->parent_id || c->parent_id->text.empty()) return out;
        if (!visited.insert(c->parent_id->text).second) return out;
        out.push_back(*c->parent_id);
        current = c->parent_id->text;
    }
}

inline std::size_t compute_depth(const std::vector<Cue>& cues, const CueId& id) {
    std::size_t depth = 0;
    std::string current = id.text;
    std::set<std::string> visited;
    while (true) {
        const Cue* c = find(cues, current);
        if (!c) return depth;
        if (depth == 100) return 100;
        if (!visited.insert(c->id.text).second) return depth;
        if (!c->parent_id || !find(cues, c->parent_id->text)) return depth;
        if (visited.contains(c->parent_id->text)) return depth;
        ++depth;
        current = c->parent_id->text;
    }
}

inline bool is_descendant_of(const std::vector<Cue>& cues, const CueId& id, const CueId& ancestor) {
    std::size_t steps = 0;
    std::string current = id.text;
    std::set<std::string> visited;
    while (true) {
        const Cue* c = find(cues, current);
        if (!c || steps == 100) return false;
        if (!visited.insert(c->id.text).second) return false;
        if (!c->parent_id) return false;
        if (c->parent_id->text == ancestor.text) return true;
        ++steps;
        current = c->parent_id->text;
    }
}

inline bool ancestor_collapsed(const std::vector<Cue>& cues, const CueId& id) {
    std::size_t steps = 0;
    std::string current = id.text;
    std::set<std::string> visited;
    while (true) {
        const Cue* c = find(cues, current);
        if (!c || steps == 100) return false;
        if (!visited.insert(c->id.text).second) return false;
        if (!c->parent_id) return false;
        const Cue* parent = find(cues, c->parent_id->text);
        if (!parent) return false;
        if (parent->collapsed) return true;
        ++steps;
        current = c->parent_id->text;
    }
}

inline std::vector<CueId> descendant_ids(const std::vector<Cue>& cues, const CueId& id) {
    std::vector<std::string> stack{id.text};
    std::set<std::string> visited{id.text};
    std::vector<CueId> out;
    while (!stack.empty()) {
        const std::string current = stack.back();
        stack.pop_back();
        for (const auto& c : cues) {
            if (c.parent_id && c.parent_id->text == current) {
                out.push_back(c.id);
                if (visited.insert(c.id.text).second) stack.push_back(c.id.text);
            }
        }
    }
    return out;
}

inline std::vector<CueId> subtree_ids_in_flat_order(const std::vector<Cue>& cues, const CueId& root) {
    std::vector<CueId> out;
    for (const auto& c : cues) {
        if (c.id == root || is_descendant_of(cues, c.id, root)) out.push_back(c.id);
    }
    return out;
}

inline CueTreeEntry row(const std::vector<Cue>& cues, const Cue& c) {
    bool has_children = false;
    for (const auto& other : cues) has_children |= other.parent_id && other.parent_id->text == c.id.text;
    return CueTreeEntry{
        c.id, oracle::compute_depth(cues, c.id), !oracle::ancestor_collapsed(cues, c.id), c.parent_id, has_children, c.collapsed};
}

inline void traverse_recursive(const std::vector<Cue>& cues, const CueId& id, std::vector<CueTreeEntry>& rows,
                               std::set<std::string>& visited) {
    if (!visited.insert(id.text).second) return;
    const Cue* c = find(cues, id.text);
    if (!c) return;
    rows.push_back(row(cues, *c));
    for (const auto& child : cues) {
        if (child.parent_id && child.parent_id->text == id.text) traverse_recursive(cues, child.id, rows, visited);
    }
}

inline std::vector<CueTreeEntry> traverse_canonical(const std::vector<Cue>& cues) {
    std::vector<CueTreeEntry> rows;
    std::set<std::string> visited;
    for (const auto& c : cues) {
        if (!c.parent_id) traverse_recursive(cues, c.id, rows, visited);
    }
    for (const auto& c : cues) {
        if (!visited.contains(c.id.text)) rows.push_back(row(cues, c));
    }
    return rows;
}

// Whether the list's kept index answers every question as a scan of its
// cues does: every lookup by id, the rows, and the walks from each of
// `sampled` (ids in the list or not).
inline ::testing::AssertionResult index_matches_scan(const CueList& list, const std::vector<CueId>& sampled) {
    const std::vector<Cue> cues = list.cues().to_cues();
    const auto fail = [](const std::string& what, const CueId& id) {
        return ::testing::AssertionFailure() << what << " of " << debug_form(id);
    };
    // The list's own cue at the position a scan finds, or null.
    const auto scanned = [&](const std::string& id) -> const Cue* {
        const Cue* found = find(cues, id);
        return found ? &list.cues()[static_cast<std::size_t>(found - cues.data())] : nullptr;
    };
    for (const Cue& c : cues) {
        if (list.find(c.id) != scanned(c.id.text)) return fail("find", c.id);
        if (&list.cues()[list.position_of(c.id)] != scanned(c.id.text)) return fail("position_of", c.id);
        std::vector<std::size_t> children;
        for (std::size_t p = 0; p < cues.size(); ++p) {
            if (cues[p].parent_id == c.id) children.push_back(p);
        }
        const auto indexed = list.index().children_of(c.id.text);
        if (std::vector<std::size_t>(indexed.begin(), indexed.end()) != children) return fail("children_of", c.id);
    }
    if (list.traverse_canonical() != traverse_canonical(cues)) {
        return ::testing::AssertionFailure() << "traverse_canonical";
    }
    for (const CueId& id : sampled) {
        if (list.find(id) != scanned(id.text)) return fail("find", id);
        if (list.ancestor_ids(id) != ancestor_ids(cues, id)) return fail("ancestor_ids", id);
        if (list.descendant_ids(id) != descendant_ids(cues, id)) return fail("descendant_ids", id);
        if (list.subtree_ids_in_flat_order(id) != subtree_ids_in_flat_order(cues, id)) {
            return fail("subtree_ids_in_flat_order", id);
        }
        for (const CueId& other : sampled) {
            if (list.is_descendant_of(id, other) != is_descendant_of(cues, id, other)) {
                return fail("is_descendant_of " + other.text, id);
            }
        }
    }
    std::vector<CueId> all_subtrees;
    std::set<std::string> seen;
    for (const CueId& root : sampled) {
        for (const CueId& id : subtree_ids_in_flat_order(cues, root)) {
            if (seen.insert(id.text).second) all_subtrees.push_back(id);
        }
    }
    if (list.union_of_subtree_ids(sampled) != all_subtrees) {
        return ::testing::AssertionFailure() << "union_of_subtree_ids";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tiberlin::cue::oracle
