#pragma once
// One opened output device of the routed backend: its output stream and the
// real-time core that mixes its voices into the device's channels.
//
// Every voice carries its own copy of its route: which device channels its
// logical bus channels go to and a delay line for the route's delay. The
// render callback does all signal work (rate stepping, the voice gain's
// per-sample ramp toward its target, per-channel gains with short linear
// ramps, mono-pan sends, the source channel map, the delay, peak metering,
// summing and clipping) without locking, allocating, logging or waiting:
// the engine thread hands it voices, gains and routes through a lock-free
// single-producer single-consumer command queue, and the callback gives
// back removed voices and replaced settings through another, so that they
// are freed on the engine thread. What the engine reads of a playing voice
// (position, end, peaks) the callback publishes in atomics after each block.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/backend.hpp"
#include "audio/meter_reading.hpp"
#include "audio/spsc_queue.hpp"
#include "audio/stream_fault.hpp"
#include "audio/streaming.hpp"
#include "util/result.hpp"
#include "util/saturating_cast.hpp"

namespace tiberlin::media {
struct PcmBuffer;
}

namespace tiberlin::platform::devio {
class Device;
class Host;
class OutputStream;
}  // namespace tiberlin::platform::devio

namespace tiberlin::audio::diag_tap {
class Tap;
class Recorder;
}

namespace tiberlin::audio {

struct ResolvedAudioRoute;

// A voice's copy of its route, with the delay line's state.
struct VoiceRoute {
    std::vector<std::uint16_t> physical_channels;  // device channel of each logical channel
    std::uint32_t width = 0;                       // logical channels the voice mixes into
    std::uint32_t delay_frames = 0;
    std::vector<float> delay_ring;  // delay_frames slots of `width` samples
    std::uint32_t ring_index = 0;
    float delay_ms = 0;
    std::uint32_t tail_frames = 0;  // delayed frames still to come out after the source stopped

    // The route at the device's rate; the ring starts silent. A delay that
    // is not a number counts as none.
    static VoiceRoute from_route(const ResolvedAudioRoute& route, std::uint32_t device_sample_rate);
};

// A decoded buffer shared read-only, or a PCM stream the voice owns.
using VoiceSource = std::variant<std::shared_ptr<const media::PcmBuffer>, StreamingPcmReader>;

struct Voice {
    VoiceSource source;
    VoiceRoute route;

    std::vector<float> scratch_frame;  // the frame last taken from a stream
    SourceChannelMap channel_map;      // empty: identity
    std::vector<std::optional<MonoPanEntry>> pan_entries;
    std::vector<float> current_pan_gains;
    std::vector<float> target_gains;
    std::vector<float> current_gains;

    std::vector<float> peaks;  // since they were last published

    double position = 0;  // source frames
    std::uint64_t frames_read = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    // The voice gain, stepped once per frame toward its target.
    float gain = 1.0f;
    float gain_target = 1.0f;
    float gain_step = 0.0f;
    std::uint32_t gain_ramp_remaining = 0;
    std::uint32_t ramp_frames_remaining = 0;  // of the channel gains and pans
    bool playing = true;
    bool finished = false;
    bool looping = false;

    // The render callback's per-voice mix of one block, width x
    // kRenderChunkFrames, made with the voice.
    std::vector<float> work;

    // Per source channel, what a frame without a running ramp is mixed
    // with: worked out once per block instead of once per sample.
    struct ChannelPlan {
        float gain = 1.0f;
        float pan = 0.0f;
        std::int32_t partner = -1;      // pan send's logical channel, -1 for none
        std::int32_t destination = -1;  // -1: sent nowhere
    };
    std::vector<ChannelPlan> plan;

    // What the engine thread reads while the render thread plays the voice.
    struct Telemetry {
        static constexpr std::size_t kChannels = 64;
        std::atomic<double> position{0};
        std::atomic<std::uint64_t> frames_read{0};
        std::atomic<bool> finished{false};
        std::array<std::atomic<float>, kChannels> peaks{};  // highest since last taken

        // Render thread: the voice's state after a block; its peaks move
        // here and start again from 0.
        void publish(Voice& voice) noexcept;
        // Engine thread: the peak of a source channel since the last take.
        float take_peak(std::size_t channel) noexcept;
    };
    std::unique_ptr<Telemetry> telemetry = std::make_unique<Telemetry>();

    // Sets the gain's target; the gain gets there in `frames` equal steps
    // (at once for 0).
    void ramp_gain(float target, std::uint32_t frames) noexcept;

