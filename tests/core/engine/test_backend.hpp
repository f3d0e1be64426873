#pragma once
// The audio backend of the engine's tests. A file voice sounds from its play
// until it is stopped or a test takes it out of `playing` (a voice that ran
// out); what the engine asked of it is kept for the test to read, and the
// positions and meter readings are the test's to set.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/backend.hpp"
#include "audio/file_handle.hpp"
#include "audio/route_runtime.hpp"
#include "audio/streaming.hpp"
#include "media/types.hpp"

namespace tiberlin::core::testing {

class TestBackend final : public audio::AudioBackend {
public:
    std::string name = "fake";
    // When set, every play refuses with this text.
    std::optional<std::string> play_error;
    // The voices that exist; a paused one does not sound.
    std::set<std::string> playing;
    std::set<std::string> paused;
    // The last level set for each voice (a ramp's target).
    std::map<std::string, float> volumes;
    // The gain each voice has, as the mixer moves it: a plain set jumps, a
    // ramped one goes in a straight line from where the gain is to its
    // target over its time (the same target again keeps a running ramp that
    // arrives no later). The test plays that time with advance_gains.
    struct Gain {
        double now = 0;
        double target = 0;
        double ms_left = 0;
    };
    std::map<std::string, Gain> gains;
    std::vector<std::string> stopped;
    // Every seek, in order; voices named in `unseekable` refuse to move.
    std::set<std::string> unseekable;
    std::vector<std::pair<std::string, std::uint64_t>> seeks;
    // Files held ahead of GO (an opened one when the preload thread handed
    // it over), and how often all of them were dropped.
    std::map<std::string, audio::AudioFileHandle> preloads;
    int preloads_cleared = 0;
    std::map<std::string, std::uint64_t> positions;
    std::map<std::string, audio::MeterReading> meters;
    std::map<std::string, float> energy;
    bool fail_meter_reads = false;
    // Every start, as "<operation> <key>" ("play_routed c1"), in order.
    std::vector<std::string> starts;
    // The bus of each voice's last routed start, and the frames of each
    // decoded buffer started.
    std::map<std::string, std::string> routes;
    std::map<std::string, std::size_t> pcm_frames;
    // Where each voice's last routed file start began, in ms of its file.
    std::map<std::string, std::uint64_t> start_offsets;
    // Channel mixes and maps as set, by key; `mix_error` refuses every mix.
    std::map<std::string, std::vector<float>> channel_gains;
    std::map<std::string, std::vector<std::optional<audio::MonoPanEntry>>> channel_pans;
    std::map<std::string, std::optional<audio::SourceChannelMap>> channel_maps;
    std::optional<std::string> mix_error;
    // Whether PCM streams play; the readers are held so their producers run on.
    bool streaming = false;
    std::map<std::string, audio::StreamingPcmReader> streams;
    // The rate streams are asked to arrive at; none leaves them at their own.
    std::optional<std::uint32_t> stream_rate;
    int stop_all_calls = 0;
    // Held voice starts: whether a hold lasts, and for each release the
    // starts made while it lasted, which reach the device together.
    bool holding = false;
    std::vector<std::vector<std::string>> released;

    std::string backend_name() const override { return name; }
    audio::AudioResourceSnapshot resource_snapshot() const override {
        return {.preloaded_files = preloads.size(), .active_voices = playing.size()};
    }

    bool supports_streaming_pcm() const override { return streaming; }
    std::optional<std::uint32_t> streaming_sample_rate(const audio::ResolvedAudioRoute&) override {
        return stream_rate;
    }

    Result<void> play(std::string_view key, const std::string&, std::uint64_t, bool) override {
        return start(key, "play");
    }
    Result<void> play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t, bool,
                          std::optional<audio::SourceChannelMap>) override {
        pcm_frames[std::string(key)] = buffer.channels ? buffer.samples.size() / buffer.channels : 0;
        return start(key, "play_pcm");
    }
    Result<void> play_routed(std::string_view key, const std::string&, std::uint64_t start_ms, bool,
                             const audio::ResolvedAudioRoute& route) override {
        routes[std::string(key)] = route.bus_id;
        start_offsets[std::string(key)] = start_ms;
        return start(key, "play_routed");
    }
    Result<void> play_pcm_routed(std::string_view key, media::PcmBuffer buffer, std::uint64_t, bool,
                                 std::optional<audio::SourceChannelMap>,
                                 const audio::ResolvedAudioRoute& route) override {
        routes[std::string(key)] = route.bus_id;
        pcm_frames[std::string(key)] = buffer.channels ? buffer.samples.size() / buffer.channels : 0;
        return start(key, "play_pcm_routed");
    }
    Result<void> play_streaming_pcm(std::string_view key, audio::StreamingPcmReader reader,
                                    audio::StreamingVoiceOptions, std::optional<audio::SourceChannelMap>) override {
        if (!streaming) return fail("Streaming PCM playback not supported by this backend");
        streams.insert_or_assign(std::string(key), std::move(reader));
        return start(key, "play_streaming_pcm");
    }
    Result<void> play_streaming_pcm_routed(std::string_view key, audio::StreamingPcmReader reader,
                                           audio::StreamingVoiceOptions, std::optional<audio::SourceChannelMap>,
                                           const audio::ResolvedAudioRoute& route) override {
        if (!streaming) return fail("Streaming PCM playback not supported by this backend");
        routes[std::string(key)] = route.bus_id;
        streams.insert_or_assign(std::string(key), std::move(reader));
        return start(key, "play_streaming_pcm_routed");
    }
    Result<void> set_channel_mix(std::string_view key, std::vector<float> gains,
                                 std::vector<std::optional<audio::MonoPanEntry>> pans) override {
        if (mix_error) return fail(*mix_error);
        channel_gains[std::string(key)] = std::move(gains);
        channel_pans[std::string(key)] = std::move(pans);
        return {};
    }
    void set_channel_map(std::string_view key, std::optional<audio::SourceChannelMap> map) override {
        channel_maps[std::string(key)] = std::move(map);
    }

