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
#include "core/state/engine_status.hpp"
#include "core/state/views.hpp"
#include "cue/id.hpp"
#include "cue/records.hpp"
#include "output/program_output_state.hpp"
#include "timecode/active_cue_ltc_output.hpp"
#include "timecode/cue_ltc_playback_policy_readiness_summary.hpp"
#include "timecode/cue_ltc_runtime_status.hpp"
#include "timecode/ltc_output.hpp"
#include "timecode/ltc_output_readiness_summary.hpp"
#include "timecode/ltc_test_output_status.hpp"
#include "util/time_text.hpp"
#include "video_transition/video_records.hpp"

namespace tiberlin::audio {
class LtcStream;  // audio/ltc_stream.hpp
}

namespace tiberlin::core {

struct EngineOutputs {
    // What a replaced show leaves behind here; the voices themselves are
    // stopped by the engine first. Each caller takes the parts it drops.
    // The buses' runtime gains and the last meter readings.
    void clear_transport();
    // The new show's buses start at their own gains, and the control cues'
    // health is rebuilt for its profiles.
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
    // Before the LTC feeder below, which plays on its backend and so goes first.
    AudioOutputs audio_;

public:
    // LTC.
    std::optional<timecode::ActiveCueLtcOutput> active_cue_ltc_output;
    // The feeder of the cue-owned LTC voice; dropping it joins the feeder.
    std::shared_ptr<audio::LtcStream> cue_ltc_stream;
    std::optional<timecode::LtcOutputReadinessSummary> ltc_output_readiness;
    std::optional<timecode::CueLtcPlaybackPolicyReadinessSummary> cue_ltc_readiness;
    std::optional<timecode::CueLtcRuntimeStatus> cue_ltc_runtime;
    // The show's LTC assignments counted at a cue-list version, over these
    // records (the next count follows only the records that changed).
    timecode::CueLtcAssignmentCounts cue_ltc_counts;
    std::optional<std::uint64_t> cue_ltc_counts_version;
    cue::CueRecords cue_ltc_counts_records;
    std::optional<timecode::LtcTestOutputStatus> ltc_test_output;
    std::optional<std::string> ltc_test_voice_id;
    std::optional<std::string> ltc_test_device_key;  // absent: the main backend
    std::optional<std::uint64_t> ltc_test_output_deadline_ms;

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

private:
    ControlSenders control_;
};

}  // namespace tiberlin::core
