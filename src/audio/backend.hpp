#pragma once
// The one replaceable playback object all of the engine's sound goes
// through, with voices keyed by text (a cue's id, "_preview_{}", "{}#{}" for
// an actor voice track), and the record that tells the front end whether the
// engine has one.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/meter_reading.hpp"
#include "json/describe.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

// Only the operations' callers and implementations need these whole; this
// header is read by nearly every engine file.
namespace tiberlin::media {
struct PcmBuffer;
}

namespace tiberlin::platform::devio {
class Host;
}

namespace tiberlin::audio {

class AudioFileHandle;
class AudioPlayer;
class StreamingPcmReader;
struct PreparedStreamKey;
struct ResolvedAudioRoute;

// Settings of a voice that plays a PCM stream.
struct StreamingVoiceOptions {
    float initial_gain = 1.0f;  // when the backend remembers no gain for the key
    bool looping = false;
};

// A second send of one source channel, to a partner logical channel of the
// voice's bus at its own linear gain, beside its normal destination.
struct MonoPanEntry {
    std::uint16_t partner_channel = 0;
    float partner_gain = 0;

    bool operator==(const MonoPanEntry&) const = default;
};

// Per source channel: its logical output channel, or none for a channel that
// is sent nowhere. Source channels beyond the list go to their own number.
using SourceChannelMap = std::vector<std::optional<std::uint16_t>>;

// Diagnostic counters; a backend fills what it has and leaves the rest 0.
struct AudioResourceSnapshot {
    std::uint64_t preloaded_files = 0;        // preloaded files (the file player holds them open)
    std::uint64_t preloaded_pcm_buffers = 0;  // decoded buffers held by preloads
    std::uint64_t preloaded_pcm_bytes = 0;    // 4 per sample plus 16 per buffer
    std::uint64_t active_voices = 0;

    bool operator==(const AudioResourceSnapshot&) const = default;
};

// An output whose device went away under it (its stream failed), with the
// voices that were on it.
struct LostOutput {
    std::string device;  // the device's name as it was opened
    std::string reason;  // what its stream said
    std::vector<std::string> voices;
};

// How a lost output is reported: in the backend's status, the log, the
// event, the errors of the cues that played on it and of a start that needs it.
std::string lost_output_text(std::string_view device, std::string_view reason);

// Every sound the engine makes: voices keyed by text, started from a file, a
// decoded buffer or a PCM stream, on the backend's default output or on a
// bus's route. An operation on a key without a voice does nothing unless it
// says otherwise. The engine calls one operation at a time, from the thread
// that holds its lock; implementations synchronise with their own render
// callbacks.
//
// The bodies given here are what a backend without the capability does:
// no streaming, no census, routes ignored, only unity channel gains.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    virtual std::string backend_name() const = 0;
    // Whether play_streaming_pcm (routed or not) can succeed.
    virtual bool supports_streaming_pcm() const;
    virtual AudioResourceSnapshot resource_snapshot() const = 0;
    // Every voice as JSON, for diagnosis; null unless the backend defines one.
    virtual json::Value debug_voice_census() const;

