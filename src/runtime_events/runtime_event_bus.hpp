#pragma once
// The ring of the latest runtime events and the next sequence number. Records
// are shared, not copied, between the ring and whoever holds one (a record
// held keeps its block of the ring); the ring is never cleared, records
// leave it only when pushed out by newer ones.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_window.hpp"

namespace tiberlin::runtime_events {

class RuntimeEventBus {
public:
    static constexpr std::size_t kDefaultCapacity = 1000;

    // Makes every block the full ring spans, and one more to stand in for a
    // block that left the ring while a window still holds it.
    explicit RuntimeEventBus(std::size_t capacity = kDefaultCapacity);

    // Keeps the record, dropping the oldest when the ring is full (a ring of
    // capacity 0 still keeps the newest), and moves the next sequence number
    // past the record's own.
    std::shared_ptr<const RuntimeEvent> publish(RuntimeEvent event);

    std::uint64_t next_sequence() const { return next_sequence_; }
    // The next sequence number, which is then advanced (it stays at the
    // largest value once there).
    std::uint64_t take_sequence();

    // Every held record, oldest first, sharing the ring's storage.
    RuntimeEventWindow window() const;
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

private:
    using Block = RuntimeEventWindow::Block;

    // A spare no one else holds any more, else a new block.
    std::shared_ptr<Block> next_block();

    // The held records start at slot `first_slot_` of the first block.
    std::deque<std::shared_ptr<Block>> blocks_;
    // Blocks made ahead and blocks that left the ring, for the ring's next
    // ones: a block of 64 records is tens of kilobytes, which a record raised
    // under the engine lock (a GO's) should not wait to have allocated and
    // first written. One that left the ring comes back once no window or
    // record holds it; its slots are overwritten, never while read.
    std::vector<std::shared_ptr<Block>> spares_;
    std::size_t first_slot_ = 0;
    std::size_t size_ = 0;
    // The block list the last window was given, until a block comes or goes.
    mutable std::shared_ptr<const RuntimeEventWindow::Blocks> shared_blocks_;
    std::size_t capacity_;
    std::uint64_t next_sequence_ = 1;
};

}  // namespace tiberlin::runtime_events
