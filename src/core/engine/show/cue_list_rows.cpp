#include "core/engine/show/cue_list_rows.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "cue/tree_index.hpp"

namespace tiberlin::core {

namespace {

using Kind = cue::CueList::ShapeChange::Kind;
using Added = cue::CueTreeRows::Splice::Added;
constexpr std::size_t kNone = cue::TreeIndex::npos;

// Past this many placed subtrees a build is as cheap as finding each one's
// place among its siblings.
constexpr std::size_t kMostFollowed = 256;

// The row a placed subtree goes before, in rows that a list of plain trees
// had before: the row of the next cue, of those that stayed, after the
// subtree. `added` marks the placed positions.
class SubtreePlaces {
public:
    SubtreePlaces(const cue::TreeIndex& index, const std::vector<bool>& added) : index_(index), added_(added) {}

    // The cue whose row the subtree at `p` goes before (kNone for the end
    // of the rows), and how many levels up from `p` the walk went to find
    // it: of two subtrees before the same row, the one found further up
    // closes a subtree around the other and comes after it.
    std::pair<std::size_t, std::size_t> after_subtree(std::size_t p) const {
        for (std::size_t up = 0;; ++up) {
            if (!index_.has_parent_link(p)) return {next_root(p), up};
            const std::size_t parent = index_.parent_of(p);
            const auto siblings = index_.children_at(parent);
            for (auto it = std::upper_bound(siblings.begin(), siblings.end(), p); it != siblings.end(); ++it) {
                if (!added_[*it]) return {*it, up};
            }
            p = parent;
        }
    }

private:
    // The first old cue without a parent after position p.
    std::size_t next_root(std::size_t p) const {
        if (const auto known = roots_.find(p); known != roots_.end()) return known->second;
        std::size_t q = p + 1;
        while (q < added_.size() && (added_[q] || index_.has_parent_link(q))) ++q;
        const std::size_t found = q < added_.size() ? q : kNone;
        roots_.emplace(p, found);
        return found;
    }