    bool is_buffer() const { return source.index() == 0; }
};

// The most frames the render step mixes at once; a longer device block is
// rendered in pieces of this size, so work blocks never grow.
inline constexpr std::size_t kRenderChunkFrames = 512;

// Replaced settings travel in these, to the callback and back again.
struct VoiceMixChange {
    std::vector<float> gains;
    std::vector<std::optional<MonoPanEntry>> pans;
    // Sized for the new lists; the callback copies the running values in.
    std::vector<float> current_gains;
    std::vector<float> current_pan_gains;
    std::uint32_t ramp_frames = 0;
};

struct VoiceSourceChange {
    VoiceSource source;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> scratch_frame;
    std::vector<float> peaks;
    std::vector<Voice::ChannelPlan> plan;
};

// One change for the render thread. Pointers are owned by the command until
// the callback has applied it; then they come back as garbage.
struct MixerCommand {
    enum class Kind : std::uint8_t { add, remove, gain, playing, seek, mix, channel_map, source };
    Kind kind = Kind::add;
    Voice* voice = nullptr;
    float gain = 0.0f;
    std::uint32_t frames = 0;
    double position = 0.0;
    bool flag = false;
    VoiceMixChange* mix = nullptr;
    SourceChannelMap* map = nullptr;
    VoiceSourceChange* source = nullptr;
};

// What the callback gives back for the engine thread to free.
struct MixerGarbage {
    Voice* voice = nullptr;
    VoiceMixChange* mix = nullptr;
    SourceChannelMap* map = nullptr;
    VoiceSourceChange* source = nullptr;
};

// The real-time side of one device: the voices it mixes and the two queues.
// render() is the only thing the render thread calls.
class MixerCore {
public:
    MixerCore(std::uint16_t channels, std::uint32_t sample_rate, std::size_t max_voices);

    // Render thread: applies the queued commands, mixes every voice into
    // `out` and publishes what the engine reads.
    void render(std::span<float> out) noexcept;

    // Engine thread.
    bool try_send(const MixerCommand& command) noexcept { return commands_.try_push(command); }
    // The first commands of the list that fit, applied by one callback; how many.
    std::size_t try_send_some(const std::deque<MixerCommand>& commands) noexcept {
        return commands_.try_push_some(commands.begin(), commands.end());
    }
    std::optional<MixerGarbage> take_garbage() noexcept { return garbage_.try_pop(); }
    // Engine thread, once no render can run any more: the commands never applied.
    std::optional<MixerCommand> take_unapplied() noexcept { return commands_.try_pop(); }

    std::size_t max_voices() const { return max_voices_; }

private:
    void apply(const MixerCommand& command) noexcept;

    std::uint16_t channels_;
    std::uint32_t sample_rate_;
    std::size_t max_voices_;
    std::vector<Voice*> active_;  // capacity max_voices_, reserved up front
    SpscQueue<MixerCommand> commands_;
    SpscQueue<MixerGarbage> garbage_;
};

using VoiceTable = std::map<std::string, Voice, std::less<>>;

// What a play hands the mixer besides its source.
struct VoiceSettings {
    std::vector<float> gains;
    std::vector<std::optional<MonoPanEntry>> pans;
    std::optional<SourceChannelMap> channel_map;
};

// A new voice of `source` (rate and channel count given) on `route`, at gain
// `gain`, position 0; the checks of a play are the caller's.
Voice make_voice(VoiceSource source, std::uint32_t source_rate, std::uint16_t source_channels, VoiceSettings settings,
                 const ResolvedAudioRoute& route, std::uint32_t device_rate, float gain, bool looping);

// One render callback's signal work over the voices, into `out` (zeroed
// first, interleaved, `device_channels` wide), clipped to -1.0 .. 1.0.
// Never allocates.
void render_voices(VoiceTable& voices, std::span<float> out, std::uint16_t device_channels,
                   std::uint32_t device_rate) noexcept;
void render_voices(std::span<Voice* const> voices, std::span<float> out, std::uint16_t device_channels,
                   std::uint32_t device_rate) noexcept;

// What the engine thread keeps of a voice it gave the render thread.
struct MixerVoiceEntry {
    Voice* voice = nullptr;  // alive until the callback gives it back
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    double total_frames = 0;  // of a buffer voice
    bool is_buffer = true;
    bool playing = true;
    float volume = 1.0f;  // the last target
    std::vector<float> holds;  // meter state per source channel
    std::vector<float> energies;
    std::optional<MeterReading> meter;

    // As the callback last published them.
    bool finished() const { return voice->telemetry->finished.load(std::memory_order_acquire); }
    std::uint64_t position_ms() const {
        return util::saturating_trunc<std::uint64_t>(voice->telemetry->position.load(std::memory_order_relaxed) *
                                                     1000.0 / std::max<std::uint32_t>(sample_rate, 1));
    }
};

class PerDeviceDevioMixer {
public:
    // The output device of fingerprint `key` (when not empty), else of
    // described name `device_name`.
    static Result<std::unique_ptr<platform::devio::Device>> find_device(platform::devio::Host& host,
                                                                        const std::string& device_name,
                                                                        const std::string& key);
    // Finds the output device as find_device does and builds a mixer on it
    // under `key`.
    static Result<std::unique_ptr<PerDeviceDevioMixer>> open(platform::devio::Host& host,
                                                             const std::string& device_name, const std::string& key,
                                                             diag_tap::Tap& tap);
    // Opens and starts the device's output stream.
    static Result<std::unique_ptr<PerDeviceDevioMixer>> build(platform::devio::Device& device, const std::string& key,
                                                              diag_tap::Tap& tap);

