#include "runtime_events/runtime_event_bus.hpp"

#include <algorithm>
#include <atomic>

#include "util/saturating_time.hpp"

namespace tiberlin::runtime_events {

RuntimeEventBus::RuntimeEventBus(std::size_t capacity) : capacity_(capacity) {
    // A full ring spans at most this many blocks: its first one part gone,
    // its last one part filled.
    constexpr std::size_t block = RuntimeEventWindow::kBlockSize;
    const std::size_t spanned = (capacity + 2 * block - 2) / block;
    spares_.reserve(spanned + 1);
    for (std::size_t i = 0; i < spanned + 1; ++i) spares_.push_back(std::make_shared<Block>());
}

std::shared_ptr<RuntimeEventBus::Block> RuntimeEventBus::next_block() {
    for (auto spare = spares_.begin(); spare != spares_.end(); ++spare) {
        if (spare->use_count() != 1) continue;
        // Whoever dropped the other references is done reading the block.
        std::atomic_thread_fence(std::memory_order_acquire);
        std::shared_ptr<Block> block = std::move(*spare);
        spares_.erase(spare);
        return block;
    }
    return std::make_shared<Block>();
}

std::shared_ptr<const RuntimeEvent> RuntimeEventBus::publish(RuntimeEvent event) {
    if (size_ != 0 && size_ >= capacity_) {
        --size_;
        if (++first_slot_ == RuntimeEventWindow::kBlockSize) {
            spares_.push_back(std::move(blocks_.front()));
            blocks_.pop_front();
            first_slot_ = 0;
            shared_blocks_.reset();
        }
    }
    const std::size_t slot = first_slot_ + size_;
    if (slot == blocks_.size() * RuntimeEventWindow::kBlockSize) {
        blocks_.push_back(next_block());
        shared_blocks_.reset();
    }
    const std::shared_ptr<Block>& block = blocks_.back();
    RuntimeEvent& held = block->events[slot % RuntimeEventWindow::kBlockSize];
    held = std::move(event);
    ++size_;
    next_sequence_ = std::max(next_sequence_, util::saturating_add(held.sequence, 1));
    return std::shared_ptr<const RuntimeEvent>(block, &held);
}

std::uint64_t RuntimeEventBus::take_sequence() {
    const std::uint64_t taken = next_sequence_;
    next_sequence_ = util::saturating_add(next_sequence_, 1);
    return taken;
}

RuntimeEventWindow RuntimeEventBus::window() const {
    if (!shared_blocks_) shared_blocks_ = std::make_shared<const RuntimeEventWindow::Blocks>(blocks_.begin(), blocks_.end());
    return RuntimeEventWindow(shared_blocks_, first_slot_, size_);
}

RuntimeEventWindow RuntimeEventWindow::of(const std::vector<RuntimeEvent>& events) {
    auto blocks = std::make_shared<Blocks>();
    std::shared_ptr<Block> current;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i % kBlockSize == 0) {
            current = std::make_shared<Block>();
            blocks->push_back(current);
        }
        current->events[i % kBlockSize] = events[i];
    }
    return RuntimeEventWindow(std::move(blocks), 0, events.size());
}

bool RuntimeEventWindow::operator==(const RuntimeEventWindow& other) const {
    if (size_ != other.size_) return false;
    for (std::size_t i = 0; i < size_; ++i) {
        if ((*this)[i] != other[i]) return false;
    }
    return true;
}

}  // namespace tiberlin::runtime_events
