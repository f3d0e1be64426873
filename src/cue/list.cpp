#include "cue/list.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "cue/tree_index.hpp"
#include "util/change_stamp.hpp"

namespace tiberlin::cue {

CueList::CueList() : version_(util::next_stamp()), shape_version_(version_) {}

CueList::CueList(std::vector<Cue> cues)
    : records_(CueRecords::from_cues(std::move(cues))), version_(util::next_stamp()), shape_version_(version_) {}

// A copy builds its own index when first asked; a move takes the index
// along (it holds the records it was built on, not the list).
CueList::CueList(const CueList& other)
    : records_(other.records_), version_(other.version_), shape_version_(other.shape_version_) {}

CueList::CueList(CueList&& other) noexcept
    : records_(std::move(other.records_)),
      index_(std::move(other.index_)),
      version_(other.version_),
      shape_version_(other.shape_version_),
      last_change_(std::move(other.last_change_)) {
    other.changed_shape();
}

CueList& CueList::operator=(const CueList& other) {
    if (this == &other) return *this;
    index_.reset();
    records_ = other.records_;
    version_ = other.version_;
    shape_version_ = other.shape_version_;
    last_change_ = {};
    return *this;
}

CueList& CueList::operator=(CueList&& other) noexcept {
    if (this == &other) return *this;
    index_ = std::move(other.index_);
    records_ = std::move(other.records_);
    version_ = other.version_;
    shape_version_ = other.shape_version_;
    last_change_ = std::move(other.last_change_);
    other.changed_shape();
    return *this;
}

CueList::~CueList() = default;

void CueList::changed_content() { version_ = util::next_stamp(); }

void CueList::changed_shape() {
    index_.reset();
    version_ = util::next_stamp();
    shape_version_ = version_;
    last_change_.kind = ShapeChange::Kind::none;
}

void CueList::followed(ShapeChange::Kind kind, std::uint64_t from, std::vector<std::size_t> positions,
                       std::vector<CueRecordPtr> removed, std::size_t moved_to) {
    last_change_.kind = kind;
    last_change_.from = from;
    last_change_.to = shape_version_;
    last_change_.positions = std::move(positions);
    last_change_.removed = std::move(removed);
    last_change_.moved_to = moved_to;
}

void CueList::replace_at(std::size_t position, Cue cue) {
    replace_record_at(position, make_cue_record(std::move(cue)));
}

void CueList::replace_record_at(std::size_t position, CueRecordPtr record) {
    const Cue& cue = record->cue();
    const Cue& old = records_[position];
    // The index answers from the records it was built on: it stays right
    // while the tree's shape stays.
    const bool same_shape = cue.id == old.id && cue.parent_id == old.parent_id && cue.collapsed == old.collapsed;
    if (same_shape && index_ && !index_->retire(records_.record(position))) index_.reset();
    if (same_shape && index_) index_->replaced(position, record);
    records_.set(position, std::move(record));
    if (same_shape) {
        changed_content();
    } else {
        changed_shape();
    }
}

std::vector<CueRecords> CueList::take_let_go() { return index_ ? index_->take_let_go() : std::vector<CueRecords>{}; }

const TreeIndex& CueList::index() const {
    if (!index_) index_ = std::make_unique<TreeIndex>(records_);
    return *index_;
}

const Cue* CueList::find(const CueId& id) const {
    const std::size_t p = position_of(id);
    return p == npos ? nullptr : &records_[p];
}

std::size_t CueList::position_of(const CueId& id) const {
    const std::size_t p = index().find(id.text);
    return p == TreeIndex::npos ? npos : p;
}

void CueList::assign(std::vector<Cue> cues) {
    records_ = CueRecords::from_cues(std::move(cues));
    changed_shape();
}

void CueList::assign(CueRecords records) {
    records_ = std::move(records);
    changed_shape();
}

void CueList::clear() {
    records_ = CueRecords();
    changed_shape();
}

void CueList::insert(std::size_t at, std::vector<Cue> cues) {
    at = std::min(at, records_.size());
    std::vector<CueRecordPtr> added;
    added.reserve(cues.size());
    for (Cue& c : cues) added.push_back(make_cue_record(std::move(c)));
    std::vector<std::size_t> positions(added.size());
    std::iota(positions.begin(), positions.end(), at);
    records_.insert(at, std::move(added));
    // The index follows an insertion in place where it can.
    const std::uint64_t from = shape_version_;
    if (follow_shape([&](TreeIndex& index) { return index.insert(records_, positions); })) {
        followed(ShapeChange::Kind::inserted, from, std::move(positions));
    }
}

void CueList::insert_records(CueRecords records, const std::vector<std::size_t>& added) {
    records_ = std::move(records);
    const std::uint64_t from = shape_version_;
    if (follow_shape([&](TreeIndex& index) { return index.insert(records_, added); })) {
        followed(ShapeChange::Kind::inserted, from, added);
    }
}

void CueList::insert_records(const std::vector<std::size_t>& added, std::vector<CueRecordPtr> records) {
    CueRecords merged = records_;
    for (std::size_t k = 0; k < added.size();) {
        std::size_t end = k + 1;
        while (end < added.size() && added[end] == added[end - 1] + 1) ++end;
        std::vector<CueRecordPtr> run(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(k)),
                                      std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(end)));
        merged.insert(added[k], std::move(run));
        k = end;
    }
    insert_records(std::move(merged), added);
}

