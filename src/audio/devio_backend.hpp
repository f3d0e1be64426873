#pragma once
// The plain backend on one output stream of one device: files streamed as
// they play, decoded buffers (brought to the device's rate once, before they
// play) and PCM streams, summed and finished by the render core (NaN as
// silence, clipped once), no seek, no position, and meters that follow each
// voice's volume setting. Another mixer of the device (the hybrid's file
// player) can play through the same stream.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/backend.hpp"
#include "platform/devio/devio.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

class DevioAudioBackend final : public AudioBackend {
public:
    // The backend on the named output device of `host` (the default device
    // when the name is not found, or none is given), or why it cannot open.
    static Result<std::unique_ptr<DevioAudioBackend>> new_with_device(std::shared_ptr<platform::devio::Host> host,
                                                                      const std::optional<std::string>& device_name);
    ~DevioAudioBackend() override;

    std::uint32_t output_sample_rate() const;
    std::uint16_t output_channels() const;
    // Makes this backend's stream also play another mixer of the device
    // (at this stream's rate and channels), so the device has one stream;
    // false when one is already mixed in. `render` writes a whole block.
    bool mix_in(std::function<void(std::span<float>)> render);

    std::string backend_name() const override;
    bool supports_streaming_pcm() const override;
    AudioResourceSnapshot resource_snapshot() const override;
    Result<void> play(std::string_view key, const std::string& path, std::uint64_t start_ms, bool looping) override;
    Result<void> play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms, bool looping,
                          std::optional<SourceChannelMap> channel_map) override;
    Result<void> play_streaming_pcm(std::string_view key, StreamingPcmReader reader, StreamingVoiceOptions options,
                                    std::optional<SourceChannelMap> channel_map) override;
    std::optional<std::uint32_t> streaming_sample_rate(const ResolvedAudioRoute& route) override;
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
    Result<void> seek(std::string_view key, std::uint64_t position_ms) override;
    std::optional<std::uint64_t> get_position(std::string_view key) const override;
    void update_meters() override;
    std::map<std::string, MeterReading> get_meter_readings() const override;
    std::map<std::string, float> get_energy_readings() const override;

    struct State;

private:
    explicit DevioAudioBackend(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tiberlin::audio