    Result<void> preload(const std::string& path) override {
        preloads.try_emplace(path);
        return {};
    }
    void clear_preload(std::string_view path) override { preloads.erase(std::string(path)); }
    void clear_all_preloads() override {
        preloads.clear();
        ++preloads_cleared;
    }
    void insert_preload(const std::string& path, audio::AudioFileHandle file) override {
        preloads.insert_or_assign(path, std::move(file));
    }
    bool has_preload(std::string_view path) const override { return preloads.contains(std::string(path)); }

    void hold_voice_starts() override {
        holding = true;
        hold_from_ = starts.size();
    }
    void release_voice_starts() override {
        holding = false;
        released.emplace_back(starts.begin() + static_cast<std::ptrdiff_t>(std::min(hold_from_, starts.size())),
                              starts.end());
    }

    void pause(std::string_view key) override {
        if (playing.contains(std::string(key))) paused.emplace(key);
    }
    void resume(std::string_view key) override { paused.erase(std::string(key)); }
    void stop(std::string_view key) override {
        stopped.emplace_back(key);
        playing.erase(std::string(key));
        paused.erase(std::string(key));
        streams.erase(std::string(key));
    }
    // Silences everything at once; what it silenced is not listed in `stopped`.
    void stop_all() override {
        ++stop_all_calls;
        playing.clear();
        paused.clear();
        streams.clear();
    }
    bool is_playing(std::string_view key) const override {
        return playing.contains(std::string(key)) && !paused.contains(std::string(key));
    }
    bool has_player(std::string_view key) const override { return playing.contains(std::string(key)); }
    void set_volume(std::string_view key, float gain) override {
        volumes[std::string(key)] = gain;
        gains[std::string(key)] = {gain, gain, 0};
    }
    void set_volume_ramped(std::string_view key, float gain, std::uint32_t ramp_ms) override {
        volumes[std::string(key)] = gain;
        Gain& g = gains[std::string(key)];
        if (ramp_ms > 0 && gain == g.target && g.ms_left > 0 && g.ms_left <= ramp_ms) return;
        g.target = gain;
        g.ms_left = ramp_ms;
        if (ramp_ms == 0) g.now = gain;
    }
    void advance_gains(double ms) {
        for (auto& [key, g] : gains) {
            if (ms >= g.ms_left) {
                g.now = g.target;
                g.ms_left = 0;
            } else {
                g.now += (g.target - g.now) * ms / g.ms_left;
                g.ms_left -= ms;
            }
        }
    }
    Result<void> seek(std::string_view key, std::uint64_t position_ms) override {
        seeks.emplace_back(key, position_ms);
        if (unseekable.contains(std::string(key))) return fail("stream cannot seek");
        return {};
    }
    std::optional<std::uint64_t> get_position(std::string_view key) const override {
        auto it = positions.find(std::string(key));
        if (it == positions.end()) return std::nullopt;
        return it->second;
    }

    // The readings are the test's: an update changes nothing.
    void update_meters() override {}
    std::map<std::string, audio::MeterReading> get_meter_readings() const override {
        if (fail_meter_reads) throw std::runtime_error("meter read failed");
        return meters;
    }
    std::map<std::string, float> get_energy_readings() const override { return energy; }

private:
    std::size_t hold_from_ = 0;

    Result<void> start(std::string_view key, std::string_view operation) {
        if (play_error) return fail(*play_error);
        starts.push_back(std::string(operation) + " " + std::string(key));
        playing.emplace(key);
        paused.erase(std::string(key));
        return {};
    }
};

}  // namespace tiberlin::core::testing
