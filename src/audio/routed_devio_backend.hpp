#pragma once
// The preferred playback backend: every voice plays on the device and
// channels of its route, through one per-device mixer per output device in
// use (opened the first time a route needs it), with the route's delay,
// per-source-channel gains and mono-pan sends. A file voice is a stream fed
// by the file streaming source, decoded and resampled on its own thread, so
// starting one never waits for a decode.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/backend.hpp"
#include "util/result.hpp"

namespace tiberlin::platform::devio {
class Host;
}

namespace tiberlin::audio::diag_tap {
class Tap;
}

namespace tiberlin::audio {

class PerDeviceDevioMixer;
struct VoiceSettings;

// A voice that plays a file, as the file streaming source started it.
struct FileVoiceEntry {
    std::optional<std::uint64_t> duration_ms;
    std::string path;
    std::uint64_t start_ms = 0;  // where the current decoding started
    bool looping = false;
};

class RoutedDevioAudioBackend final : public AudioBackend {
public:
    // With a device name (or fingerprint), that device; else the host's
    // default output device. Either way its mixer is "default", and a route
    // that reaches the same device later plays on that mixer. Blocks the
    // mixers render go to `tap`.
    static Result<std::unique_ptr<RoutedDevioAudioBackend>> new_with_device(
        std::shared_ptr<platform::devio::Host> host, const std::optional<std::string>& device_name, diag_tap::Tap& tap);

    ~RoutedDevioAudioBackend() override;
    RoutedDevioAudioBackend(const RoutedDevioAudioBackend&) = delete;
    RoutedDevioAudioBackend& operator=(const RoutedDevioAudioBackend&) = delete;

    std::string backend_name() const override;
    bool supports_streaming_pcm() const override;
    AudioResourceSnapshot resource_snapshot() const override;
    json::Value debug_voice_census() const override;

    Result<void> play(std::string_view key, const std::string& path, std::uint64_t start_ms, bool looping) override;
    Result<void> play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms, bool looping,
                          std::optional<SourceChannelMap> channel_map) override;
    Result<void> play_streaming_pcm(std::string_view key, StreamingPcmReader reader, StreamingVoiceOptions options,
                                    std::optional<SourceChannelMap> channel_map) override;
    Result<void> play_routed(std::string_view key, const std::string& path, std::uint64_t start_ms, bool looping,
                             const ResolvedAudioRoute& route) override;
    Result<void> play_pcm_routed(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms, bool looping,
                                 std::optional<SourceChannelMap> channel_map, const ResolvedAudioRoute& route) override;
    Result<void> play_streaming_pcm_routed(std::string_view key, StreamingPcmReader reader,
                                           StreamingVoiceOptions options, std::optional<SourceChannelMap> channel_map,
                                           const ResolvedAudioRoute& route) override;
    void hold_voice_starts() override;
    void release_voice_starts() override;
    std::optional<std::uint32_t> streaming_sample_rate(const ResolvedAudioRoute& route) override;
    std::optional<PreparedStreamKey> routed_file_stream(const std::string& path, std::uint64_t start_ms, bool looping,
                                                        const ResolvedAudioRoute& route) const override;
    std::optional<PreparedStreamKey> seek_file_stream(std::string_view key, std::uint64_t position_ms) const override;

    Result<void> set_channel_mix(std::string_view key, std::vector<float> gains,
                                 std::vector<std::optional<MonoPanEntry>> pans) override;
    void set_channel_map(std::string_view key, std::optional<SourceChannelMap> channel_map) override;

    Result<void> preload(const std::string& path) override;
    void clear_preload(std::string_view path) override;
    void clear_all_preloads() override;
    void insert_preload(const std::string& path, AudioFileHandle file) override;
    bool has_preload(std::string_view path) const override;

    void pause(std::string_view key) override;
    void resume(std::string_view key) override;
    void stop(std::string_view key) override;
    void stop_all() override;
    bool is_playing(std::string_view key) const override;
    bool has_player(std::string_view key) const override;
    void set_volume(std::string_view key, float gain) override;
    void set_volume_ramped(std::string_view key, float gain, std::uint32_t ramp_ms) override;
    void set_starting_volume(std::string_view key, float gain) override;
    Result<void> seek(std::string_view key, std::uint64_t position_ms) override;
    std::optional<std::uint64_t> get_position(std::string_view key) const override;

    std::size_t reopen_lost_outputs() override;
    std::vector<LostOutput> lost_outputs() const override;

    void update_meters() override;
    std::map<std::string, MeterReading> get_meter_readings() const override;
    std::map<std::string, float> get_energy_readings() const override;

private:
    using MixerEntry = std::pair<std::string, std::unique_ptr<PerDeviceDevioMixer>>;

    RoutedDevioAudioBackend(std::shared_ptr<platform::devio::Host> host, diag_tap::Tap& tap,
                            std::unique_ptr<PerDeviceDevioMixer> default_mixer);

    PerDeviceDevioMixer* mixer_at(std::string_view mixer_key) const;
    // The first mixer, in table order, whose voice table holds the key.
    PerDeviceDevioMixer* voice_mixer(std::string_view key) const;
    // That mixer's key in the table, null when none holds the key.
    json::Value voice_mixer_key(std::string_view key) const;
    // The route's mixer, opened and kept when missing; the open's own text on failure.
    Result<PerDeviceDevioMixer*> route_mixer(const ResolvedAudioRoute& route);
    // The mixer, its stream reopened when its device went away and is back;
    // the loss when it is not.
    Result<PerDeviceDevioMixer*> usable(PerDeviceDevioMixer& mixer);
    Result<PerDeviceDevioMixer*> route_mixer_for_play(const ResolvedAudioRoute& route);
    ResolvedAudioRoute default_route() const;
    Result<void> start_file_voice(std::string_view key, const std::string& path, std::uint64_t start_ms, bool looping,
                                  std::string_view mixer_key, const ResolvedAudioRoute& route);
    Result<void> seek_file_voice(std::string_view key, std::uint64_t position_ms);
    void set_playing(std::string_view key, bool playing);
    // The gains and pans a new voice of the key starts with, and its map.
    VoiceSettings remembered_settings(std::string_view key, std::optional<SourceChannelMap> channel_map) const;

    std::shared_ptr<platform::devio::Host> host_;
    diag_tap::Tap* tap_;
    std::vector<MixerEntry> mixers_;  // "default" first; nothing is ever removed
    // Other names of an open device (its fingerprint when it was opened as
    // the default one, say): one stream per device, whatever names it.
    std::map<std::string, PerDeviceDevioMixer*, std::less<>> aliases_;
    std::set<std::string, std::less<>> preloaded_;
    std::map<std::string, FileVoiceEntry, std::less<>> file_voices_;
    std::map<std::string, std::vector<float>, std::less<>> channel_gains_;
    // The gains voices were last told to start with, for devices opened later.
    std::map<std::string, float, std::less<>> starting_gains_;
    std::map<std::string, std::vector<std::optional<MonoPanEntry>>, std::less<>> channel_pans_;
    // Voice starts are held: a device opened meanwhile is held too.
    bool holding_ = false;
};

// The routed backend as the backend factory builds it, on `host` and
// recording to the process's diagnostic tap.
Result<std::unique_ptr<AudioBackend>> open_routed_devio_backend(std::shared_ptr<platform::devio::Host> host,
                                                                const std::optional<std::string>& device_name);

// The default route of a mixer of `channels` channels: bus "default" on
// device "default", channels 0 .. channels - 1, no delay.
ResolvedAudioRoute default_route_for_mixer(std::uint16_t channels);

}  // namespace tiberlin::audio
