#include "alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_allocated{0};
}

namespace tiberlin::bench {
std::size_t allocated_bytes() { return g_allocated.load(std::memory_order_relaxed); }
}  // namespace tiberlin::bench

void* operator new(std::size_t size) {
    g_allocated.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing form must come from the same allocator as the delete
// above, or a sanitizer build reports every such pair as a mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocated.fetch_add(size, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
