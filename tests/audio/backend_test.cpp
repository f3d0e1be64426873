// What the playback interface itself gives a backend that leaves its
// optional operations out, and the meter rule every backend shares.

#include "audio/backend.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/file_handle.hpp"
#include "audio/route_runtime.hpp"
#include "audio/streaming.hpp"
#include "media/types.hpp"
#include "support/quiet_audio_backend.hpp"

namespace tiberlin::audio {
namespace {

// Defines what every backend must and nothing else; records its plays.
class PlainBackend final : public testing::QuietAudioBackend {
public:
    // Defaulted equality lets a test compare the whole list of plays with the expected one, which
    // checks the arguments and the number of calls together.
    struct FilePlay {
        std::string key, path;
        std::uint64_t start_ms;
        bool looping;
        bool operator==(const FilePlay&) const = default;
    };
    // Equality reaches into the buffer and the channel map, so samples are compared exactly,
    // without tolerance. That works because the backend stores what it was handed and computes
    // nothing.
    struct PcmPlay {
        std::string key;
        media::PcmBuffer buffer;
        std::uint64_t start_ms;
        bool looping;
        std::optional<SourceChannelMap> channel_map;
        bool operator==(const PcmPlay&) const = default;
    };
    std::vector<FilePlay> file_plays;
    std::vector<PcmPlay> pcm_plays;

