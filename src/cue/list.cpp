#include "cue/list.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "cue/tree_index.hpp"

namespace tiberlin::cue {

namespace {

std::uint64_t next_stamp() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

const char* parent_text(const Cue& cue) { return cue.parent_id ? cue.parent_id->text.data() : nullptr; }

}  // namespace

MovePosition move_position_from_text(std::string_view text) {
    if (text == "after") return MovePosition::after;
    if (text == "inside") return MovePosition::inside;
    return MovePosition::before;
}

CueList::CueList() : version_(next_stamp()), shape_version_(version_) {}

CueList::CueList(std::vector<Cue> cues) : cues_(std::move(cues)), version_(next_stamp()), shape_version_(version_) {}

// The index refers to the list it was built for: copies and moves build
// their own when first asked.
CueList::CueList(const CueList& other)
    : cues_(other.cues_), version_(other.version_), shape_version_(other.shape_version_) {}

CueList::CueList(CueList&& other) noexcept
    : cues_(std::move(other.cues_)), version_(other.version_), shape_version_(other.shape_version_) {
    other.changed_shape();
}

CueList& CueList::operator=(const CueList& other) {
    if (this == &other) return *this;
    index_.reset();
    cues_ = other.cues_;
    version_ = other.version_;
    shape_version_ = other.shape_version_;
    return *this;
}

CueList& CueList::operator=(CueList&& other) noexcept {
    if (this == &other) return *this;
    index_.reset();
    cues_ = std::move(other.cues_);
    version_ = other.version_;
    shape_version_ = other.shape_version_;
    other.changed_shape();
    return *this;
}

CueList::~CueList() = default;

void CueList::changed_content() { version_ = next_stamp(); }

void CueList::changed_shape() {
    index_.reset();
    version_ = next_stamp();
    shape_version_ = version_;
}

CueList::CueWatch::CueWatch(CueList& list, std::size_t position)
    : list_(list),
      position_(position),
      id_(list.cues_[position].id),
      parent_id_(list.cues_[position].parent_id),
      id_text_(list.cues_[position].id.text.data()),
      parent_text_(parent_text(list.cues_[position])),
      collapsed_(list.cues_[position].collapsed) {}

CueList::CueWatch::~CueWatch() {
    const Cue& cue = list_.cues_[position_];
    if (cue.id != id_ || cue.parent_id != parent_id_ || cue.collapsed != collapsed_ || cue.id.text.data() != id_text_ ||
        parent_text(cue) != parent_text_) {
        list_.changed_shape();
    } else {
        list_.changed_content();
    }
}

const TreeIndex& CueList::index() const {
    if (!index_) index_ = std::make_unique<TreeIndex>(cues_);
    return *index_;
}

const Cue* CueList::find(const CueId& id) const {
    const std::size_t p = position_of(id);
    return p == npos ? nullptr : &cues_[p];
}

std::size_t CueList::position_of(const CueId& id) const {
    const std::size_t p = index().find(id.text);
    return p == TreeIndex::npos ? npos : p;
}

void CueList::assign(std::vector<Cue> cues) {
    cues_ = std::move(cues);
    changed_shape();
}

void CueList::clear() {
    cues_.clear();
    changed_shape();
}

void CueList::push_back(Cue cue) {
    cues_.push_back(std::move(cue));
    changed_shape();
}

void CueList::insert(std::size_t at, std::vector<Cue> cues) {
    at = std::min(at, cues_.size());
    cues_.insert(cues_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(cues.begin()),
                 std::make_move_iterator(cues.end()));
    changed_shape();
}

void CueList::remove_first_with_ids(const std::vector<CueId>& ids) {
    if (ids.empty()) return;
    std::unordered_map<std::string_view, std::size_t> to_remove;
    for (const CueId& id : ids) ++to_remove[id.text];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cues_.size(); ++i) {
        if (auto it = to_remove.find(cues_[i].id.text); it != to_remove.end() && it->second > 0) {
            --it->second;
            continue;
        }
        if (kept != i) cues_[kept] = std::move(cues_[i]);
        ++kept;
    }
    cues_.erase(cues_.begin() + static_cast<std::ptrdiff_t>(kept), cues_.end());
    changed_shape();
}

void CueList::remove_all_with_id(const CueId& id) {
    std::erase_if(cues_, [&](const Cue& c) { return c.id == id; });
    changed_shape();
}

std::vector<Cue> CueList::take_cues() {
    std::vector<Cue> out = std::move(cues_);
    cues_.clear();
    changed_shape();
    return out;
}

std::vector<CueId> CueList::ancestor_ids(const CueId& id) const {
    const TreeIndex& index = this->index();
    std::vector<CueId> out;
    std::unordered_set<std::string_view> visited{id.text};
    std::size_t p = index.find(id.text);
    while (p != TreeIndex::npos) {
        const auto& parent = cues_[p].parent_id;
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
            const std::string_view child_id = cues_[child].id.text;
            out.push_back(cues_[child].id);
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
    for (const std::size_t p : index().subtree_positions(root.text)) out.push_back(cues_[p].id);
    return out;
}

std::vector<CueId> CueList::union_of_subtree_ids(const std::vector<CueId>& roots) const {
    const TreeIndex& index = this->index();
    std::vector<CueId> out;
    std::unordered_set<std::string_view> seen;
    for (const CueId& root : roots) {
        for (const std::size_t p : index.subtree_positions(root.text)) {
            if (seen.insert(cues_[p].id.text).second) out.push_back(cues_[p].id);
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
    const TreeIndex& index = this->index();
    const std::vector<Cue>& cues = cues_;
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
