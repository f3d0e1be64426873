#pragma once
// The listings of the machine's MIDI outputs that the health rows of MIDI
// cues check against. A listing asks the MIDI system (with a JACK server
// running, a client of its own and its round trips: well over 100 ms), so it
// runs on the watch's own thread, never under the engine lock; the engine
// applies the last list the watch published.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "outputs/control_outputs.hpp"
#include "util/wakes_held.hpp"

namespace tiberlin::core {

class MidiOutputWatch {
public:
    explicit MidiOutputWatch(std::shared_ptr<MidiOutputLister> lister);
    // Ends the thread, waiting for a listing under way.
    ~MidiOutputWatch();
    MidiOutputWatch(const MidiOutputWatch&) = delete;
    MidiOutputWatch& operator=(const MidiOutputWatch&) = delete;

    // Starts a listing; false while one is under way or its list has not
    // been taken yet.
    bool request();
    // The finished listing's list, once.
    std::optional<std::vector<MidiOutputEndpoint>> take();
    // Whether a listing was asked for and its list is not taken yet.
    bool pending();
    // Waits for the listing under way, if any (tests).
    void wait_idle();
    // While one lives, a request leaves the watch's thread asleep; the last
    // one to go wakes it (util/wakes_held.hpp says why).
    util::WakesHeld hold_wakes() { return wake_gate_.hold(); }

private:
    void run(const std::stop_token& stop);

    std::shared_ptr<MidiOutputLister> lister_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool wanted_ = false;
    bool listing_ = false;
    std::optional<std::vector<MidiOutputEndpoint>> listed_;
    util::WakeGate<std::mutex, std::condition_variable_any> wake_gate_{mutex_, changed_};
    // Last: started once everything it reads exists, joined first.
    std::jthread thread_;
};

}  // namespace tiberlin::core
