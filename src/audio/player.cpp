#include "audio/player.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include "audio/backend.hpp"
#include "audio/file_handle.hpp"
#include "audio/file_open.hpp"
#include "audio/output_device_lookup.hpp"
#include "audio/stream_fault.hpp"
#include "diagnostics/logging.hpp"
#include "media/types.hpp"
#include "platform/devio/devio.hpp"
#include "platform/filedec/decoder.hpp"
#include "platform/filedec/regular_file.hpp"
#include "platform/sinkio/output.hpp"
#include "platform/sinkio/source.hpp"

namespace tiberlin::audio {

namespace sinkio = platform::sinkio;

namespace {

constexpr std::size_t kDecoderReadBufferBytes = 8192;
constexpr const char* kPlayerLogTarget = "tiberlin::audio::player";

const diagnostics::Log& player_log() {
    static const diagnostics::Log log = diagnostics::logger(kPlayerLogTarget);
    return log;
}

using PlayerClock = std::chrono::steady_clock;

long long micros_since(PlayerClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(PlayerClock::now() - start).count();
}

std::chrono::nanoseconds ms_to_ns(std::uint64_t ms) {
    constexpr std::uint64_t most = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / 1'000'000;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(ms, most) * 1'000'000));
}

// A decoder source over its own handle of the file.
Result<std::unique_ptr<sinkio::Source>> decoder_over(AudioFileHandle file) {
    auto shared = std::make_shared<AudioFileHandle>(std::move(file));
    platform::filedec::DecoderOptions options;
    options.read_buffer_bytes = kDecoderReadBufferBytes;
    if (auto length = audio_file_length(*shared)) options.byte_len = *length;
    auto decoder = platform::filedec::open_audio_file_decoder(shared->fd(), options);
    if (!decoder) return fail(std::move(decoder.error()));
    return sinkio::decoder_source(std::move(*decoder), std::move(shared));
}

}  // namespace

std::optional<std::chrono::nanoseconds> get_audio_duration(const std::filesystem::path& path) {
    std::optional<platform::filedec::RegularFile> file = platform::filedec::RegularFile::open(path);
    if (!file) return std::nullopt;
    platform::filedec::DecoderOptions options;
    options.read_buffer_bytes = kDecoderReadBufferBytes;
    auto decoder = platform::filedec::open_audio_file_decoder(file->fd(), options);
    if (!decoder) return std::nullopt;
    return (*decoder)->total_duration();
}

struct AudioPlayer::State {
    // What the output's stream reports from its own thread; logged here.
    std::shared_ptr<StreamFault> fault = std::make_shared<StreamFault>();
    std::unique_ptr<sinkio::Output> output;
    // Players go before the output they play on.
    std::map<std::string, std::unique_ptr<sinkio::Player>, std::less<>> players;
    std::map<std::string, float, std::less<>> volumes;
    std::map<std::string, MeterReading, std::less<>> meters;
    std::map<std::string, float, std::less<>> energies;
    std::map<std::string, AudioFileHandle, std::less<>> preloads;

    ~State() { players.clear(); }

    template <class Map>
    static void erase_key(Map& map, std::string_view key) {
        if (auto it = map.find(key); it != map.end()) map.erase(it);
    }

    // A handle of its own for one voice: a duplicate of the preloaded one
    // (reads never share a position: the decoders read at offsets of their
    // own), else the path opened afresh.
    Result<AudioFileHandle> voice_handle(const std::string& path, bool log_lines) {
        if (auto it = preloads.find(path); it != preloads.end()) {
            if (log_lines) player_log()->info("AudioPlayer::play preload hit path={}", path);
            auto duplicate = duplicate_audio_file(it->second);
            if (!duplicate) {
                if (log_lines)
                    player_log()->warn("Failed to clone preloaded file '{}': {}, falling back to open", path,
                                       duplicate.error());
            } else if (::lseek(duplicate->fd(), 0, SEEK_SET) != 0 && log_lines) {
                player_log()->warn("Failed to seek cloned file '{}': {}, falling back to open", path,
                                   std::error_code(errno, std::generic_category()).message());
            } else {
                return std::move(*duplicate);
            }
        } else if (log_lines) {
            player_log()->info("AudioPlayer::play preload miss path={}", path);
        }
        auto opened = open_audio_file(path);
        if (!opened) return fail(fmt::format("Failed to open audio file '{}': {}", path, opened.error()));
        return std::move(*opened);
    }
};

