#pragma once
// Inside access to playback for the tests that must set or see what no
// operation does: recursion guards put at a depth, a cue's timer put in a
// given state, and how many cues hold fired markers or send results, and
// send results copied between engines; the timecode clock put in a state,
// the trigger baseline put at a frame, and the MTC device's leftovers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/engine/playback/playback.hpp"

namespace tiberlin::core {

struct PlaybackTestView {
    static void set_jump_chain_depth(Playback& playback, std::uint8_t depth) { playback.jump_chain_depth_ = depth; }
    static void set_trigger_depth(Playback& playback, std::uint8_t depth) { playback.trigger_depth_ = depth; }
    static std::size_t cues_with_fired_markers(const Playback& playback) { return playback.fired_markers_.size(); }
    static std::size_t send_results(const Playback& playback) { return playback.external_send_results_.size(); }
    static void copy_send_results(const Playback& from, Playback& to) {
        to.external_send_results_ = from.external_send_results_;
    }
    // The cue's timer, to change in place; throws when the cue has none, so
    // a test that lost its timer fails instead of touching nothing.
    static CueTimer& timer(Playback& playback, const cue::CueId& cue_id) {
        CueTimer* found = playback.timers().find(cue_id);
        if (!found) throw std::out_of_range("no timer for cue " + cue_id.text);
        return *found;
    }

    // The timecode clock, to change in place (a transport state, a frame, a mode).
    static timecode::InternalTimecodeClock& timecode_clock(Playback& playback) { return playback.timecode_.clock_; }
    static void set_trigger_baseline(Playback& playback, std::optional<std::uint64_t> frame) {
        playback.timecode_.trigger_baseline_ = frame;
    }
    // What a chosen device leaves behind: its label, an error, a stop request.
    static void set_mtc_device_label(Playback& playback, std::string label) {
        playback.mtc_input_.device_label_ = std::move(label);
    }
    static void set_mtc_error(Playback& playback, std::string text) {
        playback.mtc_input_.last_error_ = std::move(text);
    }
    static void request_mtc_stop(Playback& playback) { playback.mtc_input_.stop_requested_ = true; }
    // Whether an MTC listener is connected.
    static bool mtc_listening(const Playback& playback) { return playback.mtc_input_.listener_ != nullptr; }
};

}  // namespace tiberlin::core