    std::string backend_name() const override { return "plain"; }
    AudioResourceSnapshot resource_snapshot() const override { return {}; }
    Result<void> play(std::string_view key, const std::string& path, std::uint64_t start_ms, bool looping) override {
        file_plays.push_back({std::string(key), path, start_ms, looping});
        return {};
    }
    Result<void> play_pcm(std::string_view key, media::PcmBuffer buffer, std::uint64_t start_ms, bool looping,
                          std::optional<SourceChannelMap> channel_map) override {
        // The key is copied because a string_view does not own its characters and the record
        // outlives the call. The buffer and the map arrive by value, so they can be moved.
        pcm_plays.push_back({std::string(key), std::move(buffer), start_ms, looping, std::move(channel_map)});
        return {};
    }
};

// A resolved route with its own outputs and a delay, so the routed calls are given something a
// backend could act on. The play records have no field for it.
ResolvedAudioRoute some_route() {
    ResolvedAudioRoute route;
    route.bus_id = "bus-2";
    route.bus_name = "Monitor";
    route.device_fingerprint = "592346b96d2e8da6";
    route.physical_channel_map = {4, 5};
    route.logical_channel_count = 2;
    route.delay_ms = 12.5f;
    route.status = AudioBindingStatus::resolved;
    return route;
}

// Hands the reader to the backend and gives the writer back, so the caller can see from the
// writing end what became of the reader. An empty error means the play was accepted.
StreamingPcmWriter play_a_stream(AudioBackend& backend, bool routed, std::string& error) {
    auto [writer, reader] = streaming_pcm_channel({48000, 2, 4}).value();
    // Just one branch is evaluated, so the reader is moved once whichever call is chosen.
    auto played = routed ? backend.play_streaming_pcm_routed("k", std::move(reader), {}, std::nullopt, some_route())
                         : backend.play_streaming_pcm("k", std::move(reader), {}, std::nullopt);
    error = played ? "" : played.error();
    // The explicit move is needed: writer is a structured binding, which a return statement does
    // not move from by itself.
    return std::move(writer);
}

TEST(AudioBackendDefaults, ChannelMixNeedsTheRoutedBackendUnlessItChangesNothing) {
    const MonoPanEntry pan{1, 0.7071f};
    struct Case {
        std::vector<float> gains;
        std::vector<std::optional<MonoPanEntry>> pans;
        std::optional<std::string> error;
    };
    // The first row has both a changed gain and a pan, and the pan error wins. A pan in second
    // place counts even with a single gain, and 0.999 is already a change. Gains of exactly 1.0,
    // empty pan entries and empty lists change nothing and succeed.
    const Case cases[] = {
        {{0.5f}, {pan}, "Mono pan requires the routed audio backend"},
        {{1.0f}, {std::nullopt, pan}, "Mono pan requires the routed audio backend"},
        {{0.0f}, {}, "Per-channel gain and mute require the routed audio backend"},
        {{1.0f, 0.999f}, {std::nullopt}, "Per-channel gain and mute require the routed audio backend"},
        {{1.0f, 1.0f}, {}, std::nullopt},
        {{1.0f}, {std::nullopt, std::nullopt}, std::nullopt},
        {{}, {}, std::nullopt},
    };
    PlainBackend backend;
    for (const auto& c : cases) {
        const auto mixed = backend.set_channel_mix("k", c.gains, c.pans);
        EXPECT_EQ(mixed ? std::nullopt : std::optional(mixed.error()), c.error);
        // The gains-only call takes no pans, so it is compared just for rows that have none.
        if (c.pans.empty()) {
            const auto gains = backend.set_channel_gains("k", c.gains);
            EXPECT_EQ(gains ? std::nullopt : std::optional(gains.error()), c.error);
        }
    }
}

TEST(AudioBackendDefaults, RoutedPlaysIgnoreTheRoute) {
    PlainBackend backend;
    ASSERT_TRUE(backend.play_routed("cue-1", "/show/a.wav", 1500, true, some_route()).has_value());
    EXPECT_EQ(backend.file_plays, (std::vector<PlainBackend::FilePlay>{{"cue-1", "/show/a.wav", 1500, true}}));

    // Both are const, so the call cannot empty them and they still serve as expected values below.
    const media::PcmBuffer buffer{{0.1f, 0.2f}, 44100, 1};
    const SourceChannelMap map{std::nullopt, 1};
    ASSERT_TRUE(backend.play_pcm_routed("cue-2", buffer, 20, false, map, some_route()).has_value());
    EXPECT_EQ(backend.pcm_plays, (std::vector<PlainBackend::PcmPlay>{{"cue-2", buffer, 20, false, map}}));
}

TEST(AudioBackendDefaults, StreamingIsRefusedAndTheReaderDropped) {
    PlainBackend backend;
    EXPECT_FALSE(backend.supports_streaming_pcm());
    for (const bool routed : {false, true}) {
        std::string error;
        StreamingPcmWriter writer = play_a_stream(backend, routed, error);
        EXPECT_EQ(error, "Streaming PCM playback not supported by this backend");
        EXPECT_TRUE(writer.is_reader_dropped());
        // The chunk repeats the rate and channel count the stream was opened with, leaving the
        // dropped reader as the reason for the refusal.
        EXPECT_EQ(writer.push({{0.0f, 0.0f}, 48000, 2}).error(), StreamingPcmError::ReaderDropped);
    }
}

TEST(AudioBackendDefaults, NoCensusAndChannelMapsAreIgnored) {
    PlainBackend backend;
    EXPECT_TRUE(backend.debug_voice_census().is_null());
    backend.set_channel_map("k", SourceChannelMap{0, std::nullopt});
    backend.set_channel_map("k", std::nullopt);
    EXPECT_TRUE(backend.file_plays.empty());
}

TEST(MeterRule, HoldAndEnergyFollowTheGainLevel) {
    struct Case {
        std::optional<MeterReading> previous;
        float gain;
        float gain_level, hold_level, energy;
    };
    const auto previous = [](float hold, float energy) { return MeterReading{0.0f, hold, energy, std::nullopt}; };
    // Traced for the first row: the old hold 0.5 decays by the factor 0.98 to 0.49, which still
    // beats the new level 0.3. With a gain of 1.7 the level is clamped to 1.0 first, so the energy
    // becomes 0.6 * 1.0 and not 0.6 * 1.7.
    const Case cases[] = {
        // The hold decays below it and jumps to a higher level.
        {previous(0.5f, 0.3f), 0.3f, 0.3f, 0.49f, 0.3f},
        {previous(0.5f, 0.8f), 0.8f, 0.8f, 0.8f, 0.8f},
        // The energy rises by 0.6 of the difference and falls by 0.02 of it.
        {previous(0.0f, 0.0f), 1.0f, 1.0f, 1.0f, 0.6f},
        {previous(0.0f, 1.0f), 0.0f, 0.0f, 0.0f, 0.98f},
        // Without a previous reading both start from 0.0.
        {std::nullopt, 0.5f, 0.5f, 0.5f, 0.3f},
        {std::nullopt, 0.0f, 0.0f, 0.0f, 0.0f},
        // The gain level is clamped; a non-number counts as silence.
        {std::nullopt, 1.7f, 1.0f, 1.0f, 0.6f},
        {previous(0.2f, 0.0f), -0.5f, 0.0f, 0.196f, 0.0f},
        {std::nullopt, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        // A null pointer stands for the first reading; otherwise it points into the case itself,
        // which outlives the call.
        const MeterReading r = next_meter_reading(c.previous ? &*c.previous : nullptr, c.gain);
        EXPECT_FLOAT_EQ(r.gain_level, c.gain_level) << c.gain;
        EXPECT_FLOAT_EQ(r.hold_level, c.hold_level) << c.gain;
        EXPECT_FLOAT_EQ(r.energy, c.energy) << c.gain;
        EXPECT_FALSE(r.channels.has_value());
    }
}

}  // namespace
}  // namespace tiberlin::audio
