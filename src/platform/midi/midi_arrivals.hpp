#pragma once
// When each message of one MIDI input arrived, from the time since the
// previous message that RtMidi hands with it. Through the ALSA sequencer
// that time comes from the sequencer's own stamps, taken as the message
// came in; through JACK from the cycle that read it. RtMidi's thread stamps
// each message as it passes it on to wait for its receiver; when that thread
// ran late it reads the messages that waited back to back, and their spacing
// is still the one they came with.

#include <algorithm>
#include <chrono>
#include <optional>

namespace tiberlin::platform::midi {

class MidiArrivals {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // How long before `now` the message read at `now` arrived, given the
    // seconds since the previous one arrived. One of one input at a time.
    std::chrono::nanoseconds waited(double since_previous, TimePoint now) {
        TimePoint arrived = now;
        // The first message, or a time that cannot be (negative, not a
        // number, or hours: a restarted sequencer), counts as arriving now.
        if (last_ && since_previous >= 0.0 && since_previous <= kLongest) {
            const auto delta = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(since_previous));
            // Never after it was read: a message read at once pulls the
            // estimate back to our clock.
            arrived = std::min(now, *last_ + delta);
        }
        last_ = arrived;
        return now - arrived;
    }

private:
    static constexpr double kLongest = 3600.0;
    std::optional<TimePoint> last_;
};

}  // namespace tiberlin::platform::midi
