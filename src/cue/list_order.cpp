#include "cue/list_order.hpp"

#include <cmath>
#include <tuple>
#include <utility>

namespace tiberlin::cue {

namespace {

// Numbers lie strictly between 0 (before the first node) and 2^62 (after the
// last one).
constexpr int kBits = 62;
constexpr std::uint64_t kEnd = std::uint64_t{1} << kBits;

// A range of 2^bits numbers is sparse enough to renumber when it would hold
// at most (2/T)^bits nodes, T = 1.5: the wider the range, the lower the
// density asked of it, which keeps renumbering rare.
bool sparse_enough(std::size_t nodes, int bits) {
    return static_cast<double>(nodes) <= std::pow(4.0 / 3.0, bits);
}

}  // namespace

ListOrder::ListOrder(std::size_t count) : label_(count), next_(count), prev_(count) {
    if (count == 0) return;
    const std::uint64_t step = kEnd / (count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        label_[i] = (i + 1) * step;
        next_[i] = i + 1 < count ? i + 1 : none;
        prev_[i] = i > 0 ? i - 1 : none;
    }
    first_ = 0;
    last_ = count - 1;
}

ListOrder::Node ListOrder::insert_after(Node node) { return link_between(node, node == none ? first_ : next_[node]); }

ListOrder::Node ListOrder::insert_before(Node node) { return link_between(node == none ? last_ : prev_[node], node); }

ListOrder::Node ListOrder::link_between(Node before, Node after) {
    const auto bounds = [&] {
        return std::pair{before == none ? 0 : label_[before], after == none ? kEnd : label_[after]};
    };
    auto [low, high] = bounds();
    if (high - low < 2) {
        make_room_after(before != none ? before : after);
        std::tie(low, high) = bounds();
    }
    const Node added = label_.size();
    label_.push_back(low + (high - low) / 2);
    next_.push_back(after);
    prev_.push_back(before);
    (before == none ? first_ : next_[before]) = added;
    (after == none ? last_ : prev_[after]) = added;
    return added;
}

// Renumbers the nodes of the smallest aligned range of numbers around the
// node's that can take one more node, spreading them evenly over it: the
// node is then at least two numbers away from both its neighbours (from the
// front too, when it is the first node).
void ListOrder::make_room_after(Node node) {
    Node left = node;
    Node right = node;
    std::size_t count = 1;
    for (int bits = 1;; ++bits) {
        const std::uint64_t size = std::uint64_t{1} << bits;
        const std::uint64_t base = label_[node] & ~(size - 1);
        const std::uint64_t end = base + size;
        while (prev_[left] != none && label_[prev_[left]] >= base) {
            left = prev_[left];
            ++count;
        }
        while (next_[right] != none && label_[next_[right]] < end) {
            right = next_[right];
            ++count;
        }
        if (bits == kBits || ((count + 1) * 2 <= size && sparse_enough(count + 1, bits))) {
            const std::uint64_t step = size / (count + 1);
            Node n = left;
            for (std::size_t k = 1; k <= count; ++k, n = next_[n]) label_[n] = base + k * step;
            return;
        }
    }
}

}  // namespace tiberlin::cue
