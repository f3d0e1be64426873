#pragma once
// The wake-ups a holder of the engine lock owes the engine's own threads,
// given once it has let the lock go: woken at once, the media job starter,
// the show-feed publisher or a device, MIDI output or file watch would take the
// holder's processor while the holder still holds the lock, and every GO
// would wait behind them.

#include "util/wakes_held.hpp"

namespace tiberlin::core {

struct HeldWakes {
    util::WakesHeld job_starts;
    util::WakesHeld show_feed;
    util::WakesHeld device_watch;
    util::WakesHeld midi_output_watch;
    util::WakesHeld file_look;
    util::WakesHeld armed_stream_look;
};

}  // namespace tiberlin::core
