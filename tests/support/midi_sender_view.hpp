#pragma once
// Inside access to the MIDI sender for the tests that must see what no
// operation shows: its open connections, the sends waiting on another
// caller's open, and the moment its thread has nothing left to open.

#include <cstddef>
#include <mutex>

#include "outputs/midi/midi_sender.hpp"

namespace tiberlin::outputs::midi {

struct MidiSenderTestView {
    // Port texts with an open connection now.
    static std::size_t cached_connections(const MidiSender& sender) {
        std::lock_guard lock(sender.mutex_);
        return sender.connections_.size();
    }
    // Sends waiting now for an open of their port that another caller made.
    static std::size_t waiting_for_open(const MidiSender& sender) {
        std::lock_guard lock(sender.mutex_);
        return sender.waiting_for_open_;
    }
    // Waits until the sender's thread has nothing to open now and no open is
    // under way.
    static void wait_idle(MidiSender& sender) {
        std::unique_lock lock(sender.mutex_);
        sender.idle_changed_.wait(lock, [&] { return sender.idle_ && sender.openings_.empty(); });
    }
};

}  // namespace tiberlin::outputs::midi
