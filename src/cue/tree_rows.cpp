#include "cue/tree_rows.hpp"

#include <algorithm>
#include <atomic>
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
    // Whether a cue names the id as its parent (TreeIndex::has_children),
    // laid out by position for a pass in order.
    std::vector<std::uint8_t> parent;
};

Placements place(const TreeIndex& index) {
    const CueRecords& cues = index.cues();
    const std::size_t n = cues.size();
    constexpr std::uint32_t bound = TreeIndex::kMaxDepth;
    constexpr std::uint32_t far = std::numeric_limits<std::uint32_t>::max();
    enum : std::uint8_t { unknown, walking, known, by_index };
    Placements out{std::vector<std::uint32_t>(n, 0), std::vector<std::uint8_t>(n, 0), std::vector<std::uint8_t>(n, 0)};
    for (std::size_t i = 0; i < n; ++i) {
        if (const std::size_t p = index.parent_of(i); p != TreeIndex::npos) out.parent[p] = 1;
    }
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

// Numbers for `count` new rows, unique in the process.
std::uint64_t new_row_numbers(std::size_t count) {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(count, std::memory_order_relaxed);
}

}  // namespace

bool CueTreeRows::operator==(const CueTreeRows& other) const {
    return std::equal(slots_.begin(), slots_.end(), other.slots_.begin(), other.slots_.end(),
                      [](const Slot& a, const Slot& b) { return a.row == b.row || a.row->entry == b.row->entry; });
}

bool CueTreeRows::operator==(const std::vector<CueTreeEntry>& rows) const {
    return slots_.size() == rows.size() && std::equal(begin(), end(), rows.begin());
}

template <class MakeRow>
void CueTreeRows::lay_out(const CueTreeRows& before, const std::vector<std::uint32_t>& live,
                          const std::vector<std::size_t>& made, MakeRow&& make_row) {
    blocks_ = before.blocks_;
    std::size_t in_use = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (blocks_[b] && live[b] == 0) blocks_[b].reset();
        if (blocks_[b]) ++in_use;
    }
    // The rows of a block that is mostly rows no longer shown, and of the
    // smallest blocks when there are too many, are copied into the new
    // block: the rows kept alive stay within about twice those shown, and
    // a row is copied again only after as many others were made.
    std::vector<std::uint8_t> moved(blocks_.size(), 0);
    bool moving = false;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (blocks_[b] && std::size_t{live[b]} * 2 < blocks_[b]->size()) {
            moved[b] = 1;
            moving = true;
            --in_use;
        }
    }
    const std::size_t adding = made.empty() ? 0 : 1;
    if (in_use + adding > kMaxBlocks) {
        std::vector<std::size_t> smallest;
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            if (blocks_[b] && moved[b] == 0) smallest.push_back(b);
        }
        std::sort(smallest.begin(), smallest.end(), [&](std::size_t a, std::size_t b) { return live[a] < live[b]; });
        for (const std::size_t b : smallest) {
            if (in_use + adding <= kMaxBlocks / 2) break;
            moved[b] = 1;
            moving = true;
            --in_use;
        }
    }
    std::vector<std::size_t> copied;
    std::size_t made_at = blocks_.size() + 1;
    if (moving) {
        for (std::size_t r = 0; r < slots_.size(); ++r) {
            if (slots_[r].row != nullptr && moved[slots_[r].block] != 0) copied.push_back(r);
        }
    }
    if (!made.empty() || !copied.empty()) {
        auto block = std::make_shared<Block>();
        block->reserve(made.size() + copied.size());
        std::uint64_t number = new_row_numbers(made.size());
        for (const std::size_t r : made) block->push_back(StoredRow{make_row(r), number++});
        for (const std::size_t r : copied) block->push_back(*slots_[r].row);
        std::size_t at = 0;
        while (at < blocks_.size() && blocks_[at] && moved[at] == 0) ++at;
        std::size_t k = 0;
        const auto place_in_block = [&](std::size_t r) {
            slots_[r].row = &(*block)[k++];
            slots_[r].block = static_cast<std::uint16_t>(at);
        };
        for (const std::size_t r : made) place_in_block(r);
        for (const std::size_t r : copied) place_in_block(r);
        if (at == blocks_.size()) blocks_.emplace_back();
        if (moved.size() > at) moved[at] = 0;
        blocks_[at] = std::move(block);
        made_at = at;
    }
    for (std::size_t b = 0; b < moved.size(); ++b) {
        if (moved[b] != 0) blocks_[b].reset();
    }
    while (!blocks_.empty() && !blocks_.back()) blocks_.pop_back();
    live_.assign(blocks_.size(), 0);
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (b == made_at) {
            live_[b] = static_cast<std::uint32_t>(made.size() + copied.size());
        } else if (blocks_[b]) {
            live_[b] = live[b];
        }
    }
}

