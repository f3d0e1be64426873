#pragma once
// Inside access to the audio outputs for the tests that put a backend of
// their own in place of the engine's (or take it away), make a state no
// operation makes alone, or check what no operation shows: the meter
// readings kept and the video sound workers running.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/outputs/audio_outputs.hpp"

namespace tiberlin::core {

struct AudioOutputsTestView {
    // In place of the main backend; any failure kept stays.
    static void install_backend(AudioOutputs& audio, std::unique_ptr<audio::AudioBackend> backend) {
        audio.backend_ = std::move(backend);
    }
    static std::unique_ptr<audio::AudioBackend> take_backend(AudioOutputs& audio) { return std::move(audio.backend_); }
    static void set_backend_failure(AudioOutputs& audio, std::string failure) {
        audio.backend_failure_ = std::move(failure);
    }
    static void install_device_backend(AudioOutputs& audio, const std::string& device,
                                       std::unique_ptr<audio::AudioBackend> backend) {
        audio.device_backends_[device] = std::move(backend);
    }
    static std::size_t device_backend_count(const AudioOutputs& audio) { return audio.device_backends_.size(); }
    // Chosen without a new backend or a look at the devices.
    static void select_device(AudioOutputs& audio, std::optional<std::string> device) {
        audio.selected_device_ = std::move(device);
    }
    static const std::map<std::string, audio::MeterReading>& meter_readings(const AudioOutputs& audio) {
        return audio.meter_readings_;
    }
    static std::size_t video_sound_workers(const AudioOutputs& audio) { return audio.video_sound_streams_.size(); }
};

}  // namespace tiberlin::core
