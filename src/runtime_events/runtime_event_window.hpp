#pragma once
// The runtime event ring as one moment saw it, for the engine state: it
// shares the ring's blocks of records instead of copying them, so taking one
// costs a pointer copy and writing it needs no lock. A block's slot is
// written before any window that covers it is taken, and never again while
// a window or a record holds the block.

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "json/codec.hpp"
#include "runtime_events/runtime_event.hpp"

namespace tiberlin::runtime_events {

class RuntimeEventWindow {
public:
    static constexpr std::size_t kBlockSize = 64;
    // The records themselves, not pointers to them: a record costs no
    // allocation of its own, and a block leaving the ring goes in one free.
    struct Block {
        std::array<RuntimeEvent, kBlockSize> events;
    };
    using Blocks = std::vector<std::shared_ptr<const Block>>;

    RuntimeEventWindow() = default;
    // `size` records from slot `first` of the first block on.
    RuntimeEventWindow(std::shared_ptr<const Blocks> blocks, std::size_t first, std::size_t size)
        : blocks_(std::move(blocks)), first_(first), size_(size) {}
    // A window over copies of `events` (tests, and shows built by hand).
    static RuntimeEventWindow of(const std::vector<RuntimeEvent>& events);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Oldest first.
    const RuntimeEvent& operator[](std::size_t i) const {
        const std::size_t slot = first_ + i;
        return (*blocks_)[slot / kBlockSize]->events[slot % kBlockSize];
    }
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < size_; ++i) f((*this)[i]);
    }

    bool operator==(const RuntimeEventWindow& other) const;

    // The ring's blocks the window shares (none for an empty window made
    // alone): whoever holds them keeps every record of the window.
    const std::shared_ptr<const Blocks>& shared_blocks() const { return blocks_; }

private:
    std::shared_ptr<const Blocks> blocks_;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

}  // namespace tiberlin::runtime_events

namespace tiberlin::json {

// Written as the list of its records; never read.
template <>
struct Codec<runtime_events::RuntimeEventWindow> {
    static void write(Writer& w, const runtime_events::RuntimeEventWindow& window) {
        w.begin_array();
        window.for_each([&](const runtime_events::RuntimeEvent& event) {
            Codec<runtime_events::RuntimeEvent>::write(w, event);
        });
        w.end_array();
    }
};

}  // namespace tiberlin::json