AudioPlayer::AudioPlayer(std::unique_ptr<State> state) : state_(std::move(state)) {}

AudioPlayer::~AudioPlayer() = default;

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::new_with_device(std::shared_ptr<platform::devio::Host> host,
                                                                  const std::optional<std::string>& device_name) {
    auto state = std::make_unique<State>();
    // The stream's thread must not log (it would lock and allocate there).
    auto report_stream_error = [fault = state->fault](const platform::devio::DevioError& error) {
        fault->report(error.message);
    };
    if (device_name) {
        auto found = find_output_device_named(*host, *device_name);
        if (!found) return fail(fmt::format("Failed to enumerate output devices: {}", found.error().message));
        if (*found) {
            auto output = sinkio::Output::open(**found, report_stream_error);
            if (!output)
                return fail(fmt::format("Audio output init failed for device '{}': {}", *device_name, output.error()));
            state->output = std::move(*output);
        } else {
            player_log()->warn("Selected output device '{}' not found, falling back to default", *device_name);
        }
    }
    if (!state->output) {
        auto device = host->default_output_device();
        if (!device) return fail("Audio output init failed: No default output device available");
        auto output = sinkio::Output::open(*device, report_stream_error);
        if (!output) return fail(fmt::format("Audio output init failed: {}", output.error()));
        state->output = std::move(*output);
    }
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(std::move(state)));
}

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::mixed_in(std::uint32_t sample_rate, std::uint16_t channels) {
    auto output = sinkio::Output::open_mixed_in(sample_rate, channels);
    if (!output) return fail(fmt::format("Audio output init failed: {}", output.error()));
    auto state = std::make_unique<State>();
    state->output = std::move(*output);
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(std::move(state)));
}

Result<void> AudioPlayer::play(std::string_view key, const std::string& path, std::uint64_t start_ms, bool looping) {
    const auto started = PlayerClock::now();
    player_log()->info("AudioPlayer::play start cue_id={} path={} loop={}", key, path, looping);
    if (auto checked = check_audio_path(path); !checked) return checked;

    auto stage = PlayerClock::now();
    stop(key);
    player_log()->info("AudioPlayer::play stop() in {}us", micros_since(stage));

    stage = PlayerClock::now();
    auto handle = state_->voice_handle(path, true);
    if (!handle) return fail(std::move(handle.error()));
    player_log()->info("AudioPlayer::play file retrieval in {}us", micros_since(stage));

    stage = PlayerClock::now();
    auto source = decoder_over(std::move(*handle));
    if (!source) return fail(fmt::format("Failed to decode audio file '{}': {}", path, source.error()));
    if (start_ms > 0) {
        const auto seek_started = PlayerClock::now();
        if (auto sought = (*source)->seek(ms_to_ns(start_ms)); sought) {
            player_log()->info("AudioPlayer::play seek succeeded in {}us path={}", micros_since(seek_started), path);
        } else {
            player_log()->info("AudioPlayer::play seek failed ({}), falling back to skip_duration path={}",
                               sought.error(), path);
            auto again = state_->voice_handle(path, false);
            if (!again) return fail(std::move(again.error()));
            auto fresh = decoder_over(std::move(*again));
            if (!fresh) return fail(fmt::format("Failed to decode audio file '{}': {}", path, fresh.error()));
            source = sinkio::skip_source(std::move(*fresh), ms_to_ns(start_ms));
            player_log()->info("AudioPlayer::play skip_duration completed in {}us path={}", micros_since(seek_started),
                               path);
        }
    }
    player_log()->info("AudioPlayer::play decoder creation in {}us", micros_since(stage));

    stage = PlayerClock::now();
    std::unique_ptr<sinkio::Player> player = state_->output->connect_new();
    player_log()->info("AudioPlayer::play connect_new in {}us", micros_since(stage));

    stage = PlayerClock::now();
    player->append(looping ? sinkio::repeat_source(std::move(*source)) : std::move(*source));
    player_log()->info("AudioPlayer::play append in {}us", micros_since(stage));

    // Also places the position; a repeating voice cannot seek and stays put.
    (void)player->try_seek(ms_to_ns(start_ms));

    state_->players.insert_or_assign(std::string(key), std::move(player));
    state_->volumes.insert_or_assign(std::string(key), 1.0f);
    player_log()->info("AudioPlayer::play complete total={}us", micros_since(started));
    return {};
}

