#include "audio/devio_voices.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tiberlin::audio {

std::unique_ptr<DevioVoice> DevioVoice::for_buffer(std::shared_ptr<const std::vector<float>> samples,
                                                   std::uint32_t sample_rate, std::uint16_t channels) {
    auto voice = std::make_unique<DevioVoice>();
    voice->samples = std::move(samples);
    voice->sample_rate = sample_rate;
    voice->channels = channels;
    const std::size_t lanes = std::max<std::uint16_t>(channels, 1);
    voice->peaks.assign(lanes, 0.0f);
    voice->holds.assign(lanes, 0.0f);
    voice->energies.assign(lanes, 0.0f);
    voice->taken_peaks.assign(lanes, 0.0f);
    return voice;
}

std::unique_ptr<DevioVoice> DevioVoice::for_stream(StreamingPcmReader reader) {
    const std::uint32_t rate = reader.config().sample_rate;
    const std::uint16_t channels = reader.config().channels;
    auto voice = for_buffer(nullptr, rate, channels);
    voice->reader.emplace(std::move(reader));
    // Sized here so the render pass never grows it.
    voice->frame.assign(std::max<std::uint16_t>(channels, 1), 0.0f);
    return voice;
}

std::uint64_t DevioVoice::total_frames() const {
    return samples ? samples->size() / std::max<std::uint16_t>(channels, 1) : 0;
}

bool DevioVoice::is_sounding() const {
    if (!playing || finished) return false;
    if (reader) return !reader->is_end_of_stream();
    const std::uint64_t total = total_frames();
    if (looping) return total > 0;
    return static_cast<std::uint64_t>(position) < total;
}

namespace {

void add_clamped(float& out, float value) { out = std::clamp(out + value, -1.0f, 1.0f); }

// One source frame at the voice's volume into one output frame.
void mix_frame(DevioVoice& voice, const float* source, float* out, std::size_t out_channels) {
    const float v = voice.volume;
    if (voice.channels <= 1) {
        const float s = v * source[0];
        voice.peaks[0] = std::max(voice.peaks[0], std::abs(s));
        for (std::size_t c = 0; c < out_channels; ++c) add_clamped(out[c], s);
        return;
    }
    const std::size_t mapped = voice.channel_map.size();
    for (std::size_t i = 0; i < voice.channels; ++i) {
        const float sample = source[i];
        voice.peaks[i] = std::max(voice.peaks[i], v * std::abs(sample));
        std::size_t destination = i;
        if (i < mapped) {
            if (!voice.channel_map[i]) continue;
            destination = *voice.channel_map[i];
        }
        if (destination >= out_channels) continue;
        add_clamped(out[destination], v * sample);
    }
}

void render_buffer_voice(DevioVoice& voice, float* out, std::size_t frames, std::size_t out_channels, double step) {
    const std::uint64_t total = voice.total_frames();
    const auto total_f = static_cast<double>(total);
    const std::size_t channels = std::max<std::uint16_t>(voice.channels, 1);
    const float* samples = voice.samples->data();
    double position = voice.position;
    for (std::size_t f = 0; f < frames; ++f) {
        if (position >= total_f) {
            if (!voice.looping) {
                voice.finished = true;
                break;
            }
            // Modulo, not one subtraction: a buffer shorter than one step
            // would otherwise be read past its end.
            position = std::fmod(position, total_f);
        }
        const auto index = std::min<std::uint64_t>(static_cast<std::uint64_t>(position), total - 1);
        mix_frame(voice, samples + index * channels, out + f * out_channels, out_channels);
        position += step;
    }
    if (voice.looping && position >= total_f) position = std::fmod(position, total_f);
    voice.position = position;
    if (!voice.looping && static_cast<std::uint64_t>(position) >= total) voice.finished = true;
}

void render_stream_voice(DevioVoice& voice, float* out, std::size_t frames, std::size_t out_channels, double step) {
    StreamingPcmReader& reader = *voice.reader;
    double position = voice.position;
    for (std::size_t f = 0; f < frames; ++f) {
        bool ended = false;
        while (static_cast<double>(voice.frames_read) <= std::floor(position)) {
            if (reader.is_end_of_stream()) {
                ended = true;
                break;
            }
            const std::size_t got = reader.read_samples(voice.frame);
            if (got == 0 && reader.is_end_of_stream()) {
                ended = true;
                break;
            }
            // A short frame counts: the reader filled the rest with silence.
            ++voice.frames_read;
        }
        if (ended) break;
        mix_frame(voice, voice.frame.data(), out + f * out_channels, out_channels);
        position += step;
    }
    voice.position = position;
    if (reader.is_end_of_stream()) voice.finished = true;
}

}  // namespace

void render_devio_voices(DevioVoiceTable& table, std::span<float> out) {
    if (table.has_bed.load(std::memory_order_acquire)) {
        table.bed(out);
    } else if (!out.empty()) {
        std::fill(out.begin(), out.end(), 0.0f);
    }
    const std::size_t out_channels = std::max<std::uint16_t>(table.output_channels, 1);
    const std::size_t frames = out.size() / out_channels;
    const auto rate = static_cast<double>(std::max<std::uint32_t>(table.output_rate, 1));
    std::lock_guard lock(table.mutex);
    for (auto& [key, slot] : table.voices) {
        DevioVoice& voice = *slot;
        if (!voice.playing || voice.finished) continue;
        const double step = static_cast<double>(voice.sample_rate) / rate;
        if (voice.is_stream()) {
            if (voice.reader->is_end_of_stream()) {
                voice.finished = true;
                continue;
            }
            render_stream_voice(voice, out.data(), frames, out_channels, step);
            continue;
        }
        const std::size_t channels = std::max<std::uint16_t>(voice.channels, 1);
        if (!voice.samples || voice.samples->size() < channels) {
            voice.finished = true;
            continue;
        }
        if (!voice.looping && static_cast<std::uint64_t>(voice.position) >= voice.total_frames()) {
            voice.finished = true;
            continue;
        }
        render_buffer_voice(voice, out.data(), frames, out_channels, step);
    }
}

}  // namespace tiberlin::audio
