#pragma once
// The audio backend of the engine's tests. A file voice sounds from its play
// until it is stopped or a test takes it out of `playing` (a voice that ran
// out); what the engine asked of it is kept for the test to read, and the
// positions and meter readings are the test's to set.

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
    std::map<std::string, float> volumes;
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

    std::string backend_name() const override { return name; }
    audio::AudioResourceSnapshot resource_snapshot() const override {
        return {.preloaded_files = preloads.size(), .active_voices = playing.size()};
    }

    Result<void> play(std::string_view key, const std::string&, std::uint64_t, bool) override { return start(key); }
    Result<void> play_pcm(std::string_view key, media::PcmBuffer, std::uint64_t, bool,
                          std::optional<audio::SourceChannelMap>) override {
        return start(key);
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

    void pause(std::string_view key) override {
        if (playing.contains(std::string(key))) paused.emplace(key);
    }
    void resume(std::string_view key) override { paused.erase(std::string(key)); }
    void stop(std::string_view key) override {
        stopped.emplace_back(key);
        playing.erase(std::string(key));
        paused.erase(std::string(key));
    }
    void stop_all() override {
        stopped.insert(stopped.end(), playing.begin(), playing.end());
        playing.clear();
        paused.clear();
    }
    bool is_playing(std::string_view key) const override {
        return playing.contains(std::string(key)) && !paused.contains(std::string(key));
    }
    bool has_player(std::string_view key) const override { return playing.contains(std::string(key)); }
    void set_volume(std::string_view key, float gain) override { volumes[std::string(key)] = gain; }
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
    Result<void> start(std::string_view key) {
        if (play_error) return fail(*play_error);
        playing.emplace(key);
        paused.erase(std::string(key));
        return {};
    }
};

}  // namespace tiberlin::core::testing