CueTreeRows CueTreeRows::spliced(const CueRecords& cues, const Splice& splice,
                                 const std::vector<std::size_t>& row_of_position) const {
    CueTreeRows out;
    out.from_list_ = from_list_;
    const std::size_t o = slots_.size();
    out.slots_.reserve(o + splice.added.size() - splice.dropped.size());
    // The rows still shown by block: those before, less the dropped and the
    // remade ones.
    std::vector<std::uint32_t> live = live_;
    // Slot numbers of the rows to make, and what each is made from: an added
    // row (its index in splice.added) or a flipped one (its old row).
    std::vector<std::size_t> made;
    std::vector<std::size_t> made_from;
    auto added = splice.added.begin();
    auto dropped = splice.dropped.begin();
    auto flipped = splice.flipped.begin();
    std::size_t r = 0;
    while (true) {
        // The slots up to the next row the splice names are copied whole.
        std::size_t next = o;
        if (added != splice.added.end()) next = std::min(next, added->before);
        if (dropped != splice.dropped.end()) next = std::min(next, *dropped);
        if (flipped != splice.flipped.end()) next = std::min(next, *flipped);
        out.slots_.insert(out.slots_.end(), slots_.begin() + static_cast<std::ptrdiff_t>(r),
                          slots_.begin() + static_cast<std::ptrdiff_t>(next));
        r = next;
        for (; added != splice.added.end() && added->before == r; ++added) {
            const Slot now{nullptr, cues.serial(added->position), std::min(added->depth, kFarDepth), 0, added->visible,
                           added->has_children};
            if (added->from != Splice::Added::kNew) {
                const Slot& old = slots_[added->from];
                if (old.depth == now.depth && old.visible == now.visible && old.has_children == now.has_children &&
                    ((from_list_ && old.serial == now.serial) || shows(old.row->entry, cues[added->position]))) {
                    ++live[old.block];
                    out.slots_.push_back(old);
                    continue;
                }
            }
            made.push_back(out.slots_.size());
            made_from.push_back(static_cast<std::size_t>(added - splice.added.begin()));
            out.slots_.push_back(now);
        }
        if (r == o) break;
        if (dropped != splice.dropped.end() && *dropped == r) {
            ++dropped;
            --live[slots_[r].block];
            ++r;
            continue;
        }
        if (flipped != splice.flipped.end() && *flipped == r) {
            ++flipped;
            Slot slot = slots_[r];
            --live[slot.block];
            slot.has_children = !slot.has_children;
            // Made anew: no longer a row of its block.
            slot.row = nullptr;
            slot.block = 0;
            made.push_back(out.slots_.size());
            made_from.push_back(splice.added.size() + r);
            out.slots_.push_back(slot);
            ++r;
        }
    }
    if (from_list_) {
        cues.for_each_serial(
            [&](std::size_t p, std::uint64_t serial) { out.slots_[row_of_position[p]].serial = serial; });
    }
    out.lay_out(*this, live, made, [&](std::size_t slot) {
        const std::size_t from =
            made_from[static_cast<std::size_t>(std::lower_bound(made.begin(), made.end(), slot) - made.begin())];
        if (from >= splice.added.size()) {
            CueTreeEntry entry = slots_[from - splice.added.size()].row->entry;
            entry.has_children = !entry.has_children;
            return entry;
        }
        const Splice::Added& a = splice.added[from];
        const Cue& c = cues[a.position];
        return CueTreeEntry{c.id, a.depth, a.visible, c.parent_id, a.has_children, c.collapsed};
    });
    return out;
}