Result<void> AudioPlayer::play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms,
                                   bool looping) {
    player_log()->info("AudioPlayer::play_pcm cue_id={} samples={} rate={} ch={} offset={} loop={}", key,
                       buffer.samples.size(), buffer.sample_rate, buffer.channels, start_ms, looping);
    stop(key);
    const std::size_t channels = std::max<std::uint16_t>(buffer.channels, 1);
    const std::size_t frames = buffer.samples.size() / channels;
    const double wanted = static_cast<double>(start_ms) * buffer.sample_rate / 1000.0;
    const auto start_frame = static_cast<std::size_t>(std::min(wanted, static_cast<double>(frames)));
    const std::size_t start_sample = start_frame * channels;
    auto samples = std::make_shared<std::vector<float>>();
    if (start_sample < buffer.samples.size()) {
        buffer.samples.erase(buffer.samples.begin(),
                             buffer.samples.begin() + static_cast<std::ptrdiff_t>(start_sample));
        *samples = std::move(buffer.samples);
    }
    auto source = sinkio::buffer_source(std::move(samples), std::max<std::uint32_t>(buffer.sample_rate, 1),
                                        static_cast<std::uint16_t>(channels));
    std::unique_ptr<sinkio::Player> player = state_->output->connect_new();
    player->append(looping ? sinkio::repeat_source(std::move(source)) : std::move(source));
    state_->players.insert_or_assign(std::string(key), std::move(player));
    state_->volumes.insert_or_assign(std::string(key), 1.0f);
    return {};
}

Result<void> AudioPlayer::preload(const std::string& path) {
    const auto started = PlayerClock::now();
    if (auto checked = check_audio_path(path); !checked) return checked;
    if (state_->preloads.contains(path)) {
        player_log()->info("AudioPlayer::preload cache hit path={} already_cached=true", path);
        return {};
    }
    auto stage = PlayerClock::now();
    auto file = open_audio_file(path);
    if (!file) return fail(fmt::format("Failed to open audio file '{}': {}", path, file.error()));
    player_log()->info("AudioPlayer::preload file open in {}us", micros_since(stage));

    stage = PlayerClock::now();
    auto check = duplicate_audio_file(*file);
    if (!check) {
        player_log()->warn("Failed to clone file for validation '{}': {}, falling back to open", path, check.error());
        check = open_audio_file(path);
        if (!check) return fail(fmt::format("Failed to open validation file '{}': {}", path, check.error()));
    }
    if (auto decodes = decoder_over(std::move(*check)); !decodes)
        return fail(fmt::format("Failed to decode audio file '{}': {}", path, decodes.error()));
    player_log()->info("AudioPlayer::preload validation in {}us", micros_since(stage));

    state_->preloads.insert_or_assign(path, std::move(*file));
    player_log()->info("AudioPlayer::preload success path={} total={}us", path, micros_since(started));
    return {};
}

Result<void> AudioPlayer::seek(std::string_view key, std::uint64_t position_ms) {
    auto it = state_->players.find(key);
    if (it == state_->players.end()) return fail("No active player for cue");
    if (auto sought = it->second->try_seek(ms_to_ns(position_ms)); !sought)
        return fail(fmt::format("Seek failed: {}", sought.error()));
    return {};
}

