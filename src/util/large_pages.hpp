#pragma once
// Large buffers written once from end to end (an hour's analysis text, some
// hundreds of megabytes) cost a page fault every 4 KiB; asking the system
// for huge pages makes that one fault every 2 MiB. A hint only: where the
// system has no such pages, or gives them to everyone anyway, it changes
// nothing.

#include <cstddef>
#include <iterator>

namespace tiberlin::util {

// Asks for huge pages over the whole huge pages inside [data, data + bytes).
// Pages already touched keep their size.
void advise_large_pages(void* data, std::size_t bytes);

// Room for `count` items in `items` (a vector or a string), in huge pages
// where they are whole. What `items` holds already moves into the new room
// after the advice, so the copy too is made in huge pages.
template <class Container>
void reserve_large(Container& items, std::size_t count) {
    if (count <= items.capacity()) return;
    Container bigger;
    bigger.reserve(count);
    advise_large_pages(bigger.data(), bigger.capacity() * sizeof(*bigger.data()));
    if constexpr (requires { bigger.append(items.data(), items.size()); }) {
        bigger.append(items.data(), items.size());
    } else {
        bigger.insert(bigger.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
    items.swap(bigger);
}

}  // namespace tiberlin::util
