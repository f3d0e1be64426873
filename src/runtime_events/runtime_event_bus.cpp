#include "runtime_events/runtime_event_bus.hpp"

#include <algorithm>
#include <limits>

namespace tiberlin::runtime_events {

namespace {

std::uint64_t saturating_increment(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

}  // namespace

std::shared_ptr<const RuntimeEvent> RuntimeEventBus::publish(RuntimeEvent event) {
    auto shared = std::make_shared<const RuntimeEvent>(std::move(event));
    if (!events_.empty() && events_.size() >= capacity_) events_.pop_front();
    events_.push_back(shared);
    next_sequence_ = std::max(next_sequence_, saturating_increment(shared->sequence));
    return shared;
}

std::uint64_t RuntimeEventBus::take_sequence() {
    const std::uint64_t taken = next_sequence_;
    next_sequence_ = saturating_increment(next_sequence_);
    return taken;
}

std::vector<RuntimeEvent> RuntimeEventBus::snapshot() const {
    std::vector<RuntimeEvent> out;
    out.reserve(events_.size());
    for (const auto& event : events_) out.push_back(*event);
    return out;
}

}  // namespace tiberlin::runtime_events
