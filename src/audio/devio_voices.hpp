#pragma once
// The voices of the device-stream backend and its render pass. The engine
// thread owns the voices; the output stream's callback plays the list the
// engine thread last published, and takes no lock, allocates, frees, logs or
// waits. What the engine thread changes on a playing voice (volume, pause,
// channel map) it changes through atomics; what the callback reports
// (finished, position, peaks) it reports the same way.
//
// A voice, list or channel map the callback may still read is freed only
// once no pass that could have seen it is running: the callback counts
// passes (odd while inside one), and the engine thread frees what it took
// out when the count was even, or has moved on since.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/backend.hpp"
#include "audio/streaming.hpp"
#include "platform/devio/render_core.hpp"

namespace tiberlin::audio {

struct DevioVoice {
    // A buffer voice plays shared samples; a stream voice its reader.
    std::shared_ptr<const std::vector<float>> samples;
    std::optional<StreamingPcmReader> reader;
    std::vector<float> frame;  // one source frame of a stream voice
    SourceChannelMap channel_map;
    // The map the callback plays: channel_map, or a replacement the engine
    // thread keeps alive.
    std::atomic<const SourceChannelMap*> map{&channel_map};
    std::vector<float> peaks;  // the callback's own, of the block it renders
    // Highest since the engine thread last took them, per channel.
    std::unique_ptr<std::atomic<float>[]> shared_peaks;
    std::vector<float> holds;
    std::vector<float> energies;
    // Source frames, at the output's rate.
    std::atomic<double> position{0.0};
    std::uint64_t frames_read = 0;
    std::uint32_t sample_rate = 0;
    std::atomic<float> volume{1.0f};
    // The callback's own: the volume as it ramps to the one last set.
    platform::devio::GainRamp gain;
    std::uint16_t channels = 0;
    std::atomic<bool> playing{true};
    std::atomic<bool> finished{false};
    bool looping = false;

    // A buffer voice of `samples` or a stream voice of `reader`, per-channel
    // lists sized for its channels.
    static std::unique_ptr<DevioVoice> for_buffer(std::shared_ptr<const std::vector<float>> samples,
                                                  std::uint32_t sample_rate, std::uint16_t channels);
    static std::unique_ptr<DevioVoice> for_stream(StreamingPcmReader reader);

    bool is_stream() const { return reader.has_value(); }
    std::uint64_t total_frames() const;
    // Sounding: playing, not finished, not run out. Read by the engine
    // thread: a stream voice's end shows once the callback has seen it.
    bool is_sounding() const;
    // The peak of a source channel since the last take, from 0 again.
    float take_peak(std::size_t channel);
};

using DevioVoiceMap = std::map<std::string, std::unique_ptr<DevioVoice>, std::less<>>;

// What the callback plays, published whole by the engine thread.
struct DevioVoiceList {
    std::vector<DevioVoice*> voices;
};

struct DevioVoiceTable {
    std::atomic<const DevioVoiceList*> list{nullptr};
    // Render passes begun and ended: odd while the callback is inside one.
    std::atomic<std::uint64_t> passes{0};
    std::uint32_t output_rate = 48000;
    std::uint16_t output_channels = 2;
    // Another mixer of the same device (the file player), rendered first
    // into the block that the voices are then added to: one stream per
    // device. Set once, before has_bed; never changed afterwards.
    std::function<void(std::span<float>)> bed;
    std::atomic<bool> has_bed{false};

    // Whether something taken out of the published list when the pass count
    // was `stamp` can no longer be read by the callback.
    bool unreachable_since(std::uint64_t stamp) const { return stamp % 2 == 0 || passes.load() > stamp; }
};

// One render pass over the table into the interleaved output buffer: the
// bed, then every voice added, then the block finished for the device.
void render_devio_voices(DevioVoiceTable& table, std::span<float> out);

}  // namespace tiberlin::audio
