#include "audio/backend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/devio_backend.hpp"
#include "audio/file_handle.hpp"
#include "audio/player.hpp"
#include "audio/prepared_streams.hpp"
#include "audio/route_runtime.hpp"
#include "audio/routed_devio_backend.hpp"
#include "audio/streaming.hpp"
#include "diagnostics/logging.hpp"
#include "media/types.hpp"
#include "platform/devio/devio.hpp"
#include "platform/sinkio/output.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::audio {

float clamp_to_unit(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

bool AudioBackend::supports_streaming_pcm() const { return false; }

json::Value AudioBackend::debug_voice_census() const { return json::Value(); }

Result<void> AudioBackend::play_streaming_pcm(std::string_view, StreamingPcmReader reader, StreamingVoiceOptions,
                                              std::optional<SourceChannelMap>) {
    // Dropped here, before the answer: the producer sees its reader gone.
    { StreamingPcmReader dropped = std::move(reader); }
    return fail("Streaming PCM playback not supported by this backend");
}

Result<void> AudioBackend::play_routed(std::string_view key, const std::string& path, std::uint64_t start_ms,
                                       bool looping, const ResolvedAudioRoute&) {
    return play(key, path, start_ms, looping);
}

Result<void> AudioBackend::play_pcm_routed(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms,
                                           bool looping, std::optional<SourceChannelMap> channel_map,
                                           const ResolvedAudioRoute&) {
    return play_pcm(key, std::move(buffer), start_ms, looping, std::move(channel_map));
}

Result<void> AudioBackend::play_streaming_pcm_routed(std::string_view key, StreamingPcmReader reader,
                                                     StreamingVoiceOptions options,
                                                     std::optional<SourceChannelMap> channel_map,
                                                     const ResolvedAudioRoute&) {
    return play_streaming_pcm(key, std::move(reader), options, std::move(channel_map));
}

std::optional<std::uint32_t> AudioBackend::streaming_sample_rate(const ResolvedAudioRoute&) { return std::nullopt; }

std::optional<PreparedStreamKey> AudioBackend::routed_file_stream(const std::string&, std::uint64_t, bool,
                                                                  const ResolvedAudioRoute&) const {
    return std::nullopt;
}

std::optional<PreparedStreamKey> AudioBackend::seek_file_stream(std::string_view, std::uint64_t) const {
    return std::nullopt;
}

Result<void> AudioBackend::set_channel_mix(std::string_view, std::vector<float> gains,
                                           std::vector<std::optional<MonoPanEntry>> pans) {
    if (std::any_of(pans.begin(), pans.end(), [](const auto& entry) { return entry.has_value(); }))
        return fail("Mono pan requires the routed audio backend");
    if (!std::all_of(gains.begin(), gains.end(), [](float gain) { return gain == 1.0f; }))
        return fail("Per-channel gain and mute require the routed audio backend");
    return {};
}

void AudioBackend::set_channel_map(std::string_view, std::optional<SourceChannelMap>) {}

void AudioBackend::set_volume_ramped(std::string_view key, float gain, std::uint32_t) { set_volume(key, gain); }

std::size_t AudioBackend::reopen_lost_outputs() { return 0; }

std::vector<LostOutput> AudioBackend::lost_outputs() const { return {}; }

std::string lost_output_text(std::string_view device, std::string_view reason) {
    return fmt::format("Audio output device '{}' was lost: {}", device, reason);
}

void AudioBackend::set_starting_volume(std::string_view, float) {}

namespace {

constexpr const char* kBackendLogTarget = "tiberlin::audio::backend";

const diagnostics::Log& backend_log() {
    static const diagnostics::Log log = diagnostics::logger(kBackendLogTarget);
    return log;
}

}  // namespace

// ---- the file player, alone or beside a device-stream half

FilePlayerBackend::FilePlayerBackend(std::string name, std::unique_ptr<AudioPlayer> files,
                                     std::unique_ptr<AudioBackend> pcm)
    : name_(std::move(name)), files_(std::move(files)), pcm_(std::move(pcm)) {}
FilePlayerBackend::~FilePlayerBackend() = default;

SinkioAudioBackend::SinkioAudioBackend(std::unique_ptr<AudioPlayer> player)
    : FilePlayerBackend("sinkio", std::move(player), nullptr) {}

HybridAudioBackend::HybridAudioBackend(std::unique_ptr<AudioPlayer> files, std::unique_ptr<AudioBackend> pcm)
    : FilePlayerBackend("hybrid", std::move(files), std::move(pcm)) {}

std::string FilePlayerBackend::backend_name() const { return name_; }
bool FilePlayerBackend::supports_streaming_pcm() const { return pcm_ != nullptr; }

AudioResourceSnapshot FilePlayerBackend::resource_snapshot() const {
    AudioResourceSnapshot snapshot;
    snapshot.preloaded_files = files_->preload_count();
    snapshot.active_voices = files_->player_count();
    if (pcm_) {
        const AudioResourceSnapshot pcm = pcm_->resource_snapshot();
        snapshot.preloaded_pcm_buffers = pcm.preloaded_pcm_buffers;
        snapshot.preloaded_pcm_bytes = pcm.preloaded_pcm_bytes;
        snapshot.active_voices = util::saturating_add(snapshot.active_voices, pcm.active_voices);
    }
    return snapshot;
}

Result<void> FilePlayerBackend::play(std::string_view key, const std::string& path, std::uint64_t start_ms,
                                     bool looping) {
    return files_->play(key, path, start_ms, looping);
}

Result<void> FilePlayerBackend::play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms,
                                         bool looping, std::optional<SourceChannelMap> channel_map) {
    if (!pcm_) return files_->play_pcm(key, std::move(buffer), start_ms, looping);
    // A copy goes to the device-stream half, so the fallback still has the
    // caller's buffer.
    auto played = pcm_->play_pcm(key, buffer, start_ms, looping, std::move(channel_map));
    if (played) return played;
    backend_log()->warn("Hybrid DEVIO play_pcm failed ({}), falling back to Sinkio", played.error());
    return files_->play_pcm(key, std::move(buffer), start_ms, looping);
}

