/*
 * Gives each overridden operation a fixed answer: commands report success, and queries say that
 * nothing is preloaded, playing or metered. The class stores nothing between calls, so a `play`
 * followed by `is_playing` still answers false. A derived class whose test needs such a pair to
 * agree has to override both sides of it.
 */
#pragma once
// A backend whose required operations do nothing and report nothing:
// stand-ins derive from it and define only what their test looks at.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "audio/backend.hpp"
#include "audio/file_handle.hpp"
#include "media/types.hpp"

namespace tiberlin::testing {

class QuietAudioBackend : public audio::AudioBackend {
public:
    std::string backend_name() const override { return "quiet"; }
    audio::AudioResourceSnapshot resource_snapshot() const override { return {}; }
    Result<void> play(std::string_view, const std::string&, std::uint64_t, bool) override { return {}; }
    Result<void> play_pcm(std::string_view, media::PcmBuffer, std::uint64_t, bool,
                          std::optional<audio::SourceChannelMap>) override {
        return {};
    }
    Result<void> preload(const std::string&) override { return {}; }
    void clear_preload(std::string_view) override {}
    void clear_all_preloads() override {}
    // The handle arrives by value and is dropped when the call returns, so `has_preload` keeps
    // answering false for an id inserted here.
    void insert_preload(const std::string&, audio::AudioFileHandle) override {}
    bool has_preload(std::string_view) const override { return false; }
    void pause(std::string_view) override {}
    void resume(std::string_view) override {}
    void stop(std::string_view) override {}
    void stop_all() override {}
    bool is_playing(std::string_view) const override { return false; }
    bool has_player(std::string_view) const override { return false; }
    void set_volume(std::string_view, float) override {}
    Result<void> seek(std::string_view, std::uint64_t) override { return {}; }
    // Answers "no position" rather than position 0, which a caller could take for a player
    // standing at its start.
    std::optional<std::uint64_t> get_position(std::string_view) const override { return std::nullopt; }
    void update_meters() override {}
    std::map<std::string, audio::MeterReading> get_meter_readings() const override { return {}; }
    std::map<std::string, float> get_energy_readings() const override { return {}; }
};

}  // namespace tiberlin::testing
