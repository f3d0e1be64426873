#pragma once
// Everything the show sends out: audio backends and their routing, the cue
// preview, LTC, the control senders and the program outputs with their
// visual transitions.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "audio/backend.hpp"
#include "audio/bindings.hpp"
#include "audio/device.hpp"
#include "audio/meter_reading.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/cue_preview.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/engine/outputs/synthetic_voices.hpp"
#include "core/engine/outputs/voice_track_rows.hpp"
#include "core/state/engine_status.hpp"
#include "core/state/views.hpp"
#include "cue/id.hpp"
#include "cue/records.hpp"
#include "media/ffmpeg_audio_stream_worker.hpp"
#include "output/program_output_state.hpp"
#include "util/time_text.hpp"
#include "video_transition/video_records.hpp"

namespace tiberlin::core {
class DeviceWatch;
}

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

    // Audio.
    std::unique_ptr<audio::AudioBackend> audio_backend;
    std::optional<std::string> audio_backend_error;
    // Extra backends on devices other than the main output, by device key.
    std::unordered_map<std::string, std::unique_ptr<audio::AudioBackend>> device_backends;
    std::unordered_map<std::string, float> bus_runtime_gains;
    audio::AudioBindingResolver audio_bindings;
    std::optional<audio::AudioBindingStore> audio_binding_store;
    std::optional<std::string> selected_output_device;
    // The one device list that bindings, GO and the state go by.
    std::optional<audio::OutputDeviceConfig> output_device_config;
    // Looks at the devices off the engine lock, when the environment has it
    // watch them; when it last started one.
    std::shared_ptr<DeviceWatch> device_watch;
    std::optional<util::MonoTime> devices_looked_at;
    // The description of the selected output, found with the device list.
    std::optional<audio::AudioOutputInfo> output_info;
    std::map<std::string, audio::MeterReading> last_meter_readings;
    // Video cues whose sound streams, or streams again at the next resume
    // (kept while paused), and the decode worker of each one streaming now.
    std::unordered_set<cue::CueId> streamed_video_audio;
    std::map<cue::CueId, media::FfmpegAudioStreamWorker> video_audio_streams;

    CuePreview preview;

    VoiceTrackRows voice_tracks;
    // Test signals playing now.
    SyntheticVoices synthetic_voices;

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
