#pragma once
// Where the show's sound goes: the main audio backend (or why it could not
// open) and the backends opened on other devices for planned routes, the
// output device chosen and the devices as last looked at, the buses'
// bindings to device channels and their live gains, the meter readings last
// sent, the video cues' sound streams, and the parts that play beside the
// cues: the cue preview, the actor voice tracks and the test signals.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "audio/backend.hpp"
#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "audio/device.hpp"
#include "audio/meter_reading.hpp"
#include "audio/synthetic.hpp"
#include "core/engine/outputs/cue_preview.hpp"
#include "core/engine/outputs/voice_track_rows.hpp"
#include "cue/id.hpp"
#include "media/ffmpeg_audio_stream_worker.hpp"
#include "util/change_stamp.hpp"
#include "util/joiner.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

class ArmedStream;
class DeviceWatch;
struct DeviceLook;

// A test signal the engine started; `started_at_ms` counts from engine start.
struct SyntheticVoice {
    std::string voice_id;
    std::uint64_t started_at_ms = 0;
    std::uint64_t duration_ms = 0;
    audio::SyntheticSignalKind kind = audio::SyntheticSignalKind::Silent;
};

// The test signals the engine plays now, by voice id.
class SyntheticVoices {
public:
    bool empty() const { return voices_.empty(); }
    std::size_t size() const { return voices_.size(); }
    bool contains(const std::string& voice_id) const { return voices_.contains(voice_id); }

    // A voice of the same id is replaced.
    void add(SyntheticVoice voice);
    // False when no voice had the id.
    bool forget(const std::string& voice_id) { return voices_.erase(voice_id) != 0; }
    // The voices of `kind` go; their ids, in id order.
    std::vector<std::string> take_kind(audio::SyntheticSignalKind kind);
    // Every voice goes; their ids, in id order.
    std::vector<std::string> take_all();

private:
    std::map<std::string, SyntheticVoice> voices_;
};

class AudioOutputs {
public:
    AudioOutputs();
    ~AudioOutputs();
    AudioOutputs(const AudioOutputs&) = delete;
    AudioOutputs& operator=(const AudioOutputs&) = delete;

    // ---- The main backend -------------------------------------------------
    // Opened when something first needs to play, not at start-up; a failure
    // is kept so that every later start reports it without asking the
    // device again.

    // None until opened, or when opening failed.
    audio::AudioBackend* backend() { return backend_.get(); }
    const audio::AudioBackend* backend() const { return backend_.get(); }
    // Why the backend could not be opened; none when it has not failed.
    const std::optional<std::string>& backend_failure() const { return backend_failure_; }
    // The backend's state and name as the front end shows them (no name
    // without a backend). A backend with a lost output is not ready.
    audio::AudioBackendStatus backend_status() const;
    std::string backend_name() const;

    // Opens the backend on the selected device unless one is open or the
    // last attempt failed; without a factory that attempt fails at once.
    void open_backend(const audio::AudioBackendFactory& factory);
    // Another device is chosen with its backend opened: the old backend's
    // streams end before the new one takes over (the armed cue's stream made
    // for it with them), and no failure is left.
    void switch_device(std::optional<std::string> device, std::unique_ptr<audio::AudioBackend> backend);

    // The armed cue's file, streamed ahead for its GO on the main backend
    // (armed_stream.hpp).
    ArmedStream& armed_stream() { return *armed_stream_; }
    const ArmedStream& armed_stream() const { return *armed_stream_; }

    // On the main backend, when one is open.
    void stop_voice(const std::string& voice);
    void pause_voice(const std::string& voice);
    void resume_voice(const std::string& voice);
    void stop_all_voices();

    // ---- Outputs lost -----------------------------------------------------
    // A device that went away under a running stream, seen on the tick from
    // what the backends keep (their streams' error reports).

    struct OutputLossChange {
        std::vector<audio::LostOutput> lost;  // since the last look
        std::vector<std::string> back;        // devices reopened since
    };
    // Compares the backends' lost outputs with those of the last look.
    OutputLossChange look_at_lost_outputs();
    // As of the last look.
    const std::vector<audio::LostOutput>& lost_outputs() const { return lost_outputs_; }

    // ---- Backends on other devices ----------------------------------------
    // Opened for the planned routes and kept until discarded, by device.

