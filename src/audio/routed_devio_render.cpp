// The routed mixer's render step: every playing voice (at the device rate
// already: buffers are converted before they are handed over, streams made
// at it) is mixed through its gains, pans and channel map into a work block
// of its route's width, delayed, and summed onto its device channels.
// Runs on the real-time thread: no locks, no logging, no allocation.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <variant>

#include "audio/routed_devio_mixer.hpp"
#include "media/types.hpp"
#include "platform/devio/render_core.hpp"

namespace tiberlin::audio {

namespace {

// A channel's value for this frame: one step of its ramp toward `target`,
// or the target itself once the ramp is over.
float ramp_step(std::vector<float>& current, std::size_t m, float target, std::uint32_t ramp) noexcept {
    if (ramp == 0 || m >= current.size()) return target;
    current[m] += (target - current[m]) / static_cast<float>(ramp);
    return current[m];
}

// Mixes one source frame into row `row` (width samples) of the voice's work block.
void mix_source_frame(Voice& v, const float* frame, float* row) noexcept {
    const std::uint32_t width = v.route.width;
    const float gain = v.gain;
    const std::uint32_t ramp = v.ramp_frames_remaining;
    const std::size_t channels = v.channels;
    for (std::size_t m = 0; m < channels; ++m) {
        const float target = m < v.target_gains.size() ? v.target_gains[m] : 1.0f;
        const float channel_gain = ramp_step(v.current_gains, m, target, ramp);

        const std::optional<MonoPanEntry>* entry = m < v.pan_entries.size() ? &v.pan_entries[m] : nullptr;
        const bool has_pan = entry != nullptr && entry->has_value();
        const float pan = ramp_step(v.current_pan_gains, m, has_pan ? (*entry)->partner_gain : 0.0f, ramp);

        const float s = frame[m];
        if (has_pan && (*entry)->partner_channel < width) row[(*entry)->partner_channel] += gain * (s * pan);

        float& peak = v.peaks[m];
        peak = std::max(peak, std::fabs(gain * s * pan));
        peak = std::max(peak, gain * std::fabs(s * channel_gain));

        std::optional<std::uint16_t> destination = static_cast<std::uint16_t>(m);
        if (m < v.channel_map.size()) destination = v.channel_map[m];
        if (destination && *destination < width) row[*destination] += gain * (s * channel_gain);
    }
}

// The constant per-channel mix of a voice whose ramp has ended; false when
// there is no room for it (the voice is then mixed sample by sample).
bool plan_channels(Voice& v) noexcept {
    const std::size_t channels = v.channels;
    if (v.plan.size() < channels) return false;
    const std::uint32_t width = v.route.width;
    for (std::size_t m = 0; m < channels; ++m) {
        Voice::ChannelPlan& p = v.plan[m];
        p.gain = m < v.target_gains.size() ? v.target_gains[m] : 1.0f;
        const bool has_pan = m < v.pan_entries.size() && v.pan_entries[m].has_value();
        p.pan = has_pan ? v.pan_entries[m]->partner_gain : 0.0f;
        p.partner = has_pan && v.pan_entries[m]->partner_channel < width ? v.pan_entries[m]->partner_channel : -1;
        std::optional<std::uint16_t> destination = static_cast<std::uint16_t>(m);
        if (m < v.channel_map.size()) destination = v.channel_map[m];
        p.destination = destination && *destination < width ? *destination : -1;
    }
    return true;
}

// mix_source_frame without a ramp, from the plan: the same arithmetic.
void mix_planned_frame(Voice& v, const float* frame, float* row) noexcept {
    const float gain = v.gain;
    const std::size_t channels = v.channels;
    const Voice::ChannelPlan* plan = v.plan.data();
    float* peaks = v.peaks.data();
    for (std::size_t m = 0; m < channels; ++m) {
        const Voice::ChannelPlan& p = plan[m];
        const float s = frame[m];
        if (p.partner >= 0) row[p.partner] += gain * (s * p.pan);
        peaks[m] = std::max(peaks[m], std::fabs(gain * s * p.pan));
        peaks[m] = std::max(peaks[m], gain * std::fabs(s * p.gain));
        if (p.destination >= 0) row[p.destination] += gain * (s * p.gain);
    }
}

// Mixes a frame one way or the other; `planned` tells whether the plan is
// up to date for this block.
void mix_frame(Voice& v, const float* frame, float* row, bool& planned) noexcept {
    if (v.gain_ramp_remaining > 0) {
        v.gain = --v.gain_ramp_remaining == 0 ? v.gain_target : v.gain + v.gain_step;
    }
    if (v.ramp_frames_remaining == 0) {
        if (!planned) planned = plan_channels(v);
        if (planned) {
            mix_planned_frame(v, frame, row);
            return;
        }
    }
    mix_source_frame(v, frame, row);
}

void count_ramp_down(Voice& v) noexcept {
    if (v.ramp_frames_remaining > 0) --v.ramp_frames_remaining;
}

// Mixes up to `frames` output frames of a buffer voice; answers how many.
// `used_up` tells whether the buffer has nothing more to give.
std::size_t mix_buffer_voice(Voice& v, const media::PcmBuffer& buffer, std::size_t frames, bool& used_up) noexcept {
    const std::size_t channels = std::max<std::size_t>(v.channels, 1);
    const std::size_t total = buffer.samples.size() / channels;
    const auto total_frames = static_cast<double>(total);
    const std::uint32_t width = v.route.width;
    std::size_t mixed = 0;
    bool planned = false;
    for (std::size_t i = 0; i < frames; ++i) {
        if (!v.looping && !(v.position < total_frames)) break;
        if (v.looping && v.position >= total_frames) v.position = std::fmod(v.position, total_frames);
        auto index = static_cast<std::size_t>(v.position);
        if (index >= total) index = total - 1;
        mix_frame(v, buffer.samples.data() + index * channels, v.work.data() + i * width, planned);
        count_ramp_down(v);
        v.position += 1.0;
        ++mixed;
    }
    used_up = !v.looping && std::floor(v.position) >= total_frames;
    return mixed;
}

// The same for a stream voice: a frame is taken whenever the position
// reaches the next unread one. An underrun silences the voice for the rest
// of the block; the end of the stream uses it up.
std::size_t mix_stream_voice(Voice& v, StreamingPcmReader& reader, std::size_t frames, bool& used_up) noexcept {
    const std::uint32_t width = v.route.width;
    const std::size_t channels = v.channels;
    const std::span<float> frame(v.scratch_frame.data(), channels);
    std::size_t mixed = 0;
    bool planned = false;
    used_up = false;
    for (std::size_t i = 0; i < frames; ++i) {
        bool starved = false;
        while (std::floor(v.position) >= static_cast<double>(v.frames_read)) {
            if (reader.read_samples(frame) < channels) {
                used_up = reader.is_end_of_stream();
                starved = true;
                break;
            }
            ++v.frames_read;
        }
        if (starved) break;
        mix_frame(v, v.scratch_frame.data(), v.work.data() + i * width, planned);
        count_ramp_down(v);
        v.position += 1.0;
        ++mixed;
    }
    return mixed;
}

// Every row goes through the delay line: the device hears each frame
// delay_frames later, silence first.
void delay_block(VoiceRoute& route, std::span<float> work, std::size_t frames) noexcept {
    const std::uint32_t width = route.width;
    if (route.delay_frames == 0 || width == 0) return;
    for (std::size_t f = 0; f < frames; ++f) {
        float* row = work.data() + f * width;
        float* slot = route.delay_ring.data() + static_cast<std::size_t>(route.ring_index) * width;
        std::swap_ranges(row, row + width, slot);
        if (++route.ring_index == route.delay_frames) route.ring_index = 0;
    }
}

void sum_onto_device(const VoiceRoute& route, std::span<const float> work, std::span<float> out, std::size_t frames,
                     std::uint16_t device_channels) noexcept {
    const std::uint32_t width = route.width;
    const std::size_t logical = std::min<std::size_t>(width, route.physical_channels.size());
    for (std::size_t j = 0; j < logical; ++j) {
        const std::uint16_t p = route.physical_channels[j];
        if (p >= device_channels) continue;
        for (std::size_t f = 0; f < frames; ++f) out[f * device_channels + p] += work[f * width + j];
    }
}

void render_voice(Voice& v, std::span<float> out, std::size_t frames, std::uint16_t device_channels) noexcept {
    const std::uint32_t width = v.route.width;
    const std::size_t block = static_cast<std::size_t>(width) * frames;
    if (v.work.size() < block) return;  // made for kRenderChunkFrames; never grown here
    const std::span<float> work(v.work.data(), block);
    std::fill(work.begin(), work.end(), 0.0f);

    bool used_up = false;
    std::size_t mixed = 0;
    if (auto* buffer = std::get_if<std::shared_ptr<const media::PcmBuffer>>(&v.source)) {
        const std::size_t channels = std::max<std::size_t>(v.channels, 1);
        if (!*buffer || (*buffer)->samples.size() < channels) {
            v.finished = true;
            return;
        }
        mixed = mix_buffer_voice(v, **buffer, frames, used_up);
    } else {
        mixed = mix_stream_voice(v, std::get<StreamingPcmReader>(v.source), frames, used_up);
    }

    delay_block(v.route, work, frames);
    sum_onto_device(v.route, work, out, frames, device_channels);

    if (mixed > 0) v.route.tail_frames = v.route.delay_frames;
    const std::size_t idle = frames - mixed;
    v.route.tail_frames = v.route.tail_frames > idle ? static_cast<std::uint32_t>(v.route.tail_frames - idle) : 0;
    if (!v.looping && used_up && v.route.tail_frames == 0) {
        v.playing = false;
        v.finished = true;
    }
}

}  // namespace

namespace {

template <class EachVoice>
void render_chunks(std::span<float> out, std::uint16_t device_channels, std::uint32_t device_rate,
                   EachVoice&& each_voice) noexcept {
    std::fill(out.begin(), out.end(), 0.0f);
    const std::size_t stride = std::max<std::uint16_t>(device_channels, 1);
    if (out.size() >= stride && device_channels > 0 && device_rate > 0) {
        const std::size_t frames = out.size() / stride;
        for (std::size_t done = 0; done < frames; done += kRenderChunkFrames) {
            const std::size_t n = std::min(kRenderChunkFrames, frames - done);
            const std::span<float> chunk = out.subspan(done * stride, n * stride);
            each_voice([&](Voice& voice) {
                if (!voice.playing || voice.route.width == 0) return;
                render_voice(voice, chunk, n, device_channels);
            });
        }
    }
    // Clipped only after every voice is summed.
    platform::devio::finish_block(out);
}

}  // namespace

void render_voices(VoiceTable& voices, std::span<float> out, std::uint16_t device_channels,
                   std::uint32_t device_rate) noexcept {
    render_chunks(out, device_channels, device_rate, [&](auto&& mix) {
        for (auto& [key, voice] : voices) mix(voice);
    });
}

void render_voices(std::span<Voice* const> voices, std::span<float> out, std::uint16_t device_channels,
                   std::uint32_t device_rate) noexcept {
    render_chunks(out, device_channels, device_rate, [&](auto&& mix) {
        for (Voice* voice : voices) mix(*voice);
    });
}

}  // namespace tiberlin::audio
