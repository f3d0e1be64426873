#include "cue/tree_index.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <utility>

namespace tiberlin::cue {

TreeIndex::TreeIndex(CueRecords records) : cues_(std::move(records)) {
    const CueRecords& cues = cues_;
    const std::size_t n = cues.size();
    // At most one key per id and one per parent link.
    reserve_keys(2 * n);
    id_key_.resize(n);
    parent_key_.assign(n, kNoKey);
    first_.resize(n);
    parent_.assign(n, npos);
    next_repeat_.assign(n, npos);
    seen_.assign(n, 0);
    // The last position seen of each id, by its first position.
    std::vector<std::size_t> last(n, npos);
    for (std::size_t i = 0; i < n; ++i) {
        const Key k = intern(cues[i].id.text);
        id_key_[i] = k;
        if (key_first_[k] == npos) key_first_[k] = i;
        const std::size_t f = key_first_[k];
        first_[i] = f;
        if (f != i) next_repeat_[last[f]] = i;
        last[f] = i;
    }
    // Parent links, counted per key, then laid out key after key in list order.
    for (std::size_t i = 0; i < n; ++i) {
        if (!cues[i].parent_id) continue;
        const Key k = intern(cues[i].parent_id->text);
        parent_key_[i] = k;
        parent_[i] = key_first_[k];
        ++key_children_[k].end;
    }
    std::size_t at = 0;
    for (ChildRange& range : key_children_) {
        const std::size_t count = range.end;
        range.begin = at;
        range.end = at;
        at += count;
    }
    children_.resize(at);
    for (std::size_t i = 0; i < n; ++i) {
        if (parent_key_[i] != kNoKey) children_[key_children_[parent_key_[i]].end++] = i;
    }
}

void TreeIndex::reserve_keys(std::size_t more) {
    const std::size_t wanted = keys_.size() + more;
    if (!slots_.empty() && 2 * wanted <= slots_.size()) return;
    const std::size_t slot_count = std::bit_ceil(std::max<std::size_t>(16, 4 * wanted));
    slots_.assign(slot_count, 0);
    slot_mask_ = slot_count - 1;
    keys_.reserve(wanted);
    key_first_.reserve(wanted);
    key_children_.reserve(wanted);
    for (Key k = 0; k < keys_.size(); ++k) {
        std::size_t s = keys_[k].hash & slot_mask_;
        while (slots_[s] != 0) s = (s + 1) & slot_mask_;
        slots_[s] = k + 1;
    }
}

bool TreeIndex::insert(CueRecords records, const std::vector<std::size_t>& added) {
    const std::size_t n = first_.size();
    const std::size_t count = added.size();
    if (records.size() != n + count) return false;
    for (std::size_t k = 0; k < count; ++k) {
        if (added[k] >= n + count || (k > 0 && added[k] <= added[k - 1])) return false;
    }
    // Where each position goes: up by the number of new cues before it. A
    // single run of new cues, the commonest insertion, moves every position
    // from its start by the same step, without a table.
    if (count == 0 || added.back() - added.front() + 1 == count) {
        const std::size_t at = count == 0 ? n : added.front();
        return follow_insertion(std::move(records), added,
                                [at, count](std::size_t p) { return p < at ? p : p + count; });
    }
    std::vector<std::size_t> to(n);
    {
        auto next_added = added.begin();
        std::size_t old = 0;
        for (std::size_t p = 0; p < n + count; ++p) {
            if (next_added != added.end() && *next_added == p) {
                ++next_added;
            } else {
                to[old++] = p;
            }
        }
    }
    return follow_insertion(std::move(records), added, [&to](std::size_t p) { return to[p]; });
}

template <class To>
bool TreeIndex::follow_insertion(CueRecords records, const std::vector<std::size_t>& added, To to) {
    const std::size_t n = first_.size();
    const std::size_t count = added.size();
    // The keys view the texts of the indexed records: the same records must
    // stay, or records the list put in their place with the same id, parent
    // and collapsed flag (the index keeps those it replaced while a key
    // views their texts). Chunks both sequences hold are the same records;
    // elsewhere the serials tell the same record without reading it.
    const std::size_t unmoved = count == 0 ? n : added.front();
    // Behind the last new cue every position moves by `count`: a tail both
    // hold in the same chunks is the same records there.
    const std::size_t behind = count == 0 ? n : n + count - added.back() - 1;
    const std::size_t end = n - std::min({records.shared_tail(cues_), behind, n});
    for (std::size_t i = std::min(records.shared_head(cues_), unmoved); i < end; ++i) {
        if (cues_.serial(i) == records.serial(to(i))) continue;
        const Cue& a = cues_[i];
        const Cue& b = records[to(i)];
        if (a.id != b.id || a.parent_id != b.parent_id || a.collapsed != b.collapsed) return false;
    }
    let_go(std::exchange(cues_, std::move(records)));
    if (count == 0) return true;
    // A single run of new cues moves every position from its start by the
    // same step: plain passes without a branch, and one block move.
    const bool run = added.back() - added.front() + 1 == count;
    const std::size_t at = added.front();
    const auto remap = [&](std::vector<std::size_t>& positions) {
        if (run) {
            // p - at < npos - at: at or past the run, and not npos.
            const std::size_t span = npos - at;
            for (std::size_t& p : positions) p += p - at < span ? count : 0;
            return;
        }
        for (std::size_t& p : positions) {
            if (p != npos) p = to(p);
        }
    };
    remap(first_);
    remap(parent_);
    remap(next_repeat_);
    remap(children_);
    remap(key_first_);
    // Room at the new positions, the old entries spread out behind.
    const auto room = [&](auto& values, auto value) {
        values.resize(n + count, value);
        if (run) {
            std::copy_backward(values.begin() + static_cast<std::ptrdiff_t>(at),
                               values.begin() + static_cast<std::ptrdiff_t>(n), values.end());
        } else {
            for (std::size_t i = n; i-- > 0;) {
                if (to(i) == i) break;
                values[to(i)] = values[i];
            }
        }
        for (const std::size_t p : added) values[p] = value;
    };
    room(id_key_, kNoKey);
    room(parent_key_, kNoKey);
    room(first_, npos);
    room(parent_, npos);
    room(next_repeat_, npos);
    room(seen_, std::uint32_t{0});
    reserve_keys(2 * count);

    // The new ids first: a new cue may be another's parent, and cues already
    // listed may name a new id as their parent.
    for (const std::size_t i : added) {
        const Key k = intern(cues_[i].id.text);
        if (key_first_[k] != npos) return false;
        key_first_[k] = i;
        first_[i] = i;
        id_key_[i] = k;
        for (const std::size_t child : children_of_key(k)) parent_[child] = i;
    }
    std::vector<std::pair<Key, std::size_t>> links;
    for (const std::size_t i : added) {
        const auto& parent = cues_[i].parent_id;
        if (!parent) continue;
        const Key k = intern(parent->text);
        parent_key_[i] = k;
        parent_[i] = key_first_[k];
        links.emplace_back(k, i);
    }
    if (links.empty()) return true;
    // The new links merged into each key's children, key after key.
    std::sort(links.begin(), links.end());
    std::vector<std::size_t> children;
    children.reserve(children_.size() + links.size());
    auto link = links.begin();
    for (Key k = 0; k < keys_.size(); ++k) {
        ChildRange& range = key_children_[k];
        const std::size_t begin = children.size();
        std::size_t old = range.begin;
        for (; link != links.end() && link->first == k; ++link) {
            while (old < range.end && children_[old] < link->second) children.push_back(children_[old++]);
            children.push_back(link->second);
        }
        children.insert(children.end(), children_.begin() + static_cast<std::ptrdiff_t>(old),
                        children_.begin() + static_cast<std::ptrdiff_t>(range.end));
        range.begin = begin;
        range.end = children.size();
    }
    children_.swap(children);
    return true;
}

bool TreeIndex::erase(CueRecords records, const std::vector<std::size_t>& positions) {
    const std::size_t n = first_.size();
    if (records.size() + positions.size() != n) return false;
    for (const std::size_t p : positions) {
        if (p >= n || first_[p] != p || next_repeat_[p] != npos) return false;
    }
    // Where each position goes, npos for the removed.
    std::vector<std::size_t> to(n);
    {
        auto gone = positions.begin();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (gone != positions.end() && *gone == i) {
                to[i] = npos;
                ++gone;
            } else {
                to[i] = kept++;
            }
        }
    }
    for (const std::size_t p : positions) {
        const Key k = id_key_[p];
        key_first_[k] = npos;
        for (const std::size_t child : children_of_key(k)) parent_[child] = npos;
        // The keys may view texts of the record: it stays until a rebuild.
        retired_.push_back(cues_.record(p));
    }
    const auto mapped = [&](std::size_t p) { return p == npos ? npos : to[p]; };
    // The entries of the kept positions, closed up; `map` applied to each.
    const auto compact = [&](auto& values, auto&& map) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (to[i] != npos) values[kept++] = map(values[i]);
        }
        values.resize(kept);
    };
    const auto same = [](auto value) { return value; };
    compact(id_key_, same);
    compact(parent_key_, same);
    compact(seen_, same);
    compact(first_, mapped);
    compact(parent_, mapped);
    compact(next_repeat_, mapped);
    for (std::size_t& first : key_first_) first = mapped(first);
    std::size_t out = 0;
    for (ChildRange& range : key_children_) {
        const std::size_t begin = out;
        for (std::size_t c = range.begin; c < range.end; ++c) {
            if (const std::size_t p = to[children_[c]]; p != npos) children_[out++] = p;
        }
        range.begin = begin;
        range.end = out;
    }
    children_.resize(out);
    let_go(std::exchange(cues_, std::move(records)));
    return retired_.size() <= cues_.size() + 64;
}

