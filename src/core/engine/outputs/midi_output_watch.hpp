#pragma once
// The listings of the machine's MIDI outputs that the health rows of MIDI
// cues check against. A listing asks the MIDI system (with a JACK server
// running, a client of its own and its round trips: well over 100 ms), so it
// runs on the watch's own thread, never under the engine lock; the engine
// applies the last list the watch published.

#include <memory>
#include <variant>
#include <vector>

#include "outputs/control_outputs.hpp"
#include "util/look_watch.hpp"

namespace tiberlin::core {

class MidiOutputWatch : public util::LookWatch<std::monostate, std::vector<MidiOutputEndpoint>> {
public:
    explicit MidiOutputWatch(std::shared_ptr<MidiOutputLister> lister);

    // Starts a listing; false while one is under way or its list has not
    // been taken yet.
    bool request() { return LookWatch::request({}); }
};

}  // namespace tiberlin::core
