// The routed backend's readings: meters with per-channel levels, the voice
// census and the resource counters.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "audio/diag_tap.hpp"
#include "audio/routed_devio_backend.hpp"
#include "audio/routed_devio_mixer.hpp"
#include "media/types.hpp"

namespace tiberlin::audio {

namespace {

float unit_level(float value) { return value >= 0.0f ? std::min(value, 1.0f) : 0.0f; }

// One voice's reading from its previous one; the voice's channel holds and
// energies move on and its peaks start again from 0.
MeterReading voice_meter_reading(Voice& voice, float gain, const MeterReading* previous) {
    MeterReading reading = next_meter_reading(previous, gain);
    const float coefficient = meter_energy_coefficient(reading.gain_level, previous ? previous->energy : 0.0f);
    const std::size_t count = std::max<std::size_t>(voice.channels, 1);
    std::vector<ChannelMeter> channels;
    channels.reserve(count);
    for (std::size_t i = 0; i < count && i < voice.peaks.size(); ++i) {
        const float peak = unit_level(voice.peaks[i]);
        float& hold = voice.channel_holds[i];
        float& energy = voice.channel_energies[i];
        hold = peak > hold ? peak : hold * kMeterHoldDecay;
        energy = energy + coefficient * (peak - energy);
        voice.peaks[i] = 0.0f;
        channels.push_back({peak, hold, energy});
    }
    reading.channels = std::move(channels);
    return reading;
}

std::uint64_t position_ms_of(const Voice& voice) {
    const double ms = voice.position * 1000.0 / std::max<std::uint32_t>(voice.sample_rate, 1);
    if (!(ms > 0)) return 0;
    if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

}  // namespace

void RoutedDevioAudioBackend::update_meters() {
    for (const auto& [mixer_key, mixer] : mixers_) {
        MeterTable meters;
        EnergyTable energies;
        {
            auto voices = mixer->voices().lock();
            auto volumes = mixer->volumes().lock();
            const MeterTable previous = *mixer->meters().lock();
            for (auto& [key, voice] : *voices) {
                if (voice.finished) continue;
                const auto volume = volumes->find(key);
                const float gain = volume != volumes->end() ? volume->second : 0.0f;
                const auto before = previous.find(key);
                MeterReading reading =
                    voice_meter_reading(voice, gain, before != previous.end() ? &before->second : nullptr);
                energies.emplace(key, reading.energy);
                meters.emplace(key, std::move(reading));
            }
        }
        *mixer->meters().lock() = std::move(meters);
        *mixer->energies().lock() = std::move(energies);
    }
}

std::map<std::string, MeterReading> RoutedDevioAudioBackend::get_meter_readings() const {
    std::map<std::string, MeterReading> merged;
    for (const auto& [mixer_key, mixer] : mixers_) {
        auto meters = mixer->meters().lock();
        for (const auto& [key, reading] : *meters) merged.insert_or_assign(key, reading);
    }
    return merged;
}

std::map<std::string, float> RoutedDevioAudioBackend::get_energy_readings() const {
    std::map<std::string, float> merged;
    for (const auto& [mixer_key, mixer] : mixers_) {
        auto energies = mixer->energies().lock();
        for (const auto& [key, energy] : *energies) merged.insert_or_assign(key, energy);
    }
    return merged;
}

AudioResourceSnapshot RoutedDevioAudioBackend::resource_snapshot() const {
    AudioResourceSnapshot snapshot;
    for (const auto& [mixer_key, mixer] : mixers_) {
        auto voices = mixer->voices().lock();
        if (voices.was_poisoned()) continue;
        const auto live = static_cast<std::uint64_t>(
            std::count_if(voices->begin(), voices->end(), [](const auto& entry) { return !entry.second.finished; }));
        snapshot.active_voices = live > std::numeric_limits<std::uint64_t>::max() - snapshot.active_voices
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : snapshot.active_voices + live;
    }
    return snapshot;
}

json::Value RoutedDevioAudioBackend::debug_voice_census() const {
    json::Value::Array devices;
    for (const auto& [mixer_key, mixer] : mixers_) {
        json::Value::Array listed;
        {
            auto voices = mixer->voices().lock();
            if (!voices.was_poisoned()) {
                for (const auto& [key, voice] : *voices) {
                    json::Value file;
                    if (auto it = file_voices_.find(key); it != file_voices_.end()) {
                        const FileVoiceEntry& entry = it->second;
                        file = json::Value::object({
                            {"path", entry.path},
                            {"offset_ms", entry.start_ms},
                            {"duration_ms", entry.duration_ms ? json::Value(*entry.duration_ms) : json::Value()},
                            {"looping", entry.looping},
                        });
                    }
                    json::Value::Array physical;
                    for (const std::uint16_t channel : voice.route.physical_channels) physical.emplace_back(channel);
                    listed.push_back(json::Value::object({
                        {"voice_id", key},
                        {"source_kind", voice.is_buffer() ? "static" : "streaming"},
                        {"channels", voice.channels},
                        {"sample_rate", voice.sample_rate},
                        {"position_ms", position_ms_of(voice)},
                        {"playing", voice.playing},
                        {"finished", voice.finished},
                        {"consumed_src_frames", voice.frames_read},
                        {"physical_channel_map", json::Value(std::move(physical))},
                        {"delay_ms", voice.route.delay_ms},
                        {"file", std::move(file)},
                    }));
                }
            }
        }
        devices.push_back(json::Value::object({
            {"device_fingerprint", mixer_key},
            {"output_sample_rate", mixer->sample_rate()},
            {"output_channels", mixer->channels()},
            {"voices", json::Value(std::move(listed))},
        }));
    }
    return json::Value::object({
        {"backend", "routed-devio"},
        {"tap_active", tap_->enabled()},
        {"devices", json::Value(std::move(devices))},
    });
}

}  // namespace tiberlin::audio
