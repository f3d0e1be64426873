// The arrival of each message of a MIDI input, from the time since the
// previous one that RtMidi reports and the time its callback runs.

#include "platform/midi/midi_arrivals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace tiberlin::platform::midi {
namespace {

using namespace std::chrono_literals;

TEST(MidiArrivals, MessagesReadLateKeepTheSpacingTheyCameWith) {
    struct Message {
        double since_previous;             // seconds, as RtMidi reports it
        std::chrono::milliseconds read_at;  // when the callback runs
        std::chrono::nanoseconds waited;   // how long before it ran the message came
    };
    struct Case {
        const char* what;
        std::vector<Message> messages;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"read as they come", {{0.0, 0ms, 0ns}, {0.1, 100ms, 0ns}, {0.5, 600ms, 0ns}}},
        // Two presses 60 ms apart, read together once a held callback goes on.
        {"read together after a stall",
         {{0.0, 0ms, 0ns}, {0.06, 200ms, 140ms}, {0.06, 200ms, 80ms}, {0.2, 260ms, 0ns}}},
        // The same message sent twice at once, read late.
        {"a copy read late", {{0.0, 0ms, 0ns}, {0.002, 150ms, 148ms}}},
        // The reported time never puts an arrival after its reading.
        {"a sequencer clock ahead of ours", {{0.0, 0ms, 0ns}, {0.2, 100ms, 0ns}, {0.1, 200ms, 0ns}}},
        {"a time that cannot be",
         {{0.0, 0ms, 0ns}, {-1.0, 100ms, 0ns}, {nan, 200ms, 0ns}, {1e9, 300ms, 0ns}, {0.0, 400ms, 100ms}}},
    };
    const MidiArrivals::TimePoint start{std::chrono::hours(1)};
    for (const auto& c : cases) {
        MidiArrivals arrivals;
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            const auto& m = c.messages[i];
            EXPECT_EQ(arrivals.waited(m.since_previous, start + m.read_at), m.waited) << c.what << ", message " << i;
        }
    }
}

}  // namespace
}  // namespace tiberlin::platform::midi