    // The one opened on `device`, none when none is.
    audio::AudioBackend* device_backend(const std::string& device);
    // The one opened on `device`, opened now when missing; the factory's
    // refusal (none opened, nothing kept).
    Result<audio::AudioBackend*> open_device_backend(const std::string& device,
                                                     const audio::AudioBackendFactory& factory);
    // The voice stops on the device's backend; on the main one for none.
    void stop_voice_on(const std::optional<std::string>& device, const std::string& voice);
    // Each stops everything and closes.
    void discard_device_backends();

    // ---- The devices --------------------------------------------------------

    // The output device chosen; none: the default one.
    const std::optional<std::string>& selected_device() const { return selected_device_; }
    // The one device list that bindings, GO and the state go by, as last
    // looked at; none before the first look.
    const std::optional<audio::OutputDeviceConfig>& device_list() const { return device_list_; }
    // Its devices; none before the first look.
    const std::vector<audio::OutputDeviceInfo>& listed_devices() const;
    // The selected output as the last look described it.
    const std::optional<audio::AudioOutputInfo>& output_info() const { return output_info_; }
    // Moves each time a look brings a list other than the one held.
    std::uint64_t device_list_stamp() const { return device_list_stamp_.value(); }

    // Takes what a look found (a description made for an output no longer
    // selected describes nothing current). When the list changed from an
    // earlier one, a device that went away and is listed again plays again,
    // and a backend that could not open at all is tried again at the next
    // start when `backend_can_open`. Whether the list changed.
    bool take_device_look(DeviceLook look, bool backend_can_open);
    // The look the watch finished, if any; then another is asked for,
    // `interval` after the last one started. The watch is made on first use.
    std::optional<DeviceLook> watch_devices(const std::shared_ptr<audio::OutputDeviceInventory>& inventory,
                                            util::MonoTime now, std::chrono::milliseconds interval);
    // Held by every holder of the engine lock (Engine::hold_wakes); nothing
    // before the watch is made.
    std::shared_ptr<const void> hold_device_watch_wakes();

    // ---- The buses ---------------------------------------------------------

    // The bindings as set, by bus id.
    const audio::AudioBindingMap& bindings() const { return bindings_.bindings(); }
    // Moves with every change of the bindings as set.
    std::uint64_t bindings_stamp() const { return bindings_.stamp(); }
    void set_binding(audio::AudioOutputBinding binding) { bindings_.set_binding(std::move(binding)); }
    void remove_binding(const std::string& bus_id) { bindings_.remove_binding(bus_id); }
    void replace_bindings(audio::AudioBindingMap bindings) { bindings_.replace_all(std::move(bindings)); }
    // Resolved against the devices as last listed: resolving asks the
    // platform nothing.
    std::vector<audio::ResolvedAudioBinding> resolved_bindings(const std::vector<audio::AudioBus>& buses) const;
    audio::ResolvedAudioBinding resolved_binding(const audio::AudioBus& bus) const;

    // Where the bindings are kept between runs; none keeps them in memory.
    const std::optional<audio::AudioBindingStore>& binding_store() const { return binding_store_; }
    void use_binding_store(audio::AudioBindingStore store) { binding_store_ = std::move(store); }
    // Writes the bindings for the project; nothing without a store.
    Result<void> save_bindings(const std::optional<std::string>& project_path) const;
    // Whether the project's bindings file was there but could not be used
    // (damaged, or written by a newer version): a binding the engine makes
    // by itself then stays in memory rather than writing over it.
    bool bindings_file_unusable() const { return bindings_file_unusable_; }
    void note_bindings_file_unusable(bool unusable) { bindings_file_unusable_ = unusable; }

    // The bus's live trim as the operator set it; 1 when never set.
    float bus_gain(const std::string& bus_id) const;
    void set_bus_gain(const std::string& bus_id, float gain) { bus_gains_[bus_id] = gain; }

    // ---- Meters ------------------------------------------------------------

    // Keeps the readings; whether they differ from those kept before.
    bool keep_meter_readings(const std::map<std::string, audio::MeterReading>& readings);

