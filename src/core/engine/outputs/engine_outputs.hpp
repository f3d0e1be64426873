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
#include "core/engine/outputs/synthetic_voices.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/outputs/voice_track_rows.hpp"
#include "core/state/engine_status.hpp"
#include "core/state/views.hpp"
#include "cue/id.hpp"
#include "cue/records.hpp"
#include "media/ffmpeg_audio_stream_worker.hpp"
#include "timecode/active_cue_ltc_output.hpp"
#include "timecode/cue_ltc_playback_policy_readiness_summary.hpp"
#include "timecode/cue_ltc_runtime_status.hpp"
#include "timecode/ltc_output.hpp"
#include "timecode/ltc_output_readiness_summary.hpp"
#include "timecode/ltc_test_output_status.hpp"
#include "util/time_text.hpp"

namespace tiberlin::audio {
class LtcStream;  // audio/ltc_stream.hpp
}

namespace tiberlin::core {
class DeviceWatch;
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

    // The control senders and the control cues' health.
    ControlSenders& control() { return control_; }
    const ControlSenders& control() const { return control_; }

    // The program outputs, their video and the commissioning patterns.
    VisualProgram& visual() { return visual_; }
    const VisualProgram& visual() const { return visual_; }

private:
    ControlSenders control_;
    VisualProgram visual_;
};

}  // namespace tiberlin::core
