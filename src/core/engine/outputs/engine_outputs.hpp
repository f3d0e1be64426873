#pragma once
// Everything the show sends out: the audio outputs (backends, routing, the
// cue preview), LTC, the control senders and the program outputs with their
// visual transitions.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/state/engine_status.hpp"
#include "core/state/views.hpp"
#include "cue/id.hpp"
#include "cue/records.hpp"
#include "output/program_output_state.hpp"
#include "util/time_text.hpp"
#include "video_transition/video_records.hpp"

namespace tiberlin::core {

struct EngineOutputs {
    // What a replaced show leaves behind here; the voices themselves are
    // stopped by the engine first. Each caller takes the parts it drops.
    // The buses' runtime gains and the last meter readings.
    void clear_transport();
    // The new show's buses start at their own gains, the control cues'
    // health is rebuilt for its profiles and its LTC assignments counted
    // afresh.
    void take_new_show_sections();
    // The commissioning test patterns.
    void clear_commissioning();
    // The video program and transition (video next is cleared before, by
    // the engine, which interrupts the transition).
    void clear_video_program();

    // Where the show's sound goes.
    AudioOutputs& audio() { return audio_; }
    const AudioOutputs& audio() const { return audio_; }

private:
    // Before the LTC outputs below: their feeder plays on its backend and so goes first.
    AudioOutputs audio_;

public:
    // What each program output shows, by output id.
    std::map<std::string, output::ProgramOutputState> program_output;
    // The outputs showing a commissioning test pattern, by output id.
    std::map<std::string, output::CommissioningOutputState> commissioning_output;

    // Program outputs' video.
    std::optional<video_transition::VideoProgramState> video_program;
    std::optional<video_transition::VideoNextState> video_next;
    std::optional<video_transition::VideoTransition> video_transition;
    std::uint64_t video_seek_sequence = 0;   // numbers the video seek requests
    std::uint64_t visual_start_counter = 0;  // the start order of the newest visual

    // The control senders and the control cues' health.
    ControlSenders& control() { return control_; }
    const ControlSenders& control() const { return control_; }

    // The LTC outputs: readiness, the LTC a cue owns and the test output.
    LtcOutputs& ltc() { return ltc_; }
    const LtcOutputs& ltc() const { return ltc_; }

private:
    ControlSenders control_;
    LtcOutputs ltc_;
};

}  // namespace tiberlin::core
