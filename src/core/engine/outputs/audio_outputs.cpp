/*
 * Keeps the main audio backend, further backends opened by device name, the last device list, the
 * bus bindings and trims, and the stream workers of video sound. The main backend is either open,
 * failed with a stored reason, or not yet tried, and open_backend acts only in the last case.
 * Device looks take effect in take_device_look, whose result tells the caller whether the bindings
 * need a refresh. Lost outputs are compared with those of the previous look, so a loss and a
 * return are each handed out once. Stream workers that are replaced or ended are cancelled and set
 * aside, not destroyed on the spot.
 */
#include "core/engine/outputs/audio_outputs.hpp"

#include <algorithm>

#include "core/engine/environment.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/device_watch.hpp"

namespace tiberlin::core {

// The armed stream exists from the start, so switch_device can drop it without a null check.
AudioOutputs::AudioOutputs() : armed_stream_(std::make_unique<ArmedStream>()) {}
// Destroying the armed stream needs its complete type, which this file includes.
AudioOutputs::~AudioOutputs() = default;

// ---- The main backend ---------------------------------------------------

audio::AudioBackendStatus AudioOutputs::backend_status() const {
    // A failure to open outranks lost outputs. Otherwise one lost output is enough to report
    // failed, even if it belongs to a backend on another device.
    if (backend_failure_) return audio::AudioBackendStatus::failed(*backend_failure_);
    if (lost_outputs_.empty()) return audio::AudioBackendStatus::ready();
    std::string reason;
    for (const audio::LostOutput& lost : lost_outputs_) {
        // The separator goes in only before the second and later entries, so a single loss reads
        // without "; ".
        if (!reason.empty()) reason += "; ";
        reason += audio::lost_output_text(lost.device, lost.reason);
    }
    return audio::AudioBackendStatus::failed(std::move(reason));
}

std::string AudioOutputs::backend_name() const { return backend_ ? backend_->backend_name() : std::string(); }

// A failed attempt is remembered and not repeated at the next call. switch_device clears it, and
// so does take_device_look when the device list changes and a factory exists.
void AudioOutputs::open_backend(const audio::AudioBackendFactory& factory) {
    if (backend_ || backend_failure_) return;
    if (!factory) {
        backend_failure_ = std::string(kNoAudioBackendText);
        return;
    }
    auto created = factory(selected_device_);
    if (created) {
        backend_ = std::move(*created);
    } else {
        backend_failure_ = std::move(created.error());
    }
}

// The caller passes a backend that is already created, so nothing here can leave the outputs
// without one through a failed open. Backends on other devices are left alone.
void AudioOutputs::switch_device(std::optional<std::string> device, std::unique_ptr<audio::AudioBackend> backend) {
    // Dropped first, while the old backend still exists.
    armed_stream_->drop();
    backend_.reset();
    // The remembered losses go with the old backend, so they are not announced as returned. A loss
    // on one of the other device backends, which stay open, is reported anew at the next look.
    lost_outputs_.clear();
    backend_ = std::move(backend);
    backend_failure_.reset();
    selected_device_ = std::move(device);
}

void AudioOutputs::stop_voice(const std::string& voice) {
    if (backend_) backend_->stop(voice);
}

void AudioOutputs::pause_voice(const std::string& voice) {
    if (backend_) backend_->pause(voice);
}

void AudioOutputs::resume_voice(const std::string& voice) {
    if (backend_) backend_->resume(voice);
}

void AudioOutputs::stop_all_voices() {
    if (backend_) backend_->stop_all();
}

// ---- Outputs lost ---------------------------------------------------------

AudioOutputs::OutputLossChange AudioOutputs::look_at_lost_outputs() {
    // Outputs are matched by device name alone; a changed reason for the same device counts
    // neither as a new loss nor as a return.
    const auto has_device = [](const std::vector<audio::LostOutput>& outputs, const std::string& device) {
        return std::ranges::find(outputs, device, &audio::LostOutput::device) != outputs.end();
    };
    std::vector<audio::LostOutput> now;
    if (backend_) now = backend_->lost_outputs();
    for (const auto& [device, backend] : device_backends_) {
        if (!backend) continue;
        for (audio::LostOutput& lost : backend->lost_outputs()) {
            // A device lost by several backends is listed once, and the main backend's entry comes
            // first.
            if (!has_device(now, lost.device)) now.push_back(std::move(lost));
        }
    }
    OutputLossChange change;
    // If A and B were lost before and B and C are lost now, C goes into lost and A into back,
    // while B is in neither.
    for (const audio::LostOutput& lost : now)
        if (!has_device(lost_outputs_, lost.device)) change.lost.push_back(lost);
    for (const audio::LostOutput& was : lost_outputs_)
        if (!has_device(now, was.device)) change.back.push_back(was.device);
    // Replaced last, because both comparisons above need the old list and the new one.
    lost_outputs_ = std::move(now);
    return change;
}

// ---- Backends on other devices ------------------------------------------

audio::AudioBackend* AudioOutputs::device_backend(const std::string& device) {
    // Uses find, since operator[] would add an empty entry for a device that was merely asked
    // about.
    auto it = device_backends_.find(device);
    return it == device_backends_.end() ? nullptr : it->second.get();
}

// Opens a device at most once and hands out the same backend afterwards. The pointer stays owned
// by the map and is valid until discard_device_backends.
Result<audio::AudioBackend*> AudioOutputs::open_device_backend(const std::string& device,
                                                               const audio::AudioBackendFactory& factory) {
    if (audio::AudioBackend* open = device_backend(device)) return open;
    auto created = factory ? factory(device)
                           : Result<std::unique_ptr<audio::AudioBackend>>(fail(std::string(kNoAudioBackendText)));
    if (!created) return fail(std::move(created.error()));
    // The entry is made only after the factory succeeded, so a failed open leaves nothing behind
    // and the next call tries again.
    std::unique_ptr<audio::AudioBackend>& kept = device_backends_[device];
    kept = std::move(*created);
    return kept.get();
}

// No device means the main backend. A device without an open backend is ignored, not opened just
// to stop a voice.
void AudioOutputs::stop_voice_on(const std::optional<std::string>& device, const std::string& voice) {
    if (!device) return stop_voice(voice);
    if (audio::AudioBackend* backend = device_backend(*device)) backend->stop(voice);
}

// Pointers from open_device_backend dangle after this, so callers must not keep them across it.
void AudioOutputs::discard_device_backends() {
    for (auto& [device, backend] : device_backends_) {
        if (backend) backend->stop_all();
    }
    device_backends_.clear();
}

// ---- The devices ----------------------------------------------------------

const std::vector<audio::OutputDeviceInfo>& AudioOutputs::listed_devices() const {
    // Static, so that the returned reference outlives the call when no list has been taken yet.
    static const std::vector<audio::OutputDeviceInfo> no_devices;
    return device_list_ ? device_list_->devices : no_devices;
}

// Returns true when the device list changed, the caller's cue to refresh the bindings. The details
// of the selected device are updated even if the list is the same.
bool AudioOutputs::take_device_look(DeviceLook look, bool backend_can_open) {
    // A look may have been requested before a switch, so the current choice overrides the name it
    // carries.
    look.inventory.selected_device_name = selected_device_;
    // Details probed for a device that is no longer selected are left out and the present ones
    // stay. For the right device the old details are cleared first, so a probe without a result
    // does not leave stale ones.
    if (look.described_for == selected_device_) {
        output_info_.reset();
        if (look.output_info) output_info_ = std::move(*look.output_info);
    }
    if (device_list_ == look.inventory) return false;
    const bool first_list = !device_list_;
    device_list_ = std::move(look.inventory);
    device_list_stamp_.touch();
    // With no earlier list to compare with, nothing can have come back, so no reopening is tried.
    if (first_list) return true;
    // A changed list may mean that a device has returned. An open backend retries its lost
    // outputs; a failed one only has its failure cleared, which lets the next open_backend try
    // again.
    if (backend_) {
        backend_->reopen_lost_outputs();
    } else if (backend_can_open) {
        backend_failure_.reset();
    }
    return true;
}

std::optional<DeviceLook> AudioOutputs::watch_devices(const std::shared_ptr<audio::OutputDeviceInventory>& inventory,
                                                      util::MonoTime now, std::chrono::milliseconds interval) {
    // The watch is made on the first call and keeps that inventory; one passed in later is not
    // used.
    if (!device_watch_) device_watch_ = std::make_shared<DeviceWatch>(inventory);
    std::optional<DeviceLook> look = device_watch_->take();
    // Taking the look changes nothing the next one is asked with.
    if (devices_looked_at_ && now - *devices_looked_at_ < interval) return look;
    // The time moves only when the request is accepted, so a refused one is tried again at the
    // next call. With an interval of 2000 ms and a request at 0, a call at 1999 asks nothing and
    // one at 2000 asks again.
    if (device_watch_->request(selected_device_)) devices_looked_at_ = now;
    return look;
}

// Null until watch_devices has run once.
std::shared_ptr<const void> AudioOutputs::hold_device_watch_wakes() {
    return device_watch_ ? device_watch_->hold_wakes() : nullptr;
}

// ---- The buses ------------------------------------------------------------

std::vector<audio::ResolvedAudioBinding> AudioOutputs::resolved_bindings(
    const std::vector<audio::AudioBus>& buses) const {
    return bindings_.resolve_all(buses, listed_devices());
}

audio::ResolvedAudioBinding AudioOutputs::resolved_binding(const audio::AudioBus& bus) const {
    // Resolves against the last list taken, which counts as empty before the first look.
    return bindings_.resolve_bus(bus, listed_devices());
}

Result<void> AudioOutputs::save_bindings(const std::optional<std::string>& project_path) const {
    // Having no store is not an error: the bindings then live only in memory.
    if (!binding_store_) return {};
    return binding_store_->save(project_path, bindings_.bindings());
}

// A bus that was never trimmed plays at 1.0, which leaves its level unchanged.
float AudioOutputs::bus_gain(const std::string& bus_id) const {
    auto it = bus_gains_.find(bus_id);
    return it == bus_gains_.end() ? 1.0f : it->second;
}

// ---- Meters -------------------------------------------------------------

bool AudioOutputs::keep_meter_readings(const std::map<std::string, audio::MeterReading>& readings) {
    // True only when a reading differs from the kept ones, so a caller can skip passing on
    // unchanged meters.
    if (readings == meter_readings_) return false;
    meter_readings_ = readings;
    return true;
}

// ---- Video cues' sound --------------------------------------------------

bool AudioOutputs::has_video_sound(const cue::CueId& cue) const {
    // Either record is enough: end_video_sound_stream removes the worker but not the cue's entry
    // in the sounding set, so the cue still counts afterwards.
    return video_sound_streams_.contains(cue) || sounding_video_.contains(cue);
}

void AudioOutputs::keep_video_sound_stream(const cue::CueId& cue, media::FfmpegAudioStreamWorker worker) {
    if (auto kept = video_sound_streams_.find(cue); kept != video_sound_streams_.end()) {
        // The new worker takes its place in the map before the old one is cancelled and set aside.
        release_video_worker(std::exchange(kept->second, std::move(worker)));
    } else {
        video_sound_streams_.emplace(cue, std::move(worker));
    }
    sounding_video_.insert(cue);
}

// Cancelling comes first, because the worker is held as const from then on. Keeping it in
// released_ means that it is not destroyed within this call.
void AudioOutputs::release_video_worker(media::FfmpegAudioStreamWorker worker) {
    worker.cancel();
    released_.push_back(std::make_shared<const media::FfmpegAudioStreamWorker>(std::move(worker)));
}

void AudioOutputs::end_video_sound_stream(const cue::CueId& cue) {
    auto it = video_sound_streams_.find(cue);
    if (it == video_sound_streams_.end()) return;
    // Moved out before the erase, which would otherwise destroy the worker without cancelling it
    // through release_video_worker.
    media::FfmpegAudioStreamWorker worker = std::move(it->second);
    video_sound_streams_.erase(it);
    release_video_worker(std::move(worker));
}

void AudioOutputs::end_all_video_sound() {
    // The map is emptied in one step and the workers are released from the local copy.
    std::map<cue::CueId, media::FfmpegAudioStreamWorker> workers = std::exchange(video_sound_streams_, {});
    for (auto& [id, worker] : workers) release_video_worker(std::move(worker));
    sounding_video_.clear();
}

// Only reads the errors; a failed stream stays in the map until it is ended or replaced.
std::vector<std::pair<cue::CueId, std::string>> AudioOutputs::failed_video_sound_streams() const {
    if (video_sound_streams_.empty()) return {};
    return media::collect_stream_worker_errors(video_sound_streams_);
}

// ---- A replaced show ----------------------------------------------------

void AudioOutputs::clear_transport() {
    // Without entries each bus is back at a trim of 1.0. Bindings, the device list and the
    // backends are kept.
    bus_gains_.clear();
    meter_readings_.clear();
}

// Drops the trims, as their bus ids belonged to the previous show; the meter readings stay, unlike
// in clear_transport.
void AudioOutputs::take_new_show() { bus_gains_.clear(); }

}  // namespace tiberlin::core
