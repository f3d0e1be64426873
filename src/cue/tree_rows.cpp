#include "cue/tree_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "cue/list.hpp"
#include "cue/record_changes.hpp"
#include "cue/tree_index.hpp"

namespace tiberlin::cue {

namespace {

constexpr std::size_t kNoRow = CueList::npos;

// Whether the row shows the cue, as far as the cue alone decides.
bool shows(const CueTreeEntry& row, const Cue& cue) {
    return row.cue_id == cue.id && row.parent_id == cue.parent_id && row.collapsed == cue.collapsed;
}

// The depth and visibility of every cue, as TreeIndex::depth and
// TreeIndex::ancestor_collapsed answer them, by first position. Each walk
// up stops at a cue already known, so the whole list costs one step per
// cue; a walk that runs into a cycle leaves its cues to the index's own
// bounded walks, which the cycle's entry point decides.
struct Placements {
    std::vector<std::uint32_t> depth;
    std::vector<std::uint8_t> hidden;
};

Placements place(const TreeIndex& index) {
    const CueRecords& cues = index.cues();
    const std::size_t n = cues.size();
    constexpr std::uint32_t bound = TreeIndex::kMaxDepth;
    constexpr std::uint32_t far = std::numeric_limits<std::uint32_t>::max();
    enum : std::uint8_t { unknown, walking, known, by_index };
    Placements out{std::vector<std::uint32_t>(n, 0), std::vector<std::uint8_t>(n, 0)};
    // Links from each known cue up to its nearest collapsed ancestor.
    std::vector<std::uint32_t> to_collapsed(n, far);
    std::vector<std::uint8_t> state(n, unknown);
    std::vector<std::size_t> path;
    for (std::size_t i = 0; i < n; ++i) {
        if (state[i] != unknown || index.first_of(i) != i) continue;
        path.clear();
        std::size_t top = i;
        while (top != TreeIndex::npos && state[top] == unknown) {
            state[top] = walking;
            path.push_back(top);
            top = index.parent_of(top);
        }
        if (top != TreeIndex::npos && state[top] != known) {
            for (const std::size_t p : path) {
                state[p] = by_index;
                out.depth[p] = static_cast<std::uint32_t>(index.depth(p));
                out.hidden[p] = index.ancestor_collapsed(p);
            }
            continue;
        }
        for (std::size_t k = path.size(); k-- > 0;) {
            const std::size_t p = path[k];
            const std::size_t parent = k + 1 < path.size() ? path[k + 1] : top;
            state[p] = known;
            if (parent == TreeIndex::npos) continue;
            out.depth[p] = std::min(out.depth[parent] + 1, bound);
            if (cues[parent].collapsed) {
                to_collapsed[p] = 1;
            } else if (to_collapsed[parent] != far) {
                to_collapsed[p] = to_collapsed[parent] + 1;
            }
            out.hidden[p] = to_collapsed[p] <= bound;
        }
    }
    return out;
}

}  // namespace

CueTreeRows::CueTreeRows(const std::vector<CueTreeEntry>& rows) {
    rows_.reserve(rows.size());
    for (const CueTreeEntry& row : rows) rows_.push_back(std::make_shared<const CueTreeEntry>(row));
}

bool CueTreeRows::operator==(const CueTreeRows& other) const {
    if (rows_.size() != other.rows_.size()) return false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i] != other.rows_[i] && !(*rows_[i] == *other.rows_[i])) return false;
    }
    return true;
}

bool CueTreeRows::operator==(const std::vector<CueTreeEntry>& rows) const {
    return rows_.size() == rows.size() && std::equal(begin(), end(), rows.begin());
}