    // ---- Video cues' sound ----------------------------------------------
    // A video cue's sound is decoded as a stream by one worker thread per
    // cue. A cue counts as sounding while it streams, and while paused or
    // seeking it keeps counting without a worker: its next resume starts it
    // again. A worker that goes is cancelled at once, so its decode thread
    // ends on its own, and joined once the engine lock is let go: the thread
    // may be in a read of a file that hangs.

    // Whether the cue's sound streams, or streams again at its next resume.
    bool sounds_video(const cue::CueId& cue) const { return sounding_video_.contains(cue); }
    // Whether it does, or a worker still runs for it.
    bool has_video_sound(const cue::CueId& cue) const;
    // The cue's stream started: its worker is kept (in place of any) and
    // the cue sounds.
    void keep_video_sound_stream(const cue::CueId& cue, media::FfmpegAudioStreamWorker worker);
    // A worker no cue keeps goes.
    void release_video_worker(media::FfmpegAudioStreamWorker worker);
    // A stream's owner whose going joins a thread: it goes once the engine
    // lock is let go.
    void release_later(std::shared_ptr<const void> gone) { released_.push_back(std::move(gone)); }
    // The workers and owners that went: let go by the joiner once the
    // engine lock is let go.
    std::vector<std::shared_ptr<const void>> take_released() { return std::exchange(released_, {}); }
    const std::shared_ptr<util::Joiner>& joiner() const { return joiner_; }
    // The cue sounds again when it resumes, with no worker now.
    void keep_video_sound_for_resume(const cue::CueId& cue) { sounding_video_.insert(cue); }
    // The cue no longer sounds; its worker, if any, is left to its end.
    void forget_video_sound(const cue::CueId& cue) { sounding_video_.erase(cue); }
    // The cue's worker goes; the cue keeps sounding.
    void end_video_sound_stream(const cue::CueId& cue);
    // Every worker goes; no cue sounds.
    void end_all_video_sound();
    // The cues whose worker failed, with what it said.
    std::vector<std::pair<cue::CueId, std::string>> failed_video_sound_streams() const;

    // ---- Parts -------------------------------------------------------------

    CuePreview& preview() { return preview_; }
    const CuePreview& preview() const { return preview_; }
    VoiceTrackRows& voice_tracks() { return voice_tracks_; }
    const VoiceTrackRows& voice_tracks() const { return voice_tracks_; }
    // Test signals playing now.
    SyntheticVoices& synthetic_voices() { return synthetic_voices_; }
    const SyntheticVoices& synthetic_voices() const { return synthetic_voices_; }

    // ---- A replaced show ----------------------------------------------------

    // The buses' live gains and the meter readings kept.
    void clear_transport();
    // The new show's buses start at their own gains.
    void take_new_show();

private:
    friend struct AudioOutputsTestView;

    // First: whatever it was handed is let go, and its thread joined, only
    // once everything else here has gone.
    std::shared_ptr<util::Joiner> joiner_ = std::make_shared<util::Joiner>();
    std::unique_ptr<audio::AudioBackend> backend_;
    std::optional<std::string> backend_failure_;
    // After the backend: its streams end before the backend goes.
    std::unique_ptr<ArmedStream> armed_stream_;
    std::unordered_map<std::string, std::unique_ptr<audio::AudioBackend>> device_backends_;
    std::vector<audio::LostOutput> lost_outputs_;

    std::optional<std::string> selected_device_;
    std::optional<audio::OutputDeviceConfig> device_list_;
    util::ChangeStamp device_list_stamp_;
    std::optional<audio::AudioOutputInfo> output_info_;
    // Looks at the devices off the engine lock, when the environment has it
    // watch them; when it last started one.
    std::shared_ptr<DeviceWatch> device_watch_;
    std::optional<util::MonoTime> devices_looked_at_;

    audio::AudioBindingResolver bindings_;
    std::optional<audio::AudioBindingStore> binding_store_;
    bool bindings_file_unusable_ = false;
    std::unordered_map<std::string, float> bus_gains_;

    std::map<std::string, audio::MeterReading> meter_readings_;

    std::unordered_set<cue::CueId> sounding_video_;
    std::map<cue::CueId, media::FfmpegAudioStreamWorker> video_sound_streams_;
    std::vector<std::shared_ptr<const void>> released_;

    CuePreview preview_;
    VoiceTrackRows voice_tracks_;
    SyntheticVoices synthetic_voices_;
};

}  // namespace tiberlin::core
