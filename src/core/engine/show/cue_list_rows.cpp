#include "core/engine/show/cue_list_rows.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "cue/tree_index.hpp"

namespace tiberlin::core {

namespace {

using Kind = cue::CueList::ShapeChange::Kind;
constexpr std::size_t kNone = cue::TreeIndex::npos;

// Past this many new cues a build is as cheap as finding each one's row.
constexpr std::size_t kMostFollowed = 256;

// The row a new leaf goes before, in rows that a list of plain trees had
// before cues were inserted: the row of the next cue after its subtree.
// `added` marks the new positions.
class LeafPlaces {
public:
    LeafPlaces(const cue::TreeIndex& index, const std::vector<bool>& added) : index_(index), added_(added) {}

    // The old cue whose row a new row at `p` goes before (kNone for the end
    // of the rows), and how many levels up from `p` the walk went to find
    // it: of two new rows before the same row, the one found further up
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
    if (change.kind == Kind::inserted) {
        const std::size_t o = n - positions.size();
        if (positions.size() > kMostFollowed || before.size() != o || row_of_position.size() != o) return false;
        std::vector<bool> added(n, false);
        for (const std::size_t p : positions) added[p] = true;
        // The old position of a cue the insertion kept at p.
        const auto old_of = [&](std::size_t p) {
            return p - static_cast<std::size_t>(std::lower_bound(positions.begin(), positions.end(), p) -
                                                positions.begin());
        };
        const auto old_row = [&](std::size_t p) { return row_of_position[old_of(p)]; };
        const LeafPlaces places(index, added);
        // Each new row: the row it goes before, how far up that was found,
        // its position.
        std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> order;
        order.reserve(positions.size());
        for (const std::size_t p : positions) {
            // A new cue with children (or one that cues already listed name
            // as their parent) is more than a leaf.
            if (!index.children_at(p).empty()) return false;
            cue::CueTreeRows::Splice::Added row{0, p, 0, true};
            if (index.has_parent_link(p)) {
                const std::size_t parent = index.parent_of(p);
                if (parent == kNone || added[parent]) return false;
                const std::size_t r = old_row(parent);
                const cue::CueTreeEntry& above = before[r];
                if (above.depth + 2 >= cue::TreeIndex::kMaxDepth) return false;
                row.depth = static_cast<std::uint32_t>(above.depth + 1);
                row.visible = above.visible && !above.collapsed;
                if (!above.has_children) splice.flipped.push_back(r);
            }
            const auto [next, up] = places.after_subtree(p);
            order.emplace_back(next == kNone ? o : old_row(next), up, p);
            splice.added.push_back(row);
        }
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            return std::get<0>(a) != std::get<0>(b)   ? std::get<0>(a) < std::get<0>(b)
                   : std::get<1>(a) != std::get<1>(b) ? std::get<1>(a) > std::get<1>(b)
                                                      : std::get<2>(a) < std::get<2>(b);
        });
        std::vector<cue::CueTreeRows::Splice::Added> sorted;
        sorted.reserve(order.size());
        for (const auto& [next, up, p] : order) {
            cue::CueTreeRows::Splice::Added row = splice.added[static_cast<std::size_t>(
                std::lower_bound(positions.begin(), positions.end(), p) - positions.begin())];
            row.before = next;
            sorted.push_back(row);
        }
        splice.added = std::move(sorted);
        std::sort(splice.flipped.begin(), splice.flipped.end());
        splice.flipped.erase(std::unique(splice.flipped.begin(), splice.flipped.end()), splice.flipped.end());
        // Old row r is now r plus the new rows before it; new row k of the
        // splice went before row `before`, behind the k new rows before it.
        std::vector<std::size_t> moved(o);
        std::size_t k = 0;
        for (std::size_t r = 0; r < o; ++r) {
            while (k < splice.added.size() && splice.added[k].before <= r) ++k;
            moved[r] = r + k;
        }
        rows_of.resize(n);
        for (std::size_t j = 0; j < splice.added.size(); ++j)
            rows_of[splice.added[j].position] = splice.added[j].before + j;
        for (std::size_t p = 0, old = 0; p < n; ++p) {
            if (!added[p]) rows_of[p] = moved[row_of_position[old++]];
        }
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