CueTreeRows build_tree_rows(const CueList& list, const CueTreeRows& before, std::vector<std::size_t>& row_of_position) {
    const TreeIndex& index = list.index();
    const CueRecords& cues = list.cues();
    const std::vector<std::size_t> order = list.canonical_order();
    const Placements placed = place(index);
    const std::size_t m = order.size();
    const std::size_t o = before.size();

    // Whether old row e showed the cue at position p: the same record
    // surely did; another record with the same id, parent and collapsed
    // flag did too.
    const bool known = before.knows_shown();
    const auto same_cue = [&](std::size_t e, std::size_t p) {
        return (known && before.shown(e).serial == cues.serial(p)) || shows(before[e], cues[p]);
    };
    // The row of `before` that showed each new row's cue: the unchanged runs
    // at both ends line up by place; what lies between them (the cues an
    // edit added, removed or moved) is looked up by record, and what no
    // record matches by id.
    const std::size_t common = std::min(m, o);
    std::size_t head = 0;
    while (head < common && same_cue(head, order[head])) ++head;
    std::size_t tail = 0;
    while (tail < common - head && same_cue(o - 1 - tail, order[m - 1 - tail])) ++tail;
    const bool middle = head + tail < m && head + tail < o;
    std::vector<std::size_t> earlier(middle ? m - head - tail : 0, kNoRow);
    if (middle) {
        PositionsByKey by_record(o - head - tail);
        if (known) {
            for (std::size_t r = head; r < o - tail; ++r) by_record.add(before.shown(r).serial, r);
        }
        std::vector<bool> claimed(o - head - tail, false);
        // The new rows no record matched, by id: the first of each id, each
        // linked to the next.
        std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> unmatched;
        std::vector<std::size_t> next_unmatched;
        for (std::size_t r = head; r < m - tail; ++r) {
            const std::size_t e = known ? by_record.find(cues.serial(order[r])) : PositionsByKey::npos;
            if (e != PositionsByKey::npos) {
                earlier[r - head] = e;
                claimed[e - head] = true;
                continue;
            }
            if (next_unmatched.empty()) next_unmatched.assign(m - head - tail, kNoRow);
            const auto [it, added] = unmatched.try_emplace(cues[order[r]].id.text, r, r);
            if (!added) {
                next_unmatched[it->second.second - head] = r;
                it->second.second = r;
            }
        }
        // Those rows show cues with new records: the first old row of their
        // id whose record no new row took may show them.
        for (std::size_t e = head; e < o - tail && !unmatched.empty(); ++e) {
            if (claimed[e - head]) continue;
            const auto it = unmatched.find(before[e].cue_id.text);
            if (it == unmatched.end()) continue;
            for (std::size_t r = it->second.first; r != kNoRow; r = next_unmatched[r - head]) earlier[r - head] = e;
            unmatched.erase(it);
        }
    }
    const auto earlier_row = [&](std::size_t r) -> std::size_t {
        if (r < head) return r;
        if (r >= m - tail) return o - (m - r);
        return middle ? earlier[r - head] : kNoRow;
    };

    row_of_position.assign(cues.size(), kNoRow);
    std::vector<CueTreeRows::RowPtr> rows;
    std::vector<CueTreeRows::Shown> shown;
    rows.reserve(m);
    shown.reserve(m);
    for (std::size_t r = 0; r < m; ++r) {
        const std::size_t p = order[r];
        row_of_position[p] = r;
        const std::size_t f = index.first_of(p);
        const CueTreeRows::Shown now{cues.serial(p), placed.depth[f], placed.hidden[f] == 0, index.has_children(p)};
        shown.push_back(now);
        const std::uint64_t depth = now.depth;
        const bool visible = now.visible;
        const bool has_children = now.has_children;
        // A row of the same record with the same place is the row before,
        // read neither row nor cue.
        if (const std::size_t e = earlier_row(r); e != kNoRow) {
            const CueTreeEntry* old = nullptr;
            if (known) {
                const CueTreeRows::Shown& then = before.shown(e);
                if (then.depth == depth && then.visible == visible && then.has_children == has_children &&
                    (then.serial == now.serial || shows(before[e], cues[p]))) {
                    old = before.row(e).get();
                }
            } else if (const CueTreeEntry& row = before[e]; shows(row, cues[p]) && row.depth == depth &&
                                                            row.visible == visible &&
                                                            row.has_children == has_children) {
                old = &row;
            }
            if (old != nullptr) {
                rows.push_back(before.row(e));
                continue;
            }
        }
        const Cue& c = cues[p];
        rows.push_back(std::make_shared<const CueTreeEntry>(
            CueTreeEntry{c.id, depth, visible, c.parent_id, has_children, c.collapsed}));
    }
    return CueTreeRows(std::move(rows), std::move(shown));
}

}  // namespace tiberlin::cue

namespace tiberlin::json {

Read<cue::CueTreeRows> Codec<cue::CueTreeRows>::read(Input& in) {
    auto rows = Codec<std::vector<cue::CueTreeEntry>>::read(in);
    if (!rows) return std::unexpected(rows.error());
    return cue::CueTreeRows(*rows);
}

void Codec<cue::CueTreeRows>::write(Writer& w, const cue::CueTreeRows& rows) {
    w.begin_array();
    for (const cue::CueTreeEntry& row : rows) Codec<cue::CueTreeEntry>::write(w, row);
    w.end_array();
}

}  // namespace tiberlin::json