    // Starts a file voice on the backend's default output, replacing any
    // voice of the key.
    virtual Result<void> play(std::string_view key, const std::string& path, std::uint64_t start_ms, bool looping) = 0;
    // Starts a voice from a decoded buffer, which the backend keeps.
    virtual Result<void> play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms, bool looping,
                                  std::optional<SourceChannelMap> channel_map) = 0;
    // Starts a voice that plays what the reader delivers. Without streaming
    // support it fails and drops the reader, so the producer sees it gone.
    virtual Result<void> play_streaming_pcm(std::string_view key, StreamingPcmReader reader,
                                            StreamingVoiceOptions options, std::optional<SourceChannelMap> channel_map);
    // As above on the route's device and channels; a backend that routes
    // nothing ignores the route and plays on its own output.
    virtual Result<void> play_routed(std::string_view key, const std::string& path, std::uint64_t start_ms,
                                     bool looping, const ResolvedAudioRoute& route);
    virtual Result<void> play_pcm_routed(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms,
                                         bool looping, std::optional<SourceChannelMap> channel_map,
                                         const ResolvedAudioRoute& route);
    virtual Result<void> play_streaming_pcm_routed(std::string_view key, StreamingPcmReader reader,
                                                   StreamingVoiceOptions options,
                                                   std::optional<SourceChannelMap> channel_map,
                                                   const ResolvedAudioRoute& route);
    // Between these two, voice starts and changes wait, in order, and then
    // reach each device together, so that voices started in between sound
    // from the same block. A backend that starts voices one by one starts
    // them at once. Holds do not nest.
    virtual void hold_voice_starts() {}
    virtual void release_voice_starts() {}
    // The rate a PCM stream on the route plays at, so that its producer can
    // resample to it once, off the render path; none where it is unknown
    // (the stream then plays at its own rate).
    virtual std::optional<std::uint32_t> streaming_sample_rate(const ResolvedAudioRoute& route);
    // The file stream (prepared_streams.hpp) that play_routed of the file
    // would start, and the one a seek of the key's voice would start: for a
    // caller that opens it ahead, off the engine lock. None where the start
    // would open no file stream, or would first open the route's device
    // (its rate is known only then).
    virtual std::optional<PreparedStreamKey> routed_file_stream(const std::string& path, std::uint64_t start_ms,
                                                                bool looping, const ResolvedAudioRoute& route) const;
    virtual std::optional<PreparedStreamKey> seek_file_stream(std::string_view key, std::uint64_t position_ms) const;

    // A voice's per-source-channel gains (linear; beyond the list 1.0) and
    // mono-pan sends (one entry per source channel, none for no send). Only
    // the routed backend has them; elsewhere unity gains without sends are
    // accepted and change nothing.
    virtual Result<void> set_channel_mix(std::string_view key, std::vector<float> gains,
                                         std::vector<std::optional<MonoPanEntry>> pans);
    // The gains alone, with no sends.
    Result<void> set_channel_gains(std::string_view key, std::vector<float> gains) {
        return set_channel_mix(key, std::move(gains), {});
    }
    // Replaces a playing voice's source channel map; ignored where voices
    // have none.
    virtual void set_channel_map(std::string_view key, std::optional<SourceChannelMap> channel_map);

    // Prepares a file for a quick start.
    virtual Result<void> preload(const std::string& path) = 0;
    virtual void clear_preload(std::string_view path) = 0;
    virtual void clear_all_preloads() = 0;
    // Takes over a file the preload thread opened, as the preload of the
    // path, replacing an older one.
    virtual void insert_preload(const std::string& path, AudioFileHandle file) = 0;
    virtual bool has_preload(std::string_view path) const = 0;

    virtual void pause(std::string_view key) = 0;
    virtual void resume(std::string_view key) = 0;
    // Ends the voice and forgets it.
    virtual void stop(std::string_view key) = 0;
    virtual void stop_all() = 0;
    // The voice exists and sounds (not paused, not finished).
    virtual bool is_playing(std::string_view key) const = 0;
    // A voice exists under the key, finished or not.
    virtual bool has_player(std::string_view key) const = 0;
    // The voice's linear gain, at once.
    virtual void set_volume(std::string_view key, float gain) = 0;
    // The same reached smoothly: the gain moves from where it is to `gain`
    // in equal steps per sample over `ramp_ms`. A backend without per-sample
    // gains sets it at once.
    virtual void set_volume_ramped(std::string_view key, float gain, std::uint32_t ramp_ms);
    // The gain the key's next voice starts with (a fade-in starts silent),
    // so that its first rendered block already has it. A backend that
    // cannot start a voice at a gain sets it right after the start instead.
    virtual void set_starting_volume(std::string_view key, float gain);
    // Moves the voice to a position of its media.
    virtual Result<void> seek(std::string_view key, std::uint64_t position_ms) = 0;
    // Where the voice is in its media, in milliseconds; none when the
    // backend has no position for the key.
    virtual std::optional<std::uint64_t> get_position(std::string_view key) const = 0;

    // Gives the outputs whose device went away a new stream on it once it
    // is listed again (their voices play on); how many were reopened. A
    // backend that cannot reopen does nothing.
    virtual std::size_t reopen_lost_outputs();
    // The outputs whose stream failed and has not been reopened; cheap
    // enough for every tick. A start that needs one fails with its
    // lost_output_text unless it can be reopened then.
    virtual std::vector<LostOutput> lost_outputs() const;

    // Recomputes every voice's meter reading (next_meter_reading); the
    // periodic tick calls it.
    virtual void update_meters() = 0;
    // The readings of the last meter update, by voice key.
    virtual std::map<std::string, MeterReading> get_meter_readings() const = 0;
    // The energy of every voice of the last meter update.
    virtual std::map<std::string, float> get_energy_readings() const = 0;
};

// A gain or a peak as voices keep it: a non-number counts as silence, the rest is held to 0..1.
float clamp_to_unit(float value);

// Chooses and builds a backend for the named output device (none: the
// default device), or says why none could be built.
using AudioBackendFactory =
    std::function<Result<std::unique_ptr<AudioBackend>>(const std::optional<std::string>& device_name)>;

