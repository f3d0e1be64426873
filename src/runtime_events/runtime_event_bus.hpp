#pragma once
// The ring of the latest runtime events and the next sequence number. Records
// are shared, not copied, between the ring and whoever holds one (a record
// held keeps its block of the ring); the ring is never cleared, records
// leave it only when pushed out by newer ones.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_window.hpp"

namespace tiberlin::runtime_events {

class RuntimeEventBus {
public:
    static constexpr std::size_t kDefaultCapacity = 1000;

    explicit RuntimeEventBus(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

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

    // The held records start at slot `first_slot_` of the first block.
    std::deque<std::shared_ptr<Block>> blocks_;
    std::size_t first_slot_ = 0;
    std::size_t size_ = 0;
    // The block list the last window was given, until a block comes or goes.
    mutable std::shared_ptr<const RuntimeEventWindow::Blocks> shared_blocks_;
    std::size_t capacity_;
    std::uint64_t next_sequence_ = 1;
};

}  // namespace tiberlin::runtime_events
