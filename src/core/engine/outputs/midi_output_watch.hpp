#pragma once
// The listings of the machine's MIDI outputs that the health rows of MIDI
// cues check against. A listing asks the MIDI system (with a JACK server
// running, a client of its own and its round trips: well over 100 ms), so it
// runs on the watch's own thread, never under the engine lock; the engine
// applies the last list the watch published.

#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "outputs/control_outputs.hpp"
#include "util/look_watch.hpp"

namespace tiberlin::core {

class MidiOutputWatch : public util::LookWatch<std::monostate, std::vector<MidiOutputEndpoint>> {
public:
    // The lister does not throw: a failure gives an empty list.
    explicit MidiOutputWatch(std::shared_ptr<MidiOutputLister> lister)
        : LookWatch([lister = std::move(lister)](std::monostate) { return lister->list_midi_output_endpoints(); }) {}

    // Starts a listing; false while one is under way or its list has not
    // been taken yet.
    bool request() { return LookWatch::request({}); }
};

}  // namespace tiberlin::core
