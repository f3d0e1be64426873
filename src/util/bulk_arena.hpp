#pragma once
// Memory for the many records of one large edit: handed out in order, never
// given back piece by piece, freed whole when the arena goes. On a virtual
// machine the first touch of a fresh page costs far more than writing it,
// and a batch of tens of thousands of cues touches hundreds of megabytes:
// the arena asks for 2 MiB pages (one fault each in place of 512) and can be
// touched ahead, by a thread that holds no lock.
//
// One thread at a time makes things in an arena; it may be let go by any.

#include <cstddef>
#include <memory>
#include <vector>

namespace tiberlin::util {

class BulkArena {
public:
    // Room for `bytes` to begin with; blocks are added as more is asked for.
    explicit BulkArena(std::size_t bytes);
    ~BulkArena();
    BulkArena(const BulkArena&) = delete;
    BulkArena& operator=(const BulkArena&) = delete;

    // `bytes` aligned to `align` (a power of two); throws std::bad_alloc
    // when no memory is left.
    void* allocate(std::size_t bytes, std::size_t align);
    // The room not handed out yet, touched now: what is made in it later
    // takes no page fault.
    void touch();
    // How many bytes were handed out, and how many blocks hold them.
    std::size_t used() const { return used_; }
    std::size_t blocks() const { return blocks_.size(); }

private:
    struct Block {
        char* base;
        std::size_t size;
        std::size_t next;
    };
    void add_block(std::size_t bytes);

    std::vector<Block> blocks_;
    std::size_t used_ = 0;
};

// A standard allocator over a shared arena. Its copies keep the arena: a
// record made with std::allocate_shared keeps its arena while it lives.
template <class T>
class ArenaAllocator {
public:
    using value_type = T;

    explicit ArenaAllocator(std::shared_ptr<BulkArena> arena) : arena_(std::move(arena)) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) : arena_(other.arena()) {}  // NOLINT(google-explicit-constructor)

    T* allocate(std::size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
    // Given back with the whole arena.
    void deallocate(T*, std::size_t) noexcept {}

    const std::shared_ptr<BulkArena>& arena() const { return arena_; }
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const {
        return arena_ == other.arena();
    }

private:
    std::shared_ptr<BulkArena> arena_;
};

}  // namespace tiberlin::util
