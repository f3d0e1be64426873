// The ring of runtime events and its sequence numbers.

#include "runtime_events/runtime_event_bus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

namespace tiberlin::runtime_events {
namespace {

RuntimeEvent with_sequence(std::uint64_t sequence) {
    RuntimeEvent e;
    e.sequence = sequence;
    e.id = "S-" + std::to_string(sequence) + "-0";
    return e;
}

TEST(RuntimeEventBus, KeepsTheNewestThousandInOrder) {
    RuntimeEventBus bus;
    EXPECT_EQ(bus.capacity(), 1000u);
    EXPECT_EQ(bus.next_sequence(), 1u);
    for (std::uint64_t s = 1; s <= 1001; ++s) bus.publish(with_sequence(s));
    ASSERT_EQ(bus.size(), 1000u);
    const RuntimeEventWindow held = bus.window();
    ASSERT_EQ(held.size(), 1000u);
    EXPECT_EQ(held[0].sequence, 2u);
    EXPECT_EQ(held[999].sequence, 1001u);
    std::uint64_t expected = 2;
    held.for_each([&](const RuntimeEvent& e) { EXPECT_EQ(e.sequence, expected++); });
    EXPECT_EQ(bus.next_sequence(), 1002u);
}

TEST(RuntimeEventBus, CapacityZeroStillKeepsTheNewest) {
    RuntimeEventBus bus(0);
    bus.publish(with_sequence(1));
    ASSERT_EQ(bus.size(), 1u);
    bus.publish(with_sequence(2));
    ASSERT_EQ(bus.size(), 1u);
    EXPECT_EQ(bus.window()[0].sequence, 2u);
}

TEST(RuntimeEventBus, NextSequenceNeverGoesBackAndSaturates) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    RuntimeEventBus bus;
    EXPECT_EQ(bus.take_sequence(), 1u);
    EXPECT_EQ(bus.next_sequence(), 2u);
    // In normal use the record carries the taken number: nothing changes.
    bus.publish(with_sequence(1));
    EXPECT_EQ(bus.next_sequence(), 2u);
    bus.publish(with_sequence(5));
    EXPECT_EQ(bus.next_sequence(), 6u);
    bus.publish(with_sequence(3));
    EXPECT_EQ(bus.next_sequence(), 6u);
    bus.publish(with_sequence(max));
    EXPECT_EQ(bus.next_sequence(), max);
    EXPECT_EQ(bus.take_sequence(), max);
    EXPECT_EQ(bus.next_sequence(), max);
}

TEST(RuntimeEventBus, PublishReturnsTheSharedRecord) {
    RuntimeEventBus bus;
    auto record = with_sequence(4);
    record.detail = "x";
    const auto shared = bus.publish(record);
    EXPECT_EQ(shared.get(), &bus.window()[0]);
    EXPECT_EQ(*shared, record);
    // A copy is independent of the held record.
    auto copy = *shared;
    copy.detail = "y";
    EXPECT_EQ(bus.window()[0].detail, "x");
}

// Records live in the ring's blocks: a record handed out and a window taken
// earlier still read what they held after the ring pushed those blocks out
// many times over, and the ring's own window moves on in order.
TEST(RuntimeEventBus, HeldRecordsAndWindowsOutliveTheirBlocksLeavingTheRing) {
    RuntimeEventBus bus(100);
    auto first = with_sequence(1);
    first.detail = "first";
    const auto record = bus.publish(first);
    for (std::uint64_t s = 2; s <= 70; ++s) bus.publish(with_sequence(s));
    const RuntimeEventWindow earlier = bus.window();
    for (std::uint64_t s = 71; s <= 1000; ++s) bus.publish(with_sequence(s));

    EXPECT_EQ(*record, first);
    ASSERT_EQ(earlier.size(), 70u);
    for (std::size_t i = 0; i < earlier.size(); ++i) EXPECT_EQ(earlier[i].sequence, i + 1);
    EXPECT_EQ(earlier[0].detail, "first");

    const RuntimeEventWindow now = bus.window();
    ASSERT_EQ(now.size(), 100u);
    for (std::size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i].id, "S-" + std::to_string(901 + i) + "-0");
}

// Blocks are made with the ring and reused once no one holds them: a ring
// going round many times with no window held writes into the same few
// blocks, while a block a window holds is left alone (above).
TEST(RuntimeEventBus, GoesRoundInTheBlocksItMadeAhead) {
    for (const std::size_t capacity :
         {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{100}, std::size_t{1000}}) {
        SCOPED_TRACE(capacity);
        RuntimeEventBus bus(capacity);
        std::set<const void*> seen;
        for (std::uint64_t s = 1; s <= 5000; ++s) {
            bus.publish(with_sequence(s));
            const RuntimeEventWindow window = bus.window();
            for (const auto& block : *window.shared_blocks()) seen.insert(block.get());
        }
        // Every block the full ring spans, and one more.
        const std::size_t block = RuntimeEventWindow::kBlockSize;
        EXPECT_LE(seen.size(), (capacity + 2 * block - 2) / block + 1);
        const RuntimeEventWindow now = bus.window();
        ASSERT_EQ(now.size(), std::max<std::size_t>(capacity, 1));
        for (std::size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i].sequence, 5000 - now.size() + 1 + i);
    }
}

}  // namespace
}  // namespace tiberlin::runtime_events
