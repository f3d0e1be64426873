#pragma once
// The order of a sequence that grows by insertions anywhere: the elements are
// linked, and each carries a number that rises along the sequence, so that
// which of two elements comes first is one comparison. When two neighbours
// leave no number between them, the smallest surrounding range of numbers
// that is sparse enough is renumbered evenly (amortised logarithmic per
// insertion; Bender, Cole, Demaine, Farach-Colton and Zito, 2002).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tiberlin::cue {

class ListOrder {
public:
    using Node = std::size_t;
    static constexpr Node none = static_cast<Node>(-1);

    // Nodes 0 .. count-1, in that order.
    explicit ListOrder(std::size_t count);

    // A new node right after `node`, or at the front when `node` is none.
    // New nodes are numbered on from the existing ones.
    Node insert_after(Node node);
    // A new node right before `node`, or at the end when `node` is none.
    Node insert_before(Node node);

    bool precedes(Node a, Node b) const { return label_[a] < label_[b]; }
    Node first() const { return first_; }
    Node last() const { return last_; }
    Node next(Node node) const { return next_[node]; }
    Node prev(Node node) const { return prev_[node]; }
    std::size_t size() const { return label_.size(); }

private:
    Node link_between(Node before, Node after);
    void make_room_after(Node node);

    std::vector<std::uint64_t> label_;
    std::vector<Node> next_;
    std::vector<Node> prev_;
    Node first_ = none;
    Node last_ = none;
};

}  // namespace tiberlin::cue