void CueList::remove_first_with_ids(const std::vector<CueId>& ids) {
    if (ids.empty()) return;
    const TreeIndex& lookup = this->index();
    // The first cues of each id, as many as the id is named, in list order.
    std::unordered_map<std::string_view, std::size_t> taken;
    std::vector<std::size_t> positions;
    for (const CueId& id : ids) {
        std::size_t& count = taken[id.text];
        std::size_t p = lookup.find(id.text);
        for (std::size_t k = 0; k < count && p != TreeIndex::npos; ++k) p = lookup.next_repeat(p);
        if (p == TreeIndex::npos) continue;
        ++count;
        positions.push_back(p);
    }
    std::sort(positions.begin(), positions.end());
    erase_following(std::move(positions));
}

void CueList::remove_all_with_id(const CueId& id) {
    const TreeIndex& lookup = this->index();
    std::vector<std::size_t> positions;
    for (std::size_t p = lookup.find(id.text); p != TreeIndex::npos; p = lookup.next_repeat(p)) positions.push_back(p);
    erase_following(std::move(positions));
}

void CueList::erase_following(std::vector<std::size_t> positions) {
    std::vector<CueRecordPtr> removed = records_.take(positions);
    // The index follows a removal in place where it can.
    const std::uint64_t from = shape_version_;
    if (follow_shape([&](TreeIndex& index) { return index.erase(records_, positions); })) {
        followed(ShapeChange::Kind::removed, from, std::move(positions), std::move(removed));
    }
}

std::vector<CueId> CueList::ancestor_ids(const CueId& id) const {
    const TreeIndex& index = this->index();
    std::vector<CueId> out;
    std::unordered_set<std::string_view> visited{id.text};
    std::size_t p = index.find(id.text);
    while (p != TreeIndex::npos) {
        const auto& parent = records_[p].parent_id;
        if (!parent || parent->text.empty()) break;
        if (!visited.insert(parent->text).second) break;
        out.push_back(*parent);
        p = index.parent_of(p);
    }
    return out;
}

std::vector<CueId> CueList::descendant_ids(const CueId& id) const {
    const TreeIndex& index = this->index();
    std::vector<CueId> out;
    std::unordered_set<std::string_view> visited{id.text};
    std::vector<std::string_view> stack{id.text};
    while (!stack.empty()) {
        const std::string_view current = stack.back();
        stack.pop_back();
        for (const std::size_t child : index.children_of(current)) {
            const std::string_view child_id = records_[child].id.text;
            out.push_back(records_[child].id);
            if (visited.insert(child_id).second) stack.push_back(child_id);
        }
    }
    return out;
}

bool CueList::is_descendant_of(const CueId& id, const CueId& ancestor) const {
    const TreeIndex& index = this->index();
    const std::size_t p = index.find(id.text);
    return p != TreeIndex::npos && index.is_descendant_of(p, ancestor.text);
}

std::vector<CueId> CueList::subtree_ids_in_flat_order(const CueId& root) const {
    std::vector<CueId> out;
    for (const std::size_t p : index().subtree_positions(root.text)) out.push_back(records_[p].id);
    return out;
}

std::vector<CueId> CueList::union_of_subtree_ids(const std::vector<CueId>& roots) const {
    const TreeIndex& index = this->index();
    std::vector<CueId> out;
    std::unordered_set<std::string_view> seen;
    for (const CueId& root : roots) {
        for (const std::size_t p : index.subtree_positions(root.text)) {
            if (seen.insert(records_[p].id.text).second) out.push_back(records_[p].id);
        }
    }
    return out;
}

std::vector<std::size_t> CueList::canonical_order() const {
    const TreeIndex& index = this->index();
    const CueRecords& cues = records_;
    const std::size_t n = cues.size();
    std::vector<std::size_t> order;
    order.reserve(n);
    std::vector<bool> visited(n, false);  // by first position, i.e. by id
    // Depth-first pre-order from each root, with an explicit stack so that
    // deep chains cannot exhaust the call stack.
    std::vector<std::size_t> stack;
    for (std::size_t r = 0; r < n; ++r) {
        if (index.has_parent_link(r)) continue;
        stack.push_back(index.first_of(r));
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            if (visited[p]) continue;
            visited[p] = true;
            order.push_back(p);
            const auto children = index.children_at(p);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(index.first_of(*it));
        }
    }
    // What no root reaches (orphans, cycles, cues below them) keeps its place.
    for (std::size_t p = 0; p < n; ++p) {
        if (!visited[index.first_of(p)]) order.push_back(p);
    }
    return order;
}

std::vector<CueTreeEntry> CueList::traverse_canonical() const {
    const TreeIndex& index = this->index();
    std::vector<CueTreeEntry> rows;
    rows.reserve(records_.size());
    for (const std::size_t p : canonical_order()) {
        const Cue& c = records_[p];
        rows.push_back(CueTreeEntry{c.id, index.depth(p), !index.ancestor_collapsed(p), c.parent_id,
                                    index.has_children(p), c.collapsed});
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
