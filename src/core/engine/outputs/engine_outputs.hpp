#pragma once
// Everything the show sends out: the audio outputs (backends, routing, the
// cue preview), LTC, the control senders and the program outputs with their
// visual transitions.

#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/engine/outputs/visual_program.hpp"

namespace tiberlin::core {

struct EngineOutputs {
    // What a replaced show leaves behind here; the voices themselves are
    // stopped by the engine first. Each caller takes the parts it drops.
    // The buses' runtime gains and the last meter readings.
    void clear_transport() { audio_.clear_transport(); }
    // The new show's buses start at their own gains and the cue LTC runtime
    // is idle; the LTC assignment counts and the control cues' health follow
    // the new cue list at their next refresh (the health rows all of them
    // where the caller says the profiles changed).
    void take_new_show_sections() {
        audio_.take_new_show();
        ltc_.take_new_show();
    }

    // Where the show's sound goes.
    AudioOutputs& audio() { return audio_; }
    const AudioOutputs& audio() const { return audio_; }

    // The control senders and the control cues' health.
    ControlSenders& control() { return control_; }
    const ControlSenders& control() const { return control_; }

    // The LTC outputs: readiness, the LTC a cue owns and the test output.
    LtcOutputs& ltc() { return ltc_; }
    const LtcOutputs& ltc() const { return ltc_; }

    // The program outputs, their video and the commissioning patterns.
    VisualProgram& visual() { return visual_; }
    const VisualProgram& visual() const { return visual_; }

private:
    // Before the LTC outputs: their feeder plays on its backend, so it is
    // destroyed first.
    AudioOutputs audio_;
    ControlSenders control_;
    LtcOutputs ltc_;
    VisualProgram visual_;
};

}  // namespace tiberlin::core
