#pragma once
// Large buffers written once from end to end (an hour's analysis text, some
// hundreds of megabytes) cost a page fault every 4 KiB; asking the system
// for huge pages makes that one fault every 2 MiB. A hint only: where the
// system has no such pages, or gives them to everyone anyway, it changes
// nothing.

#include <cstddef>

namespace tiberlin::util {

// Asks for huge pages over the whole huge pages inside [data, data + bytes).
// Pages already touched keep their size.
void advise_large_pages(void* data, std::size_t bytes);

// Room for `count` items in `items`, in huge pages where they are whole.
template <class Vector>
void reserve_large(Vector& items, std::size_t count) {
    items.reserve(count);
    advise_large_pages(items.data(), items.capacity() * sizeof(*items.data()));
}

}  // namespace tiberlin::util