    const cue::TreeIndex& index_;
    const std::vector<bool>& added_;
    mutable std::unordered_map<std::size_t, std::size_t> roots_;
};

}  // namespace

bool CueListRows::place_subtrees(const cue::TreeIndex& index, const std::vector<std::size_t>& gone,
                                 const std::vector<std::size_t>& added, const std::vector<std::size_t>& sources,
                                 cue::CueTreeRows::Splice& splice, std::vector<std::size_t>& rows_of) const {
    const cue::CueTreeRows& before = *rows;
    const cue::CueRecords& cues = index.cues();
    const std::size_t n = cues.size();
    const std::size_t o = n + gone.size() - added.size();
    if (before.size() != o || row_of_position.size() != o) return false;
    std::vector<bool> is_added(n, false);
    for (const std::size_t p : added) is_added[p] = true;
    // The old position of each cue that stayed where it was in the tree.
    std::vector<std::size_t> old_of(n, kNone);
    for (std::size_t p = 0, q = 0, g = 0; p < n; ++p) {
        if (is_added[p]) continue;
        for (; g < gone.size() && gone[g] == q; ++g) ++q;
        old_of[p] = q++;
    }
    const auto old_row = [&](std::size_t p) { return row_of_position[old_of[p]]; };
    // The placed subtrees' tops (placed cues below a cue that stayed, or
    // roots), each with the row it goes before. A placed cue that a cue
    // that stayed names as its parent, or whose parent is missing, leaves
    // the forest.
    struct Top {
        std::size_t before;
        std::size_t up;
        std::size_t position;
    };
    std::vector<Top> tops;
    const SubtreePlaces places(index, is_added);
    for (const std::size_t p : added) {
        for (const std::size_t child : index.children_at(p)) {
            if (!is_added[child]) return false;
        }
        if (index.has_parent_link(p)) {
            const std::size_t parent = index.parent_of(p);
            if (parent == kNone) return false;
            if (is_added[parent]) continue;
        }
        // Each top looks for its place among its siblings.
        if (tops.size() == kMostFollowed) return false;
        const auto [next, up] = places.after_subtree(p);
        tops.push_back(Top{next == kNone ? o : old_row(next), up, p});
    }
    std::sort(tops.begin(), tops.end(), [](const Top& a, const Top& b) {
        return a.before != b.before ? a.before < b.before : a.up != b.up ? a.up > b.up : a.position < b.position;
    });
    // The rows that show the cues whose children changed: the new parents
    // of the tops, and the old parents of those that moved.
    std::vector<std::size_t> parents;
    // Each top's subtree in the order of its rows: depth first, children in
    // list order.
    struct Pending {
        std::size_t position;
        std::uint32_t depth;
        bool visible;
    };
    std::vector<Pending> stack;
    for (const Top& top : tops) {
        Pending first{top.position, 0, true};
        if (index.has_parent_link(top.position)) {
            const std::size_t parent = index.parent_of(top.position);
            const cue::CueTreeEntry& above = before[old_row(parent)];
            first.depth = static_cast<std::uint32_t>(above.depth + 1);
            first.visible = above.visible && !above.collapsed;
            parents.push_back(parent);
        }
        const std::size_t source = sources[static_cast<std::size_t>(
            std::lower_bound(added.begin(), added.end(), top.position) - added.begin())];
        if (source != Added::kNew) {
            const auto& was_below = before[row_of_position[source]].parent_id;
            const std::size_t parent = was_below ? index.find(was_below->text) : kNone;
            if (parent != kNone && !is_added[parent]) parents.push_back(parent);
        }
        stack.push_back(first);
        while (!stack.empty()) {
            const Pending at = stack.back();
            stack.pop_back();
            if (at.depth + 1 >= cue::TreeIndex::kMaxDepth || splice.added.size() == added.size()) return false;
            const auto children = index.children_at(at.position);
            const std::size_t from = sources[static_cast<std::size_t>(
                std::lower_bound(added.begin(), added.end(), at.position) - added.begin())];
            splice.added.push_back(Added{top.before, at.position, at.depth, at.visible, !children.empty(),
                                         from == Added::kNew ? Added::kNew : row_of_position[from]});
            const bool open = at.visible && !cues[at.position].collapsed;
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, at.depth + 1, open});
        }
    }
    // Placed cues no top reaches lie on a cycle.
    if (splice.added.size() != added.size()) return false;
    for (const std::size_t p : parents) {
        const std::size_t r = old_row(p);
        if (before[r].has_children != index.has_children(p)) splice.flipped.push_back(r);
    }
    std::sort(splice.flipped.begin(), splice.flipped.end());
    splice.flipped.erase(std::unique(splice.flipped.begin(), splice.flipped.end()), splice.flipped.end());
    for (const std::size_t q : gone) splice.dropped.push_back(row_of_position[q]);
    std::sort(splice.dropped.begin(), splice.dropped.end());
    // Old row r is now r less the dropped rows before it plus the new rows
    // before it; new row k of the splice went before row `before`, behind
    // the k new rows before it.
    const auto dropped_before = [&](std::size_t r) {
        return static_cast<std::size_t>(std::lower_bound(splice.dropped.begin(), splice.dropped.end(), r) -
                                        splice.dropped.begin());
    };
    rows_of.resize(n);
    for (std::size_t k = 0; k < splice.added.size(); ++k) {
        const Added& row = splice.added[k];
        rows_of[row.position] = row.before - dropped_before(row.before) + k;
    }
    std::vector<std::size_t> moved(o);
    for (std::size_t r = 0, d = 0, k = 0; r < o; ++r) {
        for (; d < splice.dropped.size() && splice.dropped[d] < r; ++d) {
        }
        for (; k < splice.added.size() && splice.added[k].before <= r; ++k) {
        }
        moved[r] = r - d + k;
    }
    for (std::size_t p = 0; p < n; ++p) {
        if (!is_added[p]) rows_of[p] = moved[old_row(p)];
    }
    return true;
}