    // Stops the stream, frees every voice, then finalises the tap's
    // recording of this device.
    ~PerDeviceDevioMixer();
    PerDeviceDevioMixer(const PerDeviceDevioMixer&) = delete;
    PerDeviceDevioMixer& operator=(const PerDeviceDevioMixer&) = delete;

    Result<void> play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms, bool looping,
                          VoiceSettings settings, const ResolvedAudioRoute& route);
    Result<void> play_streaming_pcm(std::string_view key, StreamingPcmReader reader, StreamingVoiceOptions options,
                                    VoiceSettings settings, const ResolvedAudioRoute& route);
    // Removes the key; its voice is freed once the callback gives it back.
    void stop(std::string_view key);
    void stop_all();
    bool has_player(std::string_view key) const;
    // The voice's entry, null when the key has none.
    const MixerVoiceEntry* entry(std::string_view key) const;
    const std::map<std::string, MixerVoiceEntry, std::less<>>& entries() const { return voices_; }

    // The gain the key's next voice starts with.
    void set_starting_volume(std::string_view key, float gain);
    // The voice gain: to `gain` over `ramp_frames` (at once for 0).
    void set_gain(std::string_view key, float gain, std::uint32_t ramp_frames);
    void set_playing(std::string_view key, bool playing);
    // New per-channel gains and pans, ramped over 5 ms; the pan partner check is the caller's.
    void set_mix(std::string_view key, std::vector<float> gains, std::vector<std::optional<MonoPanEntry>> pans);
    void set_channel_map(std::string_view key, SourceChannelMap map);
    // A buffer voice to `position_ms`; false when the key has no buffer voice.
    bool seek_buffer(std::string_view key, std::uint64_t position_ms);
    // A new stream for the voice, from its start.
    bool replace_stream(std::string_view key, StreamingPcmReader reader);
    // The logical channel count of the key's route, none without a voice.
    std::optional<std::uint32_t> route_width(std::string_view key) const;

    // Frees what the callback gave back and sends what waited for room.
    void collect();
    // While held, every change waits here, in order; the release hands all
    // of them to the callback at once, so voices started in between sound
    // from the same block.
    void hold();
    void release();
    // New meter readings of every voice that has not finished.
    void update_meters();

    const std::string& key() const { return key_; }
    const std::string& device_id() const { return device_id_; }
    // The device's described name, as it was opened.
    const std::string& device_name() const { return device_name_; }
    // The stream reported a failure (its device went away): it calls back
    // no more until reopened.
    bool stream_failed() const;
    // What the failed stream said; empty while it runs.
    std::string stream_failure() const;
    // A new stream on the device of the same name, for the same voices; the
    // device must offer the channels and rate the mixer was built for.
    Result<void> reopen(platform::devio::Host& host);
    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint16_t channels() const { return channels_; }

private:
    PerDeviceDevioMixer(std::string key, std::uint32_t sample_rate, std::uint16_t channels, diag_tap::Tap& tap);

    // Builds and starts the stream of this mixer's core on `device`.
    Result<void> start_stream(platform::devio::Device& device);
    // The route checks every play makes before anything changes.
    Result<void> check_route(const VoiceSettings& settings, const ResolvedAudioRoute& route) const;
    // Plays the voice under the key in place of the one it had, and
    // remembers its volume for the key.
    Result<void> insert(std::string_view key, std::unique_ptr<Voice> voice, MixerVoiceEntry entry);
    void send(const MixerCommand& command);
    void retire(MixerVoiceEntry& entry);
    float remembered_volume(std::string_view key, float otherwise) const;

    std::string key_;
    std::string device_id_;
    std::string device_name_;
    std::shared_ptr<StreamFault> stream_fault_;
    std::uint32_t sample_rate_;
    std::uint16_t channels_;
    diag_tap::Tap* tap_;
    std::shared_ptr<MixerCore> core_;
    std::shared_ptr<diag_tap::Recorder> recorder_;
    std::map<std::string, MixerVoiceEntry, std::less<>> voices_;
    // Every voice not yet given back, the removed ones included.
    std::vector<std::unique_ptr<Voice>> owned_;
    // Commands that found the queue full or came while held, in order.
    std::deque<MixerCommand> backlog_;
    bool held_ = false;
    std::map<std::string, float, std::less<>> volumes_;
    std::unique_ptr<platform::devio::OutputStream> stream_;
};

}  // namespace tiberlin::audio