void TreeIndex::let_go(CueRecords records) {
    // The first few are kept for whoever takes them, and later ones go at
    // once: the costly ones are those held before the first change after
    // in-place edits, and the changes after it share nearly every chunk.
    if (let_go_.size() < kLetGoKept) let_go_.push_back(std::move(records));
}

bool TreeIndex::retire(CueRecordPtr record) {
    // Only a record whose own texts a key views is kept: at most one per key.
    const Cue& cue = record->cue();
    const auto viewed = [&](const std::string& text) {
        const Key k = key_of(text);
        return k != kNoKey && keys_[k].text.data() == text.data();
    };
    if (!viewed(cue.id.text) && !(cue.parent_id && viewed(cue.parent_id->text))) return true;
    retired_.push_back(std::move(record));
    // Many since the build: a new index frees them.
    return retired_.size() <= cues_.size() + 64;
}

TreeIndex::Key TreeIndex::key_of(std::string_view text) const {
    if (keys_.empty()) return kNoKey;
    const std::size_t hash = std::hash<std::string_view>{}(text);
    for (std::size_t s = hash & slot_mask_;; s = (s + 1) & slot_mask_) {
        const Key slot = slots_[s];
        if (slot == 0) return kNoKey;
        const KeyEntry& key = keys_[slot - 1];
        if (key.hash == hash && key.text == text) return slot - 1;
    }
}

