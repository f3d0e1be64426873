#pragma once
// Inside access to the control senders for the tests that must see what no
// operation shows: the count of MIDI cues per port the health rows keep, and
// the MIDI output watch's listing under way.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/midi_output_watch.hpp"

namespace tiberlin::core {

struct ControlSendersTestView {
    static const std::map<std::string, std::size_t, std::less<>>& midi_port_uses(const ControlSenders& control) {
        return control.midi_port_uses_;
    }
    static const std::vector<ControlSenders::HealthSlot>& slots(const ControlSenders& control) {
        return control.health_slots_;
    }
    // Lets the watch finish the listing under way, if any.
    static void wait_for_midi_listing(const ControlSenders& control) {
        if (control.midi_output_watch_) control.midi_output_watch_->wait_idle();
    }
};

}  // namespace tiberlin::core
