#pragma once
// A cue list during a bulk edit that inserts many cues. The new cues are
// linked in among the list's own, and what placing one more cue needs to
// know (the first cue of an id, the last cue of a subtree, a parent walk) is
// kept up to date per insertion, so no insertion scans or shifts the list.
// Every answer is the one the list would give with the cues inserted so far
// in place (the first cue of an id counts, walks are bounded, orphans and
// repeated ids included). Until commit() the new cues wait behind the
// list's own; commit() puts every cue in its place, moving only those whose
// place changed, and without it they are taken out again.

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cue/list_order.hpp"
#include "cue/types/cue.hpp"

namespace tiberlin::cue {

class CueSequence {
public:
    using Node = ListOrder::Node;
    static constexpr Node none = ListOrder::none;

    // The list's cues are nodes 0 .. size-1; nothing else may change the
    // list until commit. Room is made for `expected` new cues at once.
    CueSequence(std::vector<Cue>& cues, std::size_t expected);
    ~CueSequence();
    CueSequence(const CueSequence&) = delete;
    CueSequence& operator=(const CueSequence&) = delete;

    // Valid until the next insertion. The id and the parent of a cue must
    // not change through it.
    const Cue& cue(Node node) const { return cues_[node]; }
    Cue& cue(Node node) { return cues_[node]; }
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

    // Puts every cue in its place in the list; the sequence is spent.
    void commit();

private:
    Node added(Node node, Cue cue);
    void index_all();
    void index_added(Node node);
    // Calls visit(text) for the root of every subtree that holds the node:
    // its id, then each parent id on the bounded walk up from the first cue
    // of that id. On a cycle a text can come more than once.
    template <class Visit>
    void for_each_enclosing(Node node, Visit&& visit) const;

    std::vector<Cue>& cues_;  // the list's own, then the new ones as added
    std::size_t base_size_;
    bool committed_ = false;
    ListOrder order_;
    std::vector<Node> parent_;  // the first cue of the parent's id, or none
    std::unordered_map<std::string_view, Node> first_;
    std::unordered_map<std::string_view, Node> last_of_subtree_;
    std::unordered_set<std::string_view> named_parents_;
    std::size_t generation_ = 0;
};

}  // namespace tiberlin::cue
