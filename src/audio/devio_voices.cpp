/*
 * Builds voices and mixes them into the output block. A voice gets its arrays at creation; from
 * then on render_devio_voices, run by the stream's callback, walks the published list, and
 * render_voice sends each voice down the buffer or the stream path, both of which add frames
 * through mix_frame. Position, the finished flag and peaks go back to the engine thread through
 * atomics. The pass count is raised before and after all this, which tells the engine thread when
 * a retired object may be freed.
 */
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
    // Zero channels still get one lane, so mix_frame can use index 0. `peaks` is the render pass's
    // own, `shared_peaks` the handover, and `holds` and `energies` belong to the meter update.
    const std::size_t lanes = std::max<std::uint16_t>(channels, 1);
    voice->peaks.assign(lanes, 0.0f);
    voice->shared_peaks = std::make_unique<std::atomic<float>[]>(lanes);
    voice->holds.assign(lanes, 0.0f);
    voice->energies.assign(lanes, 0.0f);
    return voice;
}

std::unique_ptr<DevioVoice> DevioVoice::for_stream(StreamingPcmReader reader) {
    // Rate and channels are read before the reader is moved into the voice.
    const std::uint32_t rate = reader.config().sample_rate;
    const std::uint16_t channels = reader.config().channels;
    auto voice = for_buffer(nullptr, rate, channels);
    voice->reader.emplace(std::move(reader));
    // Sized here so the render pass never grows it.
    voice->frame.assign(std::max<std::uint16_t>(channels, 1), 0.0f);
    return voice;
}

std::uint64_t DevioVoice::total_frames() const {
    // An incomplete last frame does not count: 5 stereo samples make 2 frames. A stream has no
    // samples and gives 0.
    return samples ? samples->size() / std::max<std::uint16_t>(channels, 1) : 0;
}

bool DevioVoice::is_sounding() const {
    if (!playing.load() || finished.load()) return false;
    // A stream's length is unknown, so it sounds until the render pass marks it finished.
    if (reader) return true;
    const std::uint64_t total = total_frames();
    if (looping) return total > 0;
    return static_cast<std::uint64_t>(position.load()) < total;
}

// Reads and clears in one step, so a peak raised in between is not lost. `channel` is not checked
// and must be below the voice's lane count.
float DevioVoice::take_peak(std::size_t channel) { return shared_peaks[channel].exchange(0.0f); }

