#pragma once
// A cue list during a bulk edit that inserts many cues. The new cues are
// linked in among the list's own, and what placing one more cue needs to
// know (the first cue of an id, the last cue of a subtree, a parent walk) is
// kept up to date per insertion, so no insertion scans or shifts the list.
// Every answer is the one the list would give with the cues inserted so far
// in place (the first cue of an id counts, walks are bounded, orphans and
// repeated ids included). Until commit() the new cues wait beside the
// list's records; commit() makes them records and puts every record in its
// place, and without it the list's records are left as they were.
//
// What the list's own cues answer comes from an index of the list (its own,
// when the list has one), so that starting a sequence and inserting a batch
// costs the batch, not the list; only a new cue that repeats an id, or that
// a parent link already names, makes it index every cue.

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cue/list_order.hpp"
#include "cue/record.hpp"

namespace tiberlin::cue {

class TreeIndex;

class CueSequence {
public:
    using Node = ListOrder::Node;
    static constexpr Node none = ListOrder::none;

    // The list's records are nodes 0 .. size-1; nothing else may change
    // them until commit. Room is made for `expected` new cues at once. The
    // records are indexed here.
    CueSequence(std::vector<CueRecordPtr>& records, std::size_t expected);
    // The same with `index`, the index of these records in this order,
    // which must stay as it is while the sequence lives.
    CueSequence(std::vector<CueRecordPtr>& records, std::size_t expected, const TreeIndex& index);
    ~CueSequence();
    CueSequence(const CueSequence&) = delete;
    CueSequence& operator=(const CueSequence&) = delete;

    // Valid until the next insertion.
    const Cue& cue(Node node) const {
        return node < base_size_ ? records_[node]->cue() : added_[node - base_size_]->cue();
    }
    // A cue inserted through this sequence. Its id and its parent must not
    // change through it.
    Cue& added_cue(Node node) { return added_.at(node - base_size_)->unpublished_cue(); }
    // The record of a cue inserted through this sequence, to hold once its
    // maker has finished it.
    CueRecordPtr added_record(Node node) const { return added_.at(node - base_size_); }
    Node next(Node node) const { return order_.next(node); }

    // The first cue with the id, or none.
    Node first_with_id(std::string_view id) const;
    // The last cue, in list order, of the subtree of `root`, or none when the
    // subtree is empty.
    Node last_of_subtree(std::string_view root) const;
    // Whether the parent walk from the first cue with the id meets `ancestor`.
    bool is_descendant_of(std::string_view id, std::string_view ancestor) const;
    // Each root's subtree, in list order.
    std::vector<std::vector<Node>> subtrees(const std::vector<CueId>& roots) const;

    // Right before `node`, or at the end when it is none.
    Node insert_before(Node node, Cue cue);
    // Right after `node`, or at the front when it is none.
    Node insert_after(Node node, Cue cue);

    // Changes when an insertion changed what cues inserted before belong to
    // (a new cue that repeats an id, or that a parent link already names):
    // answers about whole subtrees taken before then are stale.
    std::size_t generation() const { return generation_; }

    // Every record in list order, the new cues' too: the list as it would
    // be now. The sequence goes on; the new cues must not change any more.
    std::vector<CueRecordPtr> records_in_order() const;
    // The positions in records_in_order() of the cues inserted through this
    // sequence, ascending.
    std::vector<std::size_t> added_positions() const;

    // Puts every cue in its place in the list; the sequence is spent.
    void commit();

private:
    void start(std::size_t expected);
    Node added(Node node, Cue cue);
    // The last cue of the root's subtree among the list's own cues.
    Node base_last_of_subtree(std::string_view root) const;
    bool named_as_parent(std::string_view id) const;
    void index_all();
    void index_added(Node node);
    // Calls visit(text) for the root of every subtree that holds the node:
    // its id, then each parent id on the bounded walk up from the first cue
    // of that id. On a cycle a text can come more than once.
    template <class Visit>
    void for_each_enclosing(Node node, Visit&& visit) const;

    std::vector<CueRecordPtr>& records_;  // the list's own
    std::size_t base_size_;
    std::unique_ptr<TreeIndex> own_index_;
    const TreeIndex* index_;  // of the list's own records
    // Set once every cue is indexed in the maps below; until then they hold
    // the new cues alone and the list's own cues are asked of index_.
    bool whole_ = false;
    // Node base_size_ + i is added_[i]: records made at insertion, held by
    // this sequence alone until commit.
    std::vector<std::shared_ptr<CueRecord>> added_;
    ListOrder order_;
    std::vector<Node> parent_;  // the first cue of the parent's id, or none
    std::unordered_map<std::string_view, Node> first_;
    // Each root a new cue entered, the list's own cues counted too.
    std::unordered_map<std::string_view, Node> last_of_subtree_;
    std::unordered_set<std::string_view> named_parents_;
    std::size_t generation_ = 0;
};

}  // namespace tiberlin::cue
