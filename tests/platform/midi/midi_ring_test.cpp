// The ring between the thread a MIDI input's messages come in on and the
// thread that hands them to the receiver: whole messages in order with their
// arrival, across the ring's end, and what does not fit dropped and counted.

#include "platform/midi/midi_ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

namespace tiberlin::platform::midi {
namespace {

using TimePoint = MidiRing::TimePoint;

struct Taken {
    std::vector<std::uint8_t> bytes;
    TimePoint arrived;
};

std::optional<Taken> take_from(MidiRing& ring) {
    std::optional<Taken> taken;
    const bool any = ring.take_one([&](std::span<const std::uint8_t> bytes, TimePoint arrived) {
        taken = Taken{{bytes.begin(), bytes.end()}, arrived};
    });
    EXPECT_EQ(any, taken.has_value());
    return taken;
}

// A ring of 64 bytes for messages up to 16: each message takes its 12-byte
// header and its bytes, rounded up to 8 (a 4-byte message 16 bytes, a
// 12-byte one 24, a 16-byte one 32).
TEST(MidiRing, KeepsWholeMessagesInOrderAndDropsWhatDoesNotFit) {
    struct Step {
        enum Op { put, take } op;
        std::size_t size = 0;    // put: the message's length
        bool kept = true;        // put: whether the ring took it
    };
    using enum Step::Op;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        MidiRing::Dropped dropped;
    };
    const Case cases[] = {
        {"fills exactly, refuses the next, takes it once room is made",
         {{put, 4}, {put, 4}, {put, 4}, {put, 4}, {put, 1, false}, {take}, {put, 1}, {take}, {take}, {take}, {take}},
         {1, 0}},
        {"a message that would cross the end starts again at the front",
         {{put, 12}, {put, 12}, {take}, {take}, {put, 16}, {put, 4}, {take}, {take}},
         {0, 0}},
        {"an end too short for a header is passed over as well",
         {{put, 4}, {put, 12}, {put, 4}, {take}, {take}, {take}, {put, 4}, {put, 12}, {take}, {take}},
         {0, 0}},
        {"the end passed over counts against the room",
         {{put, 12}, {put, 12}, {take}, {put, 16, false}, {put, 4}, {take}, {take}},
         {1, 0}},
        {"a full ring drops the newest, not the oldest",
         {{put, 16}, {put, 16}, {put, 1, false}, {put, 16, false}, {take}, {put, 16}, {take}, {take}},
         {2, 0}},
        {"a message larger than the largest is dropped whole",
         {{put, 17, false}, {put, 0}, {put, 16}, {take}, {take}},
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiRing ring(64, 16);
        std::deque<Taken> kept;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.op == put) {
                std::vector<std::uint8_t> bytes(step.size);
                for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<std::uint8_t>(i * 16 + b);
                const TimePoint arrived{std::chrono::seconds(i + 1)};
                EXPECT_EQ(ring.put(bytes, arrived), step.kept) << "step " << i;
                if (step.kept) kept.push_back(Taken{bytes, arrived});
                continue;
            }
            const auto taken = take_from(ring);
            ASSERT_TRUE(taken.has_value()) << "step " << i;
            ASSERT_FALSE(kept.empty()) << "step " << i;
            EXPECT_EQ(taken->bytes, kept.front().bytes) << "step " << i;
            EXPECT_EQ(taken->arrived, kept.front().arrived) << "step " << i;
            kept.pop_front();
        }
        EXPECT_TRUE(kept.empty());
        EXPECT_FALSE(take_from(ring).has_value());
        const MidiRing::Dropped dropped = ring.take_dropped();
        EXPECT_EQ(dropped.full, c.dropped.full);
        EXPECT_EQ(dropped.too_large, c.dropped.too_large);
        EXPECT_FALSE(ring.take_dropped().any()) << "counted once";
    }
}

// One thread puts, another takes, over a small ring that wraps and fills
// all the time: every message taken is whole and in order, and every one
// put is either taken or counted.
TEST(MidiRing, APutterAndATakerOnTwoThreadsLoseNothingUncounted) {
    constexpr std::size_t kMessages = 100000;
    MidiRing ring(256, 32);
    const auto message_of = [](std::size_t i) {
        std::vector<std::uint8_t> bytes(i % 33);
        for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<std::uint8_t>(i + b);
        return bytes;
    };
    std::atomic<bool> done{false};
    std::thread putter([&] {
        for (std::size_t i = 0; i < kMessages; ++i) (void)ring.put(message_of(i), TimePoint(TimePoint::duration(i)));
        done.store(true, std::memory_order_release);
    });
    std::size_t taken = 0;
    std::optional<std::size_t> last;
    bool intact = true;
    const auto check = [&](std::span<const std::uint8_t> bytes, TimePoint arrived) {
        const auto i = static_cast<std::size_t>(arrived.time_since_epoch().count());
        const auto expected = message_of(i);
        intact = intact && (!last || i > *last) && std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end());
        last = i;
        ++taken;
    };
    for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        while (ring.take_one(check)) {
        }
        if (finished) break;
    }
    putter.join();
    EXPECT_TRUE(intact);
    const MidiRing::Dropped dropped = ring.take_dropped();
    EXPECT_EQ(dropped.too_large, 0u);
    EXPECT_EQ(taken + dropped.full, kMessages);
    EXPECT_GT(taken, 0u);
}

}  // namespace
}  // namespace tiberlin::platform::midi