// The file player with, optionally, a device-stream backend beside it: the
// one implementation of the two fallback backends below. Files play through
// the file player. Without the second half it plays decoded buffers too
// and has no streaming PCM and no channel maps; with it, decoded buffers
// and PCM streams go to that half (a failed decoded buffer falls back to
// the file player), a key may have a voice in either half or both, and
// operations that reach both go to the file half first.
class FilePlayerBackend : public AudioBackend {
public:
    ~FilePlayerBackend() override;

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
    void set_volume_ramped(std::string_view key, float gain, std::uint32_t ramp_ms) override;
    Result<void> seek(std::string_view key, std::uint64_t position_ms) override;
    std::optional<std::uint64_t> get_position(std::string_view key) const override;
    void update_meters() override;
    std::map<std::string, MeterReading> get_meter_readings() const override;
    std::map<std::string, float> get_energy_readings() const override;

    AudioPlayer& files() { return *files_; }

protected:
    FilePlayerBackend(std::string name, std::unique_ptr<AudioPlayer> files, std::unique_ptr<AudioBackend> pcm);
    AudioBackend* pcm_half() { return pcm_.get(); }

private:
    std::string name_;
    std::unique_ptr<AudioPlayer> files_;
    std::unique_ptr<AudioBackend> pcm_;  // none: the file player alone; goes before the file player
};

// The file player alone, for a machine whose device-stream backend cannot
// start: files and decoded buffers, no streaming PCM, no channel maps.
class SinkioAudioBackend final : public FilePlayerBackend {
public:
    explicit SinkioAudioBackend(std::unique_ptr<AudioPlayer> player);
};

// Files through the file player; decoded buffers and PCM streams through a
// device-stream backend.
class HybridAudioBackend final : public FilePlayerBackend {
public:
    HybridAudioBackend(std::unique_ptr<AudioPlayer> files, std::unique_ptr<AudioBackend> pcm);

    AudioBackend& pcm() { return *pcm_half(); }
};

// How create_audio_backend builds each candidate for a device name (none:
// the default device).
struct AudioBackendBuilders {
    std::function<Result<std::unique_ptr<AudioBackend>>(const std::optional<std::string>&)> routed;
    std::function<Result<std::unique_ptr<AudioBackend>>(const std::optional<std::string>&)> device_stream;
    std::function<Result<std::unique_ptr<AudioPlayer>>(const std::optional<std::string>&)> file_player;
    // The hybrid's file player, on the device-stream half's own stream (one
    // stream per device); when unset, file_player with the device name.
    std::function<Result<std::unique_ptr<AudioPlayer>>(AudioBackend& device_stream)> file_player_beside;
};

// The real candidates, on the devices of `host`.
AudioBackendBuilders devio_backend_builders(std::shared_ptr<platform::devio::Host> host);

// The routed backend when it opens; else the hybrid of the device-stream
// backend and the file player; without a device name, either of them alone
// when the other cannot start. A named device never falls back to the
// default one. The error is the text of the last candidate tried.
Result<std::unique_ptr<AudioBackend>> create_audio_backend(const std::optional<std::string>& device_name,
                                                           const AudioBackendBuilders& builders);
Result<std::unique_ptr<AudioBackend>> create_audio_backend(const std::optional<std::string>& device_name,
                                                           std::shared_ptr<platform::devio::Host> host);

// Whether the engine has a working backend, as the front end sees it:
// {"state":"ready"} or {"state":"failed","reason":"..."}.
struct AudioBackendStatus {
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Ready, Failed> state;

    static AudioBackendStatus ready() { return {Ready{}}; }
    static AudioBackendStatus failed(std::string reason) { return {Failed{std::move(reason)}}; }
    bool is_ready() const { return std::holds_alternative<Ready>(state); }

    bool operator==(const AudioBackendStatus&) const = default;
};

}  // namespace tiberlin::audio

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_TAGGED(audio::AudioBackendStatus::Ready, "AudioBackendStatus::Ready", "ready");

TIBERLIN_JSON_DESCRIBE_TAGGED(audio::AudioBackendStatus::Failed, "AudioBackendStatus::Failed", "failed",
                              member("reason", &T::reason));

template <>
struct Describe<audio::AudioBackendStatus> {
    static constexpr std::string_view name = "AudioBackendStatus";
    static constexpr std::string_view tag = "state";
    static constexpr auto variant = &audio::AudioBackendStatus::state;
};

}  // namespace tiberlin::json

// Compiled once, in backend.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::AudioBackendStatus::Ready)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::audio::AudioBackendStatus::Failed)
TIBERLIN_JSON_TAGGED_COMPILED_APART(tiberlin::audio::AudioBackendStatus)