Result<void> FilePlayerBackend::play_streaming_pcm(std::string_view key, StreamingPcmReader reader,
                                                   StreamingVoiceOptions options,
                                                   std::optional<SourceChannelMap> channel_map) {
    if (!pcm_) return AudioBackend::play_streaming_pcm(key, std::move(reader), options, std::move(channel_map));
    return pcm_->play_streaming_pcm(key, std::move(reader), options, std::move(channel_map));
}

std::optional<std::uint32_t> FilePlayerBackend::streaming_sample_rate(const ResolvedAudioRoute& route) {
    if (!pcm_) return AudioBackend::streaming_sample_rate(route);
    return pcm_->streaming_sample_rate(route);
}

void FilePlayerBackend::set_channel_map(std::string_view key, std::optional<SourceChannelMap> channel_map) {
    if (pcm_) pcm_->set_channel_map(key, std::move(channel_map));
}

Result<void> FilePlayerBackend::preload(const std::string& path) { return files_->preload(path); }
void FilePlayerBackend::clear_preload(std::string_view path) { files_->clear_preload(path); }
void FilePlayerBackend::clear_all_preloads() {
    files_->clear_all_preloads();
    if (pcm_) pcm_->clear_all_preloads();
}
void FilePlayerBackend::insert_preload(const std::string& path, AudioFileHandle file) {
    files_->insert_preload(path, std::move(file));
}
bool FilePlayerBackend::has_preload(std::string_view path) const { return files_->has_preload(path); }

void FilePlayerBackend::pause(std::string_view key) {
    files_->pause(key);
    if (pcm_) pcm_->pause(key);
}
void FilePlayerBackend::resume(std::string_view key) {
    files_->resume(key);
    if (pcm_) pcm_->resume(key);
}
void FilePlayerBackend::stop(std::string_view key) {
    files_->stop(key);
    if (pcm_) pcm_->stop(key);
}
void FilePlayerBackend::stop_all() {
    files_->stop_all();
    if (pcm_) pcm_->stop_all();
}
// A paused file voice with sound left counts as playing.
bool FilePlayerBackend::is_playing(std::string_view key) const {
    return files_->has_sound_queued(key) || (pcm_ && pcm_->is_playing(key));
}
bool FilePlayerBackend::has_player(std::string_view key) const {
    return files_->has_player(key) || (pcm_ && pcm_->has_player(key));
}
void FilePlayerBackend::set_volume(std::string_view key, float gain) {
    files_->set_volume(key, gain);
    if (pcm_) pcm_->set_volume(key, gain);
}
// The file player has no ramps: its voices take the gain at once.
void FilePlayerBackend::set_volume_ramped(std::string_view key, float gain, std::uint32_t ramp_ms) {
    files_->set_volume(key, gain);
    if (pcm_) pcm_->set_volume_ramped(key, gain, ramp_ms);
}
// Only file voices have a position; a PCM or stream voice is unknown here.
Result<void> FilePlayerBackend::seek(std::string_view key, std::uint64_t position_ms) {
    return files_->seek(key, position_ms);
}
std::optional<std::uint64_t> FilePlayerBackend::get_position(std::string_view key) const {
    return files_->get_position(key);
}
void FilePlayerBackend::update_meters() {
    files_->update_meters();
    if (pcm_) pcm_->update_meters();
}
std::map<std::string, MeterReading> FilePlayerBackend::get_meter_readings() const {
    auto readings = files_->meter_readings();
    if (pcm_) {
        for (auto& [key, reading] : pcm_->get_meter_readings()) readings.insert_or_assign(key, std::move(reading));
    }
    return readings;
}
std::map<std::string, float> FilePlayerBackend::get_energy_readings() const {
    auto readings = files_->energy_readings();
    if (pcm_) {
        for (auto& [key, energy] : pcm_->get_energy_readings()) readings.insert_or_assign(key, energy);
    }
    return readings;
}