namespace {

// One source frame at the voice's volume into one output frame; the sum is
// finished once every voice is in.
void mix_frame(DevioVoice& voice, const SourceChannelMap& map, const float* source, float* out,
               std::size_t out_channels) {
    // Advanced once per frame, so all channels of a frame share one gain during a ramp.
    const float v = voice.gain.next();
    // Mono goes to every output channel, and the map is not consulted.
    if (voice.channels <= 1) {
        const float s = v * source[0];
        voice.peaks[0] = std::max(voice.peaks[0], std::abs(s));
        for (std::size_t c = 0; c < out_channels; ++c) out[c] += s;
        return;
    }
    const std::size_t mapped = map.size();
    for (std::size_t i = 0; i < voice.channels; ++i) {
        const float sample = source[i];
        // Metered before routing, so a muted or dropped channel still shows its level.
        voice.peaks[i] = std::max(voice.peaks[i], v * std::abs(sample));
        std::size_t destination = i;
        // Given four source channels, a map of {1, none} and stereo output, channel 0 goes to
        // output 1, channel 1 is muted, and channels 2 and 3, beyond the map, keep their own
        // numbers and are dropped below.
        if (i < mapped) {
            if (!map[i]) continue;
            destination = *map[i];
        }
        if (destination >= out_channels) continue;
        out[destination] += v * sample;
    }
}

// Every voice plays at the output's rate: buffers were converted before
// they were handed over, streams are made at it.
void render_buffer_voice(DevioVoice& voice, const SourceChannelMap& map, float* out, std::size_t frames,
                         std::size_t out_channels) {
    const std::uint64_t total = voice.total_frames();
    const auto total_f = static_cast<double>(total);
    const std::size_t channels = std::max<std::uint16_t>(voice.channels, 1);
    const float* samples = voice.samples->data();
    double position = voice.position.load(std::memory_order_relaxed);
    for (std::size_t f = 0; f < frames; ++f) {
        if (position >= total_f) {
            if (!voice.looping) {
                voice.finished.store(true);
                break;
            }
            // fmod keeps the fraction: with 100 frames, position 100.1 becomes 0.1. render_voice
            // has made sure of at least one whole frame, so neither this nor `total - 1` meets a
            // zero total.
            position = std::fmod(position, total_f);
        }
        const auto index = std::min<std::uint64_t>(static_cast<std::uint64_t>(position), total - 1);
        mix_frame(voice, map, samples + index * channels, out + f * out_channels, out_channels);
        position += 1.0;
    }
    // Wrapped again so that the stored position lies inside the buffer.
    if (voice.looping && position >= total_f) position = std::fmod(position, total_f);
    voice.position.store(position, std::memory_order_relaxed);
    // Marked in the same block that plays the last frame, so reap() need not wait for another
    // pass.
    if (!voice.looping && static_cast<std::uint64_t>(position) >= total) voice.finished.store(true);
}

void render_stream_voice(DevioVoice& voice, const SourceChannelMap& map, float* out, std::size_t frames,
                         std::size_t out_channels) {
    StreamingPcmReader& reader = *voice.reader;
    double position = voice.position.load(std::memory_order_relaxed);
    for (std::size_t f = 0; f < frames; ++f) {
        bool ended = false;
        // Reads until the frame at `position` is in: at position 0 one read is enough, and after
        // that one per output frame.
        while (static_cast<double>(voice.frames_read) <= std::floor(position)) {
            if (reader.is_end_of_stream()) {
                ended = true;
                break;
            }
            const std::size_t got = reader.read_samples(voice.frame);
            // Zero samples mean the end only if the reader says so; otherwise the frame counts and
            // time moves on.
            if (got == 0 && reader.is_end_of_stream()) {
                ended = true;
                break;
            }
            // A short frame counts: the reader filled the rest with silence.
            ++voice.frames_read;
        }
        // The rest of the block keeps what the bed and the other voices put there.
        if (ended) break;
        mix_frame(voice, map, voice.frame.data(), out + f * out_channels, out_channels);
        position += 1.0;
    }
    voice.position.store(position, std::memory_order_relaxed);
    if (reader.is_end_of_stream()) voice.finished.store(true);
}

// Plays one block of one voice; one that had ended before it is marked finished.
void render_voice(DevioVoice& voice, const SourceChannelMap& map, float* out, std::size_t frames,
                  std::size_t out_channels) {
    if (voice.is_stream()) {
        if (voice.reader->is_end_of_stream()) {
            voice.finished.store(true);
            return;
        }
        render_stream_voice(voice, map, out, frames, out_channels);
        return;
    }
    const std::size_t channels = std::max<std::uint16_t>(voice.channels, 1);
    // Less than one whole frame cannot be played, and would give render_buffer_voice a total of 0.
    if (!voice.samples || voice.samples->size() < channels) {
        voice.finished.store(true);
        return;
    }
    if (!voice.looping &&
        static_cast<std::uint64_t>(voice.position.load(std::memory_order_relaxed)) >= voice.total_frames()) {
        voice.finished.store(true);
        return;
    }
    render_buffer_voice(voice, map, out, frames, out_channels);
}

// The block's peaks join what the engine thread has not taken yet.
void publish_peaks(DevioVoice& voice) {
    for (std::size_t c = 0; c < voice.peaks.size(); ++c) {
        std::atomic<float>& shared = voice.shared_peaks[c];
        const float peak = voice.peaks[c];
        float seen = shared.load(std::memory_order_relaxed);
        // A failed exchange reloads `seen`. If the engine thread takes 0.3 while 0.5 is being
        // stored, `seen` becomes 0 and the retry stores 0.5.
        while (peak > seen && !shared.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
        }
    }
}

}  // namespace

void render_devio_voices(DevioVoiceTable& table, std::span<float> out) {
    // Must come before the list and map pointers are loaded, so that whoever retires one sees that
    // a pass may hold it.
    table.passes.fetch_add(1);  // odd: inside a pass
    if (table.has_bed.load(std::memory_order_acquire)) {
        // The bed overwrites the block, so it runs before the voices, which add to it.
        table.bed(out);
    } else if (!out.empty()) {
        std::fill(out.begin(), out.end(), 0.0f);
    }
    const std::size_t out_channels = std::max<std::uint16_t>(table.output_channels, 1);
    const std::size_t frames = out.size() / out_channels;
    if (const DevioVoiceList* list = table.list.load()) {
        for (DevioVoice* voice : list->voices) {
            // A finished voice stays in the list until the engine thread reaps it.
            if (!voice->playing.load(std::memory_order_relaxed) || voice->finished.load(std::memory_order_relaxed))
                continue;
            voice->gain.aim(voice->volume.load(std::memory_order_relaxed),
                            platform::devio::gain_ramp_frames(table.output_rate));
            // The channel map is read once per block.
            const SourceChannelMap& map = *voice->map.load();
            // Cleared per block, as publish_peaks merges the block's maximum into the shared one.
            std::fill(voice->peaks.begin(), voice->peaks.end(), 0.0f);
            render_voice(*voice, map, out.data(), frames, out_channels);
            publish_peaks(*voice);
        }
    }
    // Runs once on the full sum: voices at 0.7 and 0.6 arrive here as 1.3.
    platform::devio::finish_block(out);
    // Even again: from here on this pass must not touch a voice, list or map.
    table.passes.fetch_add(1);
}

}  // namespace tiberlin::audio
