#include "cue/tree_rows.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "cue/list.hpp"
#include "cue/tree_index.hpp"

namespace tiberlin::cue {

namespace {

// Whether the row shows the cue, as far as the cue alone decides.
bool shows(const CueTreeEntry& row, const Cue& cue) {
    return row.cue_id == cue.id && row.parent_id == cue.parent_id && row.collapsed == cue.collapsed;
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
    constexpr std::size_t npos = CueList::npos;
    const TreeIndex& index = list.index();
    const CueRecords& cues = list.cues();
    const std::vector<std::size_t> order = list.canonical_order();
    const std::size_t m = order.size();
    const std::size_t o = before.size();

    // The row of `before` that showed each new row's cue: the unchanged runs
    // at both ends line up by place; what lies between them (the cues an
    // edit added, removed or moved) is looked up by id.
    const std::size_t common = std::min(m, o);
    std::size_t head = 0;
    while (head < common && shows(before[head], cues[order[head]])) ++head;
    std::size_t tail = 0;
    while (tail < common - head && shows(before[o - 1 - tail], cues[order[m - 1 - tail]])) ++tail;
    std::unordered_map<std::string_view, std::size_t> moved;
    if (head + tail < m && head + tail < o) {
        moved.reserve(o - head - tail);
        for (std::size_t r = head; r < o - tail; ++r) moved.try_emplace(before[r].cue_id.text, r);
    }
    const auto earlier_row = [&](std::size_t r) -> std::size_t {
        if (r < head) return r;
        if (r >= m - tail) return o - (m - r);
        const auto it = moved.find(cues[order[r]].id.text);
        return it == moved.end() ? npos : it->second;
    };

    row_of_position.assign(cues.size(), npos);
    std::vector<CueTreeRows::RowPtr> rows;
    rows.reserve(m);
    for (std::size_t r = 0; r < m; ++r) {
        const std::size_t p = order[r];
        row_of_position[p] = r;
        const Cue& c = cues[p];
        const std::uint64_t depth = index.depth(p);
        const bool visible = !index.ancestor_collapsed(p);
        const bool has_children = index.has_children(p);
        if (const std::size_t e = earlier_row(r); e != npos) {
            const CueTreeRows::RowPtr& old = before.row(e);
            if (shows(*old, c) && old->depth == depth && old->visible == visible && old->has_children == has_children) {
                rows.push_back(old);
                continue;
            }
        }
        rows.push_back(std::make_shared<const CueTreeEntry>(
            CueTreeEntry{c.id, depth, visible, c.parent_id, has_children, c.collapsed}));
    }
    return CueTreeRows(std::move(rows));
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
