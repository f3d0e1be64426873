// The routed backend's readings: meters with per-channel levels, the voice
// census and the resource counters.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "audio/diag_tap.hpp"
#include "audio/routed_devio_backend.hpp"
#include "audio/routed_devio_mixer.hpp"
#include "media/types.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::audio {

namespace {

// The comparison is false for NaN, so a NaN peak reads as 0 and can't stick in the hold and energy
// computed from it. A peak of 1.7 gives 1 and -0.2 gives 0.
float unit_level(float value) { return value >= 0.0f ? std::min(value, 1.0f) : 0.0f; }

}  // namespace

// One reading per voice from its previous one: the channel holds and
// energies move on and the peaks the callback gathered are taken.
void PerDeviceDevioMixer::update_meters() {
    // Doubles as upkeep: voices and payloads the callback gave back are freed, and commands that
    // found no room earlier are tried again, even if no other call comes.
    collect();
    for (auto& [key, entry] : voices_) {
        // A finished voice keeps its entry but loses its reading, so the merged maps below leave
        // it out until a seek or a new stream clears the flag.
        if (entry.finished()) {
            entry.meter.reset();
            continue;
        }
        MeterReading reading = next_meter_reading(entry.meter ? &*entry.meter : nullptr, entry.volume);
        // One coefficient serves the whole voice. It is taken from the previous energy, so it must
        // be computed before entry.meter is replaced at the end of the pass.
        const float coefficient = meter_energy_coefficient(reading.gain_level, entry.meter ? entry.meter->energy : 0.0f);
        const std::size_t count = std::min(entry.holds.size(), entry.energies.size());
        std::vector<ChannelMeter> channels;
        channels.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Taking a peak also resets it to 0, so each peak is seen by one pass only; a second
            // reader would take levels away from this one.
            const float peak = unit_level(entry.voice->telemetry->take_peak(i));
            float& hold = entry.holds[i];
            float& energy = entry.energies[i];
            // A louder peak is held at once, while a quieter one shrinks the hold by one factor
            // per call, so the fall in time depends on how often meters are updated.
            hold = peak > hold ? peak : hold * kMeterHoldDecay;
            // Moves the energy part of the way to the peak: with coefficient 0.25, energy 0.4 and
            // peak 0.8 give 0.4 + 0.25 * 0.4 = 0.5.
            energy = energy + coefficient * (peak - energy);
            channels.push_back({peak, hold, energy});
        }
        reading.channels = std::move(channels);
        entry.meter = std::move(reading);
    }
}

void RoutedDevioAudioBackend::update_meters() {
    for (const auto& [mixer_key, mixer] : mixers_) mixer->update_meters();
}

// Returns what the last update_meters left and takes no peaks itself. If two mixers hold the same
// key, the one later in the table wins.
std::map<std::string, MeterReading> RoutedDevioAudioBackend::get_meter_readings() const {
    std::map<std::string, MeterReading> merged;
    for (const auto& [mixer_key, mixer] : mixers_) {
        for (const auto& [key, entry] : mixer->entries())
            if (entry.meter) merged.insert_or_assign(key, *entry.meter);
    }
    return merged;
}

std::map<std::string, float> RoutedDevioAudioBackend::get_energy_readings() const {
    std::map<std::string, float> merged;
    for (const auto& [mixer_key, mixer] : mixers_) {
        for (const auto& [key, entry] : mixer->entries())
            if (entry.meter) merged.insert_or_assign(key, entry.meter->energy);
    }
    return merged;
}

// Paused voices count as active, because only the finished flag is tested.
AudioResourceSnapshot RoutedDevioAudioBackend::resource_snapshot() const {
    AudioResourceSnapshot snapshot;
    for (const auto& [mixer_key, mixer] : mixers_) {
        const auto& voices = mixer->entries();
        const auto live = static_cast<std::uint64_t>(
            std::count_if(voices.begin(), voices.end(), [](const auto& entry) { return !entry.second.finished(); }));
        snapshot.active_voices = util::saturating_add(snapshot.active_voices, live);
    }
    return snapshot;
}

json::Value RoutedDevioAudioBackend::debug_voice_census() const {
    json::Value::Array devices;
    for (const auto& [mixer_key, mixer] : mixers_) {
        json::Value::Array listed;
        for (const auto& [key, entry] : mixer->entries()) {
            const Voice& voice = *entry.voice;
            // Stays null for a voice whose key has no file entry.
            json::Value file;
            if (auto it = file_voices_.find(key); it != file_voices_.end()) {
                // Hides the voice's entry inside this block; the fields listed after it read the
                // voice's entry again.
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
                {"source_kind", entry.is_buffer ? "static" : "streaming"},
                {"channels", entry.channels},
                {"sample_rate", entry.sample_rate},
                {"position_ms", entry.position_ms()},
                {"playing", entry.playing},
                {"finished", entry.finished()},
                {"consumed_src_frames", voice.telemetry->frames_read.load(std::memory_order_relaxed)},
                {"physical_channel_map", json::Value(std::move(physical))},
                {"delay_ms", voice.route.delay_ms},
                {"file", std::move(file)},
            }));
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
