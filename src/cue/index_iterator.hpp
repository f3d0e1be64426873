#pragma once
// Random access over a sequence that hands out its elements by index, as
// `const T&`: an iterator is the sequence and a position in it.

#include <compare>
#include <cstddef>
#include <iterator>

namespace tiberlin::cue {

template <class Sequence, class T>
class IndexIterator {
public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using pointer = const T*;

    IndexIterator() = default;
    IndexIterator(const Sequence* sequence, std::size_t at) : sequence_(sequence), at_(at) {}

    reference operator*() const { return (*sequence_)[at_]; }
    pointer operator->() const { return &(*sequence_)[at_]; }
    reference operator[](difference_type n) const { return (*sequence_)[at_ + static_cast<std::size_t>(n)]; }

    // clang-format off
    IndexIterator& operator++() { ++at_; return *this; }
    IndexIterator operator++(int) { IndexIterator old = *this; ++at_; return old; }
    IndexIterator& operator--() { --at_; return *this; }
    IndexIterator operator--(int) { IndexIterator old = *this; --at_; return old; }
    IndexIterator& operator+=(difference_type n) { at_ += static_cast<std::size_t>(n); return *this; }
    IndexIterator& operator-=(difference_type n) { at_ -= static_cast<std::size_t>(n); return *this; }
    // clang-format on
    friend IndexIterator operator+(IndexIterator it, difference_type n) { return it += n; }
    friend IndexIterator operator+(difference_type n, IndexIterator it) { return it += n; }
    friend IndexIterator operator-(IndexIterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
        return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.at_ == b.at_; }
    friend std::strong_ordering operator<=>(const IndexIterator& a, const IndexIterator& b) { return a.at_ <=> b.at_; }

private:
    const Sequence* sequence_ = nullptr;
    std::size_t at_ = 0;
};

}  // namespace tiberlin::cue
