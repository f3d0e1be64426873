#pragma once
// The file player: audio files and decoded buffers played through the file
// player layer (platform/sinkio), one layer player per voice key on one
// output, with a volume per key, meter readings that follow the volume
// setting, and preloaded files kept as open handles so a later play starts
// without opening the file. Also the duration query that media probing
// falls back on when FFmpeg gives no duration.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/meter_reading.hpp"
#include "util/result.hpp"

namespace tiberlin::media {
struct PcmBuffer;
}

namespace tiberlin::platform::devio {
class Host;
}

namespace tiberlin::platform::sinkio {
class Output;
}

namespace tiberlin::audio {

class AudioFileHandle;

// The total duration the file's audio decoder reports; none when the file
// cannot be opened (only regular files are), cannot be decoded, or does not
// say.
std::optional<std::chrono::nanoseconds> get_audio_duration(const std::filesystem::path& path);

class AudioPlayer {
public:
    // The player on the named output device of `host` (the default device
    // when the name is not found, or none is given), or why it cannot open.
    static Result<std::unique_ptr<AudioPlayer>> new_with_device(std::shared_ptr<platform::devio::Host> host,
                                                                const std::optional<std::string>& device_name);
    // The player on no stream of its own, at the rate and channels of the
    // device stream that mixes it in (output().renderer()).
    static Result<std::unique_ptr<AudioPlayer>> mixed_in(std::uint32_t sample_rate, std::uint16_t channels);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    Result<void> play(std::string_view key, const std::string& path, std::uint64_t start_ms, bool looping);
    // Never fails.
    Result<void> play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms, bool looping);
    Result<void> preload(const std::string& path);
    Result<void> seek(std::string_view key, std::uint64_t position_ms);
    void stop(std::string_view key);
    void stop_all();
    void pause(std::string_view key);
    // Lets a paused voice go on.
    void resume(std::string_view key);
    // Stored as given; the voice plays it clamped to 0..1 (a non-number
    // counts as 0).
    void set_volume(std::string_view key, float volume);
    std::optional<std::uint64_t> get_position(std::string_view key) const;
    void update_meters();
    void clear_preload(std::string_view path);
    void clear_all_preloads();
    // Keeps a file the preload thread opened, closing one it replaces.
    void insert_preload(const std::string& path, AudioFileHandle file);

    bool has_preload(std::string_view path) const;
    std::size_t preload_count() const;
    bool has_player(std::string_view key) const;
    // The key's player still has sound to give (paused or not).
    bool has_sound_queued(std::string_view key) const;
    std::size_t player_count() const;
    std::optional<float> volume(std::string_view key) const;
    std::map<std::string, MeterReading> meter_readings() const;
    std::map<std::string, float> energy_readings() const;

    platform::sinkio::Output& output();

    struct State;

private:
    explicit AudioPlayer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tiberlin::audio