// ---- selection

AudioBackendBuilders devio_backend_builders(std::shared_ptr<platform::devio::Host> host) {
    AudioBackendBuilders builders;
    builders.routed = [host](const std::optional<std::string>& name) { return open_routed_devio_backend(host, name); };
    builders.device_stream = [host](const std::optional<std::string>& name) -> Result<std::unique_ptr<AudioBackend>> {
        auto backend = DevioAudioBackend::new_with_device(host, name);
        if (!backend) return fail(std::move(backend.error()));
        return std::unique_ptr<AudioBackend>(std::move(*backend));
    };
    builders.file_player = [host](const std::optional<std::string>& name) {
        return AudioPlayer::new_with_device(host, name);
    };
    builders.file_player_beside = [](AudioBackend& device_stream) -> Result<std::unique_ptr<AudioPlayer>> {
        auto* stream = dynamic_cast<DevioAudioBackend*>(&device_stream);
        if (stream == nullptr) return fail("the device-stream backend has no stream to share");
        auto player = AudioPlayer::mixed_in(stream->output_sample_rate(), stream->output_channels());
        if (!player) return player;
        if (!stream->mix_in((*player)->output().renderer()))
            return fail("the device stream already plays a file player");
        return player;
    };
    return builders;
}

Result<std::unique_ptr<AudioBackend>> create_audio_backend(const std::optional<std::string>& device_name,
                                                           const AudioBackendBuilders& builders) {
    auto routed = builders.routed(device_name);
    if (routed) {
        backend_log()->info("Selected routed DEVIO audio backend");
        return std::move(*routed);
    }
    backend_log()->warn("Routed DEVIO backend unavailable ({}), falling back to hybrid backend", routed.error());

    auto pcm = builders.device_stream(device_name);
    if (!pcm) {
        if (device_name) return fail(std::move(pcm.error()));
        backend_log()->warn("DEVIO streaming backend unavailable ({}), falling back to Sinkio", pcm.error());
        auto player = builders.file_player(std::nullopt);
        if (!player) return fail(std::move(player.error()));
        return std::unique_ptr<AudioBackend>(std::make_unique<SinkioAudioBackend>(std::move(*player)));
    }

    auto player = builders.file_player_beside ? builders.file_player_beside(**pcm) : builders.file_player(device_name);
    if (player) {
        backend_log()->info("Selected hybrid audio backend (Sinkio file + DEVIO streaming)");
        return std::unique_ptr<AudioBackend>(std::make_unique<HybridAudioBackend>(std::move(*player), std::move(*pcm)));
    }
    if (device_name)
        return fail("DEVIO streaming backend initialized but Sinkio file backend failed: " + player.error());
    backend_log()->warn(
        "Sinkio file backend unavailable ({}), falling back to DEVIO-only. Audio Cue quality may be degraded.",
        player.error());
    return std::move(*pcm);
}

Result<std::unique_ptr<AudioBackend>> create_audio_backend(const std::optional<std::string>& device_name,
                                                           std::shared_ptr<platform::devio::Host> host) {
    return create_audio_backend(device_name, devio_backend_builders(std::move(host)));
}

}  // namespace tiberlin::audio

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::AudioBackendStatus::Ready)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::audio::AudioBackendStatus::Failed)
TIBERLIN_JSON_INSTANTIATE_TAGGED(tiberlin::audio::AudioBackendStatus)
