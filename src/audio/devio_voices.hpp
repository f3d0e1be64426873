#pragma once
// The voices of the device-stream backend and its render pass, shared by
// reference count between the backend (engine thread) and the output
// stream's callback. One mutex guards the table; the callback holds it for
// its whole pass, the engine thread for single insertions, removals and
// member changes.
//
// The callback never allocates or frees: a voice that ends is marked
// finished and left in place, and the engine thread takes finished voices
// out (reap) on its next operation, so readers and buffers are released
// off the audio thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/backend.hpp"
#include "audio/streaming.hpp"

namespace tiberlin::audio {

struct DevioVoice {
    // A buffer voice plays shared samples; a stream voice its reader.
    std::shared_ptr<const std::vector<float>> samples;
    std::optional<StreamingPcmReader> reader;
    std::vector<float> frame;  // one source frame of a stream voice
    SourceChannelMap channel_map;
    std::vector<float> peaks;  // since the last meter update
    std::vector<float> holds;
    std::vector<float> energies;
    std::vector<float> taken_peaks;  // the peaks a meter update took
    double position = 0.0;  // source frames; the fraction is the resampling phase
    std::uint64_t frames_read = 0;
    std::uint32_t sample_rate = 0;
    float volume = 1.0f;
    std::uint16_t channels = 0;
    bool playing = true;
    bool finished = false;
    bool looping = false;

    // A buffer voice of `samples` or a stream voice of `reader`, per-channel
    // lists sized for its channels.
    static std::unique_ptr<DevioVoice> for_buffer(std::shared_ptr<const std::vector<float>> samples,
                                                  std::uint32_t sample_rate, std::uint16_t channels);
    static std::unique_ptr<DevioVoice> for_stream(StreamingPcmReader reader);

    bool is_stream() const { return reader.has_value(); }
    std::uint64_t total_frames() const;
    // Sounding: playing, not finished, not run out.
    bool is_sounding() const;
};

using DevioVoiceMap = std::map<std::string, std::unique_ptr<DevioVoice>, std::less<>>;

struct DevioVoiceTable {
    std::mutex mutex;
    DevioVoiceMap voices;
    std::uint32_t output_rate = 48000;
    std::uint16_t output_channels = 2;
    // Another mixer of the same device (the file player), rendered first
    // into the block that the voices are then added to: one stream per
    // device. Set once, before has_bed; never changed afterwards.
    std::function<void(std::span<float>)> bed;
    std::atomic<bool> has_bed{false};
};

// One render pass over the table into the interleaved output buffer.
void render_devio_voices(DevioVoiceTable& table, std::span<float> out);

}  // namespace tiberlin::audio