TreeIndex::Key TreeIndex::intern(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    std::size_t s = hash & slot_mask_;
    for (;; s = (s + 1) & slot_mask_) {
        const Key slot = slots_[s];
        if (slot == 0) break;
        const KeyEntry& key = keys_[slot - 1];
        if (key.hash == hash && key.text == text) return slot - 1;
    }
    const Key k = static_cast<Key>(keys_.size());
    keys_.push_back(KeyEntry{text, hash});
    key_first_.push_back(npos);
    key_children_.emplace_back();
    slots_[s] = k + 1;
    return k;
}

std::span<const std::size_t> TreeIndex::children_of_key(Key key) const {
    if (key == kNoKey) return {};
    const ChildRange& range = key_children_[key];
    return std::span<const std::size_t>(children_).subspan(range.begin, range.end - range.begin);
}

std::size_t TreeIndex::find(std::string_view id) const {
    const Key k = key_of(id);
    return k == kNoKey ? npos : key_first_[k];
}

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

std::vector<std::size_t> TreeIndex::subtree_positions(std::string_view root) const {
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
    std::vector<Key> level;
    if (const Key k = key_of(root); k != kNoKey) level.push_back(k);
    std::vector<Key> next;
    for (std::size_t links = 0; links < kMaxDepth && !level.empty(); ++links) {
        next.clear();
        for (const Key parent : level) {
            for (const std::size_t child : children_of_key(parent)) {
                if (first_[child] != child || seen_[child] == stamp) continue;
                seen_[child] = stamp;
                append_repeats(child, out);
                next.push_back(id_key_[child]);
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