void AudioPlayer::stop(std::string_view key) {
    if (auto it = state_->players.find(key); it != state_->players.end()) {
        it->second->stop();
        state_->players.erase(it);
    }
    State::erase_key(state_->volumes, key);
    State::erase_key(state_->meters, key);
    State::erase_key(state_->energies, key);
}

void AudioPlayer::stop_all() {
    auto players = std::exchange(state_->players, {});
    for (auto& [key, player] : players) player->stop();
    players.clear();
    state_->volumes.clear();
    state_->meters.clear();
    state_->energies.clear();
}

void AudioPlayer::pause(std::string_view key) {
    if (auto it = state_->players.find(key); it != state_->players.end()) it->second->pause();
}

void AudioPlayer::resume(std::string_view key) {
    if (auto it = state_->players.find(key); it != state_->players.end()) it->second->play();
}

void AudioPlayer::set_volume(std::string_view key, float volume) {
    // A non-number is no volume at all: stored and played as 0.
    if (!std::isfinite(volume)) volume = 0.0f;
    state_->volumes.insert_or_assign(std::string(key), volume);
    if (auto it = state_->players.find(key); it != state_->players.end()) it->second->set_volume(clamp_to_unit(volume));
}

std::optional<std::uint64_t> AudioPlayer::get_position(std::string_view key) const {
    auto it = state_->players.find(key);
    if (it == state_->players.end()) return std::nullopt;
    const auto position = it->second->get_pos();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(position.count(), 0) / 1'000'000);
}

void AudioPlayer::update_meters() {
    // The periodic tick's call on the engine thread.
    if (auto text = state_->fault->take_once()) player_log()->error("Sinkio stream error: {}", *text);
    std::map<std::string, MeterReading, std::less<>> meters;
    for (const auto& [key, player] : state_->players) {
        MeterReading previous;
        if (auto it = state_->meters.find(key); it != state_->meters.end()) previous.hold_level = it->second.hold_level;
        if (auto it = state_->energies.find(key); it != state_->energies.end()) previous.energy = it->second;
        auto volume = state_->volumes.find(key);
        MeterReading reading = next_meter_reading(&previous, volume != state_->volumes.end() ? volume->second : 0.0f);
        state_->energies.insert_or_assign(key, reading.energy);
        meters.emplace(key, reading);
    }
    state_->meters = std::move(meters);
}

void AudioPlayer::clear_preload(std::string_view path) {
    auto it = state_->preloads.find(path);
    if (it == state_->preloads.end()) return;
    state_->preloads.erase(it);
    player_log()->info("AudioPlayer::clear_preload path={}", path);
}

void AudioPlayer::clear_all_preloads() {
    if (state_->preloads.empty()) return;
    player_log()->info("AudioPlayer::clear_all_preloads count={}", state_->preloads.size());
    state_->preloads.clear();
}

void AudioPlayer::insert_preload(const std::string& path, AudioFileHandle file) {
    state_->preloads.insert_or_assign(path, std::move(file));
}

bool AudioPlayer::has_preload(std::string_view path) const { return state_->preloads.contains(path); }
std::size_t AudioPlayer::preload_count() const { return state_->preloads.size(); }
bool AudioPlayer::has_player(std::string_view key) const { return state_->players.contains(key); }

bool AudioPlayer::has_sound_queued(std::string_view key) const {
    auto it = state_->players.find(key);
    return it != state_->players.end() && !it->second->empty();
}

std::size_t AudioPlayer::player_count() const { return state_->players.size(); }

std::optional<float> AudioPlayer::volume(std::string_view key) const {
    auto it = state_->volumes.find(key);
    if (it == state_->volumes.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, MeterReading> AudioPlayer::meter_readings() const {
    return {state_->meters.begin(), state_->meters.end()};
}

std::map<std::string, float> AudioPlayer::energy_readings() const {
    return {state_->energies.begin(), state_->energies.end()};
}

sinkio::Output& AudioPlayer::output() { return *state_->output; }

}  // namespace tiberlin::audio
