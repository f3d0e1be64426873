#pragma once
// One opened output device of the routed backend: its output stream, the
// table of voices the stream's render callback mixes into the device's
// channels, and the small tables the backend's volume and meter operations
// keep per device.
//
// Every voice carries its own copy of its route: which device channels its
// logical bus channels go to and a delay line for the route's delay. The
// render callback does all signal work (rate stepping, per-channel gains
// with short linear ramps, mono-pan sends, the source channel map, the
// delay, peak metering, summing and clipping) under the voice table's lock,
// without allocating once each voice's work buffer has grown to the
// device's block size.
//
// Lock order where two are held: voices, then volumes, then meters or
// energies. The render callback takes only `voices`.

#include <cstdint>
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
#include "audio/streaming.hpp"
#include "util/poison_mutex.hpp"
#include "util/result.hpp"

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

    std::vector<float> peaks;  // since the last meter update
    std::vector<float> channel_holds;
    std::vector<float> channel_energies;

    double position = 0;  // source frames
    std::uint64_t frames_read = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    float gain = 1.0f;
    std::uint32_t ramp_frames_remaining = 0;
    bool playing = true;
    bool finished = false;
    bool looping = false;

    // The render callback's per-voice mix of one block, width x frames;
    // grows to the largest block seen and is then reused.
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

    bool is_buffer() const { return source.index() == 0; }
};

using VoiceTable = std::map<std::string, Voice, std::less<>>;
using VolumeTable = std::map<std::string, float, std::less<>>;
using MeterTable = std::map<std::string, MeterReading, std::less<>>;
using EnergyTable = std::map<std::string, float, std::less<>>;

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
// Allocates only to grow a voice's work buffer.
void render_voices(VoiceTable& voices, std::span<float> out, std::uint16_t device_channels,
                   std::uint32_t device_rate) noexcept;

class PerDeviceDevioMixer {
public:
    // Finds the output device by fingerprint (`key`, when not empty), else
    // by described name, and builds a mixer on it under `key`.
    static Result<std::unique_ptr<PerDeviceDevioMixer>> open(platform::devio::Host& host,
                                                             const std::string& device_name, const std::string& key,
                                                             diag_tap::Tap& tap);
    // Opens and starts the device's output stream.
    static Result<std::unique_ptr<PerDeviceDevioMixer>> build(platform::devio::Device& device, const std::string& key,
                                                              diag_tap::Tap& tap);

    // Stops the stream, then finalises the tap's recording of this device.
    ~PerDeviceDevioMixer();
    PerDeviceDevioMixer(const PerDeviceDevioMixer&) = delete;
    PerDeviceDevioMixer& operator=(const PerDeviceDevioMixer&) = delete;

    Result<void> play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms, bool looping,
                          VoiceSettings settings, const ResolvedAudioRoute& route);
    Result<void> play_streaming_pcm(std::string_view key, StreamingPcmReader reader, StreamingVoiceOptions options,
                                    VoiceSettings settings, const ResolvedAudioRoute& route);
    // Removes the key from every table; its source goes with it.
    void stop(std::string_view key);
    bool has_player(std::string_view key);

    const std::string& key() const { return key_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint16_t channels() const { return channels_; }

    util::PoisonMutex<VoiceTable>& voices() { return *voices_; }
    util::PoisonMutex<VolumeTable>& volumes() { return *volumes_; }
    util::PoisonMutex<MeterTable>& meters() { return meters_; }
    util::PoisonMutex<EnergyTable>& energies() { return energies_; }

private:
    PerDeviceDevioMixer(std::string key, std::uint32_t sample_rate, std::uint16_t channels, diag_tap::Tap& tap);

    // The route checks every play makes before anything changes.
    Result<void> check_route(const VoiceSettings& settings, const ResolvedAudioRoute& route) const;
    void insert(std::string_view key, Voice voice);

    std::string key_;
    std::uint32_t sample_rate_;
    std::uint16_t channels_;
    diag_tap::Tap* tap_;
    std::shared_ptr<util::PoisonMutex<VoiceTable>> voices_;
    std::shared_ptr<util::PoisonMutex<VolumeTable>> volumes_;
    util::PoisonMutex<MeterTable> meters_;
    util::PoisonMutex<EnergyTable> energies_;
    std::unique_ptr<platform::devio::OutputStream> stream_;
};

}  // namespace tiberlin::audio
