/*
 * Links new cues in among a list's records and answers id and subtree questions as if they were
 * already in place, leaving the list itself alone until commit. Nodes below base_size_ are the
 * list's own records; later ones follow in insertion order and live in added_. A lookup tries the
 * maps first and falls back to the tree index of the original records while whole_ is false. An
 * insertion that could change existing membership makes index_all rebuild the maps over every cue,
 * after which the tree index is no longer asked.
 */
#include "cue/sequence.hpp"

#include "cue/tree_index.hpp"

namespace tiberlin::cue {

CueSequence::CueSequence(std::vector<CueRecordPtr>& records, std::size_t expected)
    : records_(records),
      base_size_(records.size()),
      own_index_(std::make_unique<TreeIndex>(CueRecords(records))),
      index_(own_index_.get()),
      order_(records.size()) {
    start(expected);
}

CueSequence::CueSequence(std::vector<CueRecordPtr>& records, std::size_t expected, const TreeIndex& index)
    : records_(records), base_size_(records.size()), index_(&index), order_(records.size()) {
    start(expected);
}

// Defined here because the header only declares TreeIndex, and destroying own_index_ needs the
// complete type.
CueSequence::~CueSequence() = default;

void CueSequence::start(std::size_t expected) {
    added_.reserve(expected);
    parent_.reserve(base_size_ + expected);
    parent_.resize(base_size_);
    for (Node n = 0; n < base_size_; ++n) {
        const std::size_t p = index_->parent_of(n);
        parent_[n] = p == TreeIndex::npos ? none : p;
    }
    ++generation_;
}

template <class Visit>
void CueSequence::for_each_enclosing(Node node, Visit&& visit) const {
    // The node's id must already be findable, or p would be none and cue(p) invalid; both indexing
    // paths fill first_ before they walk. A repeated id walks from its first cue, whose parent
    // link is the one that counts.
    Node p = first_with_id(cue(node).id.text);
    visit(std::string_view(cue(p).id.text));
    for (std::size_t step = 0; step < TreeIndex::kMaxDepth; ++step) {
        const auto& parent = cue(p).parent_id;
        if (!parent) return;
        // Visited before the parent is looked up, so an id that no cue has still counts as a root
        // of its orphans.
        visit(std::string_view(parent->text));
        p = parent_[p];
        if (p == none) return;
    }
}

// Three passes, each needing the one before complete: a parent may stand later in the list than
// its child, and the walks follow parent_. whole_ is set first so that lookups never fall back to
// the tree index.
void CueSequence::index_all() {
    whole_ = true;
    first_.clear();
    last_of_subtree_.clear();
    named_parents_.clear();
    first_.reserve(order_.size());
    parent_.assign(order_.size(), none);
    for (Node n = order_.first(); n != none; n = order_.next(n)) {
        const Cue& c = cue(n);
        first_.try_emplace(c.id.text, n);
        if (c.parent_id) named_parents_.insert(c.parent_id->text);
    }
    for (Node n = order_.first(); n != none; n = order_.next(n)) {
        if (const auto& parent = cue(n).parent_id) parent_[n] = first_with_id(parent->text);
    }
    for (Node n = order_.first(); n != none; n = order_.next(n)) {
        // Nodes come in list order, so the last write for a root is its last member.
        for_each_enclosing(n, [&](std::string_view root) { last_of_subtree_[root] = n; });
    }
    ++generation_;
}

bool CueSequence::named_as_parent(std::string_view id) const {
    if (named_parents_.contains(id)) return true;
    return !whole_ && !index_->children_of(id).empty();
}

CueSequence::Node CueSequence::base_last_of_subtree(std::string_view root) const {
    // The index's subtree positions are the nodes of the list's own cues.
    const std::vector<std::size_t> members = index_->subtree_positions(root);
    return members.empty() ? none : members.back();
}

// A cue whose id is new and named by no parent link: it is the first of its
// id, and no cue already in the list moves into or out of any subtree.
void CueSequence::index_added(Node node) {
    const Cue& c = cue(node);
    // Entered before the parent lookup, so a cue naming itself as parent finds itself.
    first_.emplace(c.id.text, node);
    if (c.parent_id) {
        parent_[node] = first_with_id(c.parent_id->text);
        named_parents_.insert(c.parent_id->text);
    }
    for_each_enclosing(node, [&](std::string_view root) {
        auto [last, inserted] = last_of_subtree_.try_emplace(root, node);
        if (inserted && !whole_) {
            // The first new cue in this subtree: the list's own cues count.
            const Node base = base_last_of_subtree(root);
            // If the list's members of a root are nodes 2, 3 and 4 and new node 10 goes in after
            // 2, the last stays 4.
            if (base != none && order_.precedes(node, base)) last->second = base;
        } else if (!inserted && order_.precedes(last->second, node)) {
            last->second = node;
        }
    });
}

CueSequence::Node CueSequence::added(Node node, Cue c) {
    // Decided before the cue is stored and indexed, otherwise it would find itself, and before c
    // is moved from.
    const bool fresh = first_with_id(c.id.text) == none && !named_as_parent(c.id.text);
    // A record stays where it was made: the index's texts of the new cues
    // stay valid as the sequence grows.
    added_.push_back(std::make_shared<CueRecord>(std::move(c)));
    parent_.push_back(none);
    if (fresh) {
        index_added(node);
    } else {
        index_all();
    }
    return node;
}

CueSequence::Node CueSequence::insert_before(Node node, Cue c) { return added(order_.insert_before(node), std::move(c)); }

CueSequence::Node CueSequence::insert_after(Node node, Cue c) { return added(order_.insert_after(node), std::move(c)); }

CueSequence::Node CueSequence::first_with_id(std::string_view id) const {
    // A new cue is never the first of an id the list's own cues have while
    // the maps hold the new cues alone.
    if (auto it = first_.find(id); it != first_.end()) return it->second;
    if (whole_) return none;
    const std::size_t p = index_->find(id);
    return p == TreeIndex::npos ? none : p;
}

CueSequence::Node CueSequence::last_of_subtree(std::string_view root) const {
    if (auto it = last_of_subtree_.find(root); it != last_of_subtree_.end()) return it->second;
    // With no entry in the map, no new cue has entered this subtree, so the index's answer still
    // holds.
    return whole_ ? none : base_last_of_subtree(root);
}

bool CueSequence::is_descendant_of(std::string_view id, std::string_view ancestor) const {
    Node p = first_with_id(id);
    if (p == none) return false;
    for (std::size_t step = 0; step < TreeIndex::kMaxDepth; ++step) {
        const auto& parent = cue(p).parent_id;
        if (!parent) return false;
        // Compares link texts, so an ancestor id that no cue has can match, while a cue is its own
        // descendant only through a cycle.
        if (parent->text == ancestor) return true;
        p = parent_[p];
        if (p == none) return false;
    }
    return false;
}

std::vector<std::vector<CueSequence::Node>> CueSequence::subtrees(const std::vector<CueId>& roots) const {
    std::unordered_map<std::string_view, std::size_t> slot_of;
    // Repeated roots share a slot: A, B, A gives slots 0 and 1, two member lists and three
    // results.
    for (const CueId& root : roots) slot_of.try_emplace(root.text, slot_of.size());
    std::vector<std::vector<Node>> members(slot_of.size());
    for (Node n = order_.first(); n != none; n = order_.next(n)) {
        for_each_enclosing(n, [&](std::string_view root) {
            auto slot = slot_of.find(root);
            if (slot == slot_of.end()) return;
            auto& list = members[slot->second];
            // A cycle can bring the same root twice for one node; nodes come in order, so checking
            // the last entry is enough.
            if (list.empty() || list.back() != n) list.push_back(n);
        });
    }
    std::vector<std::vector<Node>> out;
    out.reserve(roots.size());
    for (const CueId& root : roots) out.push_back(members[slot_of.at(root.text)]);
    return out;
}

std::vector<CueRecordPtr> CueSequence::records_in_order() const {
    std::vector<CueRecordPtr> placed;
    placed.reserve(order_.size());
    for (Node n = order_.first(); n != none; n = order_.next(n)) {
        placed.push_back(n < base_size_ ? records_[n] : CueRecordPtr(added_[n - base_size_]));
    }
    return placed;
}

std::vector<std::size_t> CueSequence::added_positions() const {
    std::vector<std::size_t> positions;
    positions.reserve(added_.size());
    std::size_t p = 0;
    for (Node n = order_.first(); n != none; n = order_.next(n), ++p) {
        // With two original cues and a new one between them the order is nodes 0, 2, 1, and the
        // result is position 1.
        if (n >= base_size_) positions.push_back(p);
    }
    return positions;
}

void CueSequence::commit() {
    // Everything that can fail comes first: the list's records change only
    // by the final swap.
    std::vector<CueRecordPtr> placed = records_in_order();
    records_.swap(placed);
    // order_ still names the new nodes after this, so their cues can no longer be read through the
    // sequence.
    added_.clear();
}

}  // namespace tiberlin::cue