void CueListRows::build(const cue::CueList& list) {
    if (follow(list)) return;
    rows = Shared<cue::CueTreeRows>(cue::build_tree_rows(list, *rows, row_of_position, &forest));
    shape = list.shape_version();
    find_next_visible();
}

void CueListRows::find_next_visible() {
    const cue::CueTreeRows& built = *rows;
    next_visible.assign(built.size(), npos);
    std::size_t next = npos;
    for (std::size_t r = built.size(); r-- > 0;) {
        next_visible[r] = next;
        if (built.visible(r)) next = r;
    }
}

bool CueListRows::follow(const cue::CueList& list) {
    const cue::CueList::ShapeChange& change = list.last_shape_change();
    if (!forest || change.kind == Kind::none || shape == 0 || change.from != shape ||
        change.to != list.shape_version()) {
        return false;
    }
    const cue::CueTreeRows& before = *rows;
    const cue::TreeIndex& index = list.index();
    const cue::CueRecords& cues = list.cues();
    const std::size_t n = cues.size();
    const std::vector<std::size_t>& positions = change.positions;
    cue::CueTreeRows::Splice splice;
    std::vector<std::size_t> rows_of;
    if (change.kind != Kind::removed) {
        std::vector<std::size_t> added = positions;
        std::vector<std::size_t> sources(positions.size(), Added::kNew);
        std::vector<std::size_t> gone;
        if (change.kind == Kind::moved) {
            gone = positions;
            sources = positions;
            for (std::size_t k = 0; k < added.size(); ++k) added[k] = change.moved_to + k;
        }
        if (!place_subtrees(index, gone, added, sources, splice, rows_of)) return false;
    } else {
        const std::size_t o = n + positions.size();
        if (before.size() != o || row_of_position.size() != o) return false;
        for (const cue::CueRecordPtr& record : change.removed) {
            // Cues left naming a removed cue as their parent leave the forest.
            if (!index.children_of(record->cue().id.text).empty()) return false;
        }
        for (const std::size_t q : positions) splice.dropped.push_back(row_of_position[q]);
        std::sort(splice.dropped.begin(), splice.dropped.end());
        // The old position of the cue now at p.
        const auto old_of = [&](std::size_t p) {
            std::size_t q = p;
            for (std::size_t seen = 0;;) {
                const auto gone = static_cast<std::size_t>(std::upper_bound(positions.begin(), positions.end(), q) -
                                                           positions.begin());
                if (gone == seen) return q;
                q = p + gone;
                seen = gone;
            }
        };
        for (const cue::CueRecordPtr& record : change.removed) {
            const auto& parent_id = record->cue().parent_id;
            if (!parent_id) continue;
            const std::size_t parent = index.find(parent_id->text);
            // A parent removed too has no row left to change.
            if (parent == kNone || !index.children_at(parent).empty()) continue;
            splice.flipped.push_back(row_of_position[old_of(parent)]);
        }
        std::sort(splice.flipped.begin(), splice.flipped.end());
        splice.flipped.erase(std::unique(splice.flipped.begin(), splice.flipped.end()), splice.flipped.end());
        std::vector<std::size_t> moved(o);
        std::size_t k = 0;
        for (std::size_t r = 0; r < o; ++r) {
            while (k < splice.dropped.size() && splice.dropped[k] < r) ++k;
            moved[r] = r - k;
        }
        rows_of.resize(n);
        for (std::size_t q = 0, p = 0, gone = 0; q < o; ++q) {
            if (gone < positions.size() && positions[gone] == q) {
                ++gone;
                continue;
            }
            rows_of[p++] = moved[row_of_position[q]];
        }
    }
    rows = Shared<cue::CueTreeRows>(before.spliced(cues, splice, rows_of));
    row_of_position = std::move(rows_of);
    shape = list.shape_version();
    find_next_visible();
    return true;
}

CueListRows CueListRows::of(const cue::CueList& list) {
    CueListRows built;
    built.build(list);
    return built;
}

}  // namespace tiberlin::core
