#include "util/bulk_arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "util/large_pages.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TIBERLIN_LEAK_CHECKED 1
#endif

namespace tiberlin::util {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
// Blocks added after the first: large enough that a batch takes a few, small
// enough that a batch's last one wastes little.
constexpr std::size_t kGrowBlock = std::size_t{32} << 20;

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

BulkArena::BulkArena(std::size_t bytes) {
    if (bytes > 0) add_block(bytes);
}

BulkArena::~BulkArena() {
    for (const Block& block : blocks_) {
#ifdef TIBERLIN_LEAK_CHECKED
        __lsan_unregister_root_region(block.base, block.size);
#endif
        ::munmap(block.base, block.size);
    }
}

// Mapped apart from the heap: the large pages asked for here never reach
// memory that malloc hands out later.
void BulkArena::add_block(std::size_t bytes) {
    const std::size_t size = round_up(bytes, kLargePage);
    // A large page longer than asked, then cut to a large page's alignment.
    void* mapped = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<char*>(mapped);
    auto* base = reinterpret_cast<char*>(round_up(reinterpret_cast<std::uintptr_t>(start), kLargePage));
    if (base > start) ::munmap(start, static_cast<std::size_t>(base - start));
    char* const end = start + size + kLargePage;
    if (end > base + size) ::munmap(base + size, static_cast<std::size_t>(end - (base + size)));
    advise_large_pages(base, size);
#ifdef TIBERLIN_LEAK_CHECKED
    // What the records made here point at is held, not leaked.
    __lsan_register_root_region(base, size);
#endif
    blocks_.push_back({base, size, 0});
}

void* BulkArena::allocate(std::size_t bytes, std::size_t align) {
    if (!blocks_.empty()) {
        Block& block = blocks_.back();
        const std::size_t at = round_up(block.next, align);
        if (at <= block.size && bytes <= block.size - at) {
            block.next = at + bytes;
            used_ += bytes;
            return block.base + at;
        }
    }
    add_block(std::max(bytes + align, kGrowBlock));
    Block& block = blocks_.back();
    const std::size_t at = round_up(block.next, align);
    block.next = at + bytes;
    used_ += bytes;
    return block.base + at;
}

void BulkArena::touch() {
    if (blocks_.empty()) return;
    const Block& block = blocks_.back();
    const std::size_t from = round_up(block.next, kPage);
    if (from >= block.size) return;
#ifdef MADV_POPULATE_WRITE
    if (::madvise(block.base + from, block.size - from, MADV_POPULATE_WRITE) == 0) return;
#endif
    // Older systems: a write per page.
    for (std::size_t at = from; at < block.size; at += kPage) *static_cast<volatile char*>(block.base + at) = 0;
}

}  // namespace tiberlin::util