CueTreeRows build_tree_rows(const CueList& list, const CueTreeRows& before, std::vector<std::size_t>& row_of_position,
                            bool* forest) {
    const TreeIndex& index = list.index();
    const CueRecords& cues = list.cues();
    const std::vector<std::size_t> order = list.canonical_order();
    const Placements placed = place(index);
    if (forest != nullptr) {
        // A depth one more than the parent's everywhere rules out cycles (it
        // would have to rise all the way round); the depth bound keeps
        // place()'s cap out of it.
        bool plain = true;
        for (std::size_t p = 0; p < cues.size() && plain; ++p) {
            const std::size_t parent = index.parent_of(p);
            plain = index.first_of(p) == p && placed.depth[p] + 1 < TreeIndex::kMaxDepth &&
                    (index.has_parent_link(p) ? parent != TreeIndex::npos && placed.depth[p] == placed.depth[parent] + 1
                                              : placed.depth[p] == 0);
        }
        *forest = plain;
    }
    const std::size_t m = order.size();
    const std::size_t o = before.size();

    // Whether old row e showed the cue at position p: the same record
    // surely did; another record with the same id, parent and collapsed
    // flag did too.
    const bool known = before.from_list_;
    const std::vector<CueTreeRows::Slot>& then = before.slots_;
    const auto same_cue = [&](std::size_t e, std::size_t p) {
        return (known && then[e].serial == cues.serial(p)) || shows(then[e].row->entry, cues[p]);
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
            for (std::size_t r = head; r < o - tail; ++r) by_record.add(then[r].serial, r);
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
    CueTreeRows out;
    out.from_list_ = true;
    std::vector<CueTreeRows::Slot>& slots = out.slots_;
    slots.reserve(m);
    // Rows still shown, by the block they lie in; the rows to make.
    std::vector<std::uint32_t> live(before.blocks_.size(), 0);
    std::vector<std::size_t> made;
    for (std::size_t r = 0; r < m; ++r) {
        const std::size_t p = order[r];
        row_of_position[p] = r;
        const std::size_t f = index.first_of(p);
        CueTreeRows::Slot& now = slots.emplace_back(CueTreeRows::Slot{nullptr, cues.serial(p), placed.depth[f], 0,
                                                                      placed.hidden[f] == 0, placed.parent[f] != 0});
        // A row of the same record with the same place is the row before,
        // read neither row nor cue.
        if (const std::size_t e = earlier_row(r); e != kNoRow) {
            const CueTreeRows::Slot& old = then[e];
            if (old.depth == now.depth && old.visible == now.visible && old.has_children == now.has_children &&
                ((known && old.serial == now.serial) || shows(old.row->entry, cues[p]))) {
                now.row = old.row;
                now.block = old.block;
                ++live[old.block];
                continue;
            }
        }
        made.push_back(r);
    }
    out.lay_out(before, live, made, [&](std::size_t r) {
        const Cue& c = cues[order[r]];
        const CueTreeRows::Slot& at = slots[r];
        return CueTreeEntry{c.id, at.depth, at.visible, c.parent_id, at.has_children, c.collapsed};
    });
    return out;
}

}  // namespace tiberlin::cue

namespace tiberlin::json {

void Codec<cue::CueTreeRows>::write(Writer& w, const cue::CueTreeRows& rows) {
    w.begin_array();
    for (const cue::CueTreeEntry& row : rows) Codec<cue::CueTreeEntry>::write(w, row);
    w.end_array();
}

}  // namespace tiberlin::json
