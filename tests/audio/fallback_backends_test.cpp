// The file-player-only and hybrid backends, and the choice of backend, with
// stand-in halves that fail on demand.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.hpp"
#include "audio/devio_backend.hpp"
#include "audio/file_handle.hpp"
#include "audio/player.hpp"
#include "audio/route_runtime.hpp"
#include "audio/streaming.hpp"
#include "media/types.hpp"
#include "platform/sinkio/output.hpp"
#include "support/capture_sink.hpp"
#include "support/media_fixtures.hpp"
#include "support/quiet_audio_backend.hpp"
#include "support/virtual_audio_rig.hpp"

namespace tiberlin::audio {
namespace {

using diagnostics::Level;
using namespace std::chrono_literals;

// Log target the selection test filters on, so that messages from other parts do not get into its
// comparison.
constexpr const char* kBackendTarget = "tiberlin::audio::backend";

// A half that answers what it is told and fails play_pcm on demand.
class StandInBackend final : public testing::QuietAudioBackend {
public:
    explicit StandInBackend(std::string name) : name_(std::move(name)) {}

    // Empty means that play_pcm succeeds; otherwise the text is returned as its error.
    std::optional<std::string> fail_play_pcm;
    std::map<std::string, MeterReading> meters;
    std::vector<std::string> pcm_keys;

    std::string backend_name() const override { return name_; }
    // Fixed numbers that show up in the hybrid's snapshot: with one voice in the file player the
    // fallback test expects 2, 100 and 4 + 1 = 5. The 9 does not come through there, as the
    // expected first value is 0.
    AudioResourceSnapshot resource_snapshot() const override { return {9, 2, 100, 4}; }
    Result<void> play_pcm(std::string_view key, media::PcmBuffer, std::uint64_t, bool,
                          std::optional<SourceChannelMap>) override {
        // A failing call leaves no key behind, and the buffer is dropped either way, so nothing is
        // heard from this half.
        if (fail_play_pcm) return fail(*fail_play_pcm);
        pcm_keys.emplace_back(key);
        return {};
    }
    std::map<std::string, MeterReading> get_meter_readings() const override { return meters; }

private:
    std::string name_;
};

// Opens the file player without naming a device. The error goes through ADD_FAILURE because the
// ASSERT macros return without a value and cannot be used in a function that returns one; the test
// is marked as failed and the result is null.
std::unique_ptr<AudioPlayer> file_player(testing::VirtualAudioRig& rig) {
    auto player = AudioPlayer::new_with_device(rig.host(), std::nullopt);
    if (!player) ADD_FAILURE() << player.error();
    return player ? std::move(*player) : nullptr;
}

std::unique_ptr<DevioAudioBackend> device_stream(testing::VirtualAudioRig& rig) {
    auto backend = DevioAudioBackend::new_with_device(rig.host(), std::nullopt);
    if (!backend) ADD_FAILURE() << backend.error();
    return backend ? std::move(*backend) : nullptr;
}

// The backend selection's choice when the routed backend cannot open.
std::unique_ptr<AudioBackend> hybrid_without_routed(testing::VirtualAudioRig& rig) {
    AudioBackendBuilders builders = devio_backend_builders(rig.host());
    // Just the routed builder is replaced. The other two open real halves on the rig's host, so
    // the hybrid comes out of create_audio_backend's own fallback and is not put together by hand.
    builders.routed = [](const std::optional<std::string>&) -> Result<std::unique_ptr<AudioBackend>> {
        return fail("routed backend left out");
    };
    auto built = create_audio_backend(std::nullopt, builders);
    if (!built) ADD_FAILURE() << built.error();
    return built ? std::move(*built) : nullptr;
}

// A device thread rendering blocks of 64 frames until `rendering` drops:
// faster than a real device (a block lasts 1.3 ms), without taking a whole
// core from the threads under test.
std::jthread render_without_pause(testing::VirtualAudioRig& rig, const std::atomic<bool>& rendering,
                                  std::atomic<std::size_t>& passes) {
    // The thread works on references, so the rig and both atomics have to outlive it. Its loop
    // looks at nothing but `rendering`, which must therefore be false before anyone joins.
    return std::jthread([&rig, &rendering, &passes] {
        while (rendering.load()) {
            passes += rig.host()->pump(64);
            std::this_thread::sleep_for(200us);
        }
    });
}

// 96000 interleaved samples in stereo are 48000 frames, one second at 48 kHz, so a voice playing
// it does not end within the few frames the tests render.
media::PcmBuffer long_buffer() { return {std::vector<float>(96000, 0.25f), 48000, 2}; }

TEST(SinkioBackend, PlaysFilesAndBuffersWithoutStreamingOrMaps) {
    testing::MediaFixtures media("sinkio-backend");
    testing::VirtualAudioRig rig;
    SinkioAudioBackend backend(file_player(rig));
    EXPECT_EQ(backend.backend_name(), "sinkio");
    EXPECT_FALSE(backend.supports_streaming_pcm());

    ASSERT_TRUE(backend.preload(media.tone_wav().string()));
    ASSERT_TRUE(backend.preload(media.six_wav().string()));
    ASSERT_TRUE(backend.play("a", media.tone_wav().string(), 0, false));
    ASSERT_TRUE(backend.play_pcm("b", long_buffer(), 0, false, SourceChannelMap{std::nullopt}));
    ASSERT_TRUE(backend.play_pcm("c", long_buffer(), 0, true, std::nullopt));
    EXPECT_EQ(backend.resource_snapshot(), (AudioResourceSnapshot{2, 0, 0, 3}));

    // Both entry points refuse with the same text. The reader was moved into the call and must not
    // be kept there, since its end is how the writer learns that nobody will take its data.
    for (const bool routed : {false, true}) {
        auto [writer, reader] = streaming_pcm_channel({48000, 2, 4}).value();
        const auto played = routed ? backend.play_streaming_pcm_routed("s", std::move(reader), {}, std::nullopt, {})
                                   : backend.play_streaming_pcm("s", std::move(reader), {}, std::nullopt);
        EXPECT_EQ(played, std::unexpected<std::string>("Streaming PCM playback not supported by this backend"));
        EXPECT_TRUE(writer.is_reader_dropped());
    }
    backend.set_channel_map("b", SourceChannelMap{});
    EXPECT_EQ(backend.set_channel_mix("b", {0.5f}, {}),
              std::unexpected<std::string>("Per-channel gain and mute require the routed audio backend"));

    // A paused voice with sound left still counts as playing.
    backend.pause("b");
    EXPECT_TRUE(backend.is_playing("b"));
    backend.stop("b");
    EXPECT_FALSE(backend.is_playing("b"));
    EXPECT_FALSE(backend.has_player("b"));
    backend.update_meters();
    // The file player meters a voice as a whole; its readings carry no per-channel values. The
    // hybrid test uses this to tell which half a reading came from.
    EXPECT_EQ(backend.get_meter_readings().at("a").channels, std::nullopt);
}

// The engine thread starts, changes, seeks and stops the file player's
// voices while another thread renders its stream without pause: nothing
// the callback may still read is freed under it (the sanitizer build
// watches), and the voices end as told.
TEST(SinkioBackend, VoicesComeAndGoWhileTheDeviceRenders) {
    testing::MediaFixtures media("sinkio-backend-churn");
    const std::string tone = media.tone_wav().string();
    testing::VirtualAudioRig rig(R"([{"name":"Out","output_channels":2,"sample_rates":[48000],"default":true}])");
    SinkioAudioBackend backend(file_player(rig));

    std::atomic<bool> rendering{true};
    std::atomic<std::size_t> passes{0};
    std::jthread device = render_without_pause(rig, rendering, passes);
    // The key index and the action index always have the same parity, because 4 and 6 are both
    // even. So v0 and v2 are played from buffers, sought and turned up, while v1 and v3 play the
    // file, are paused and resumed, and stopped. A buffer voice is thus replaced by the next one
    // under its key rather than stopped.
    for (int round = 0; round < 400; ++round) {
        const std::string key = "v" + std::to_string(round % 4);
        switch (round % 6) {
            case 0:
                // 512 samples are 256 frames, about 5.3 ms or four render passes. The round is
                // even in this case, so the voice loops and does not run out before later rounds
                // change it.
                ASSERT_TRUE(backend.play_pcm(key, {std::vector<float>(512, 0.1f), 48000, 2}, 0, round % 2 == 0,
                                             std::nullopt));
                break;
            case 1:
                ASSERT_TRUE(backend.play(key, tone, static_cast<std::uint64_t>(round % 3) * 100, round % 2 == 1));
                break;
            // Round 2 asks for v2 before round 6 first plays it, so the seek may fail and its
            // result is ignored.
            case 2:
                (void)backend.seek(key, 50);
                (void)backend.get_position(key);
                // Rounds 2, 14 and 26 preload the file and rounds 8, 20 and 32 clear it again, and
                // so on, while v1 and v3 may be playing that same file.
                if (round % 4 == 2) {
                    ASSERT_TRUE(backend.preload(tone));
                } else {
                    backend.clear_preload(tone);
                }
                break;
            case 3:
                // The key need not have a voice: round 3 reaches v3, which is first played in
                // round 7. The calls have to cope with that.
                backend.set_volume(key, 0.5f);
                backend.pause(key);
                backend.update_meters();
                backend.resume(key);
                break;
            case 4:
                backend.set_volume(key, 2.0f);
                (void)backend.is_playing(key);
                break;
            default:
                backend.stop(key);
                break;
        }
    }
    // Stopping happens while the device still renders, so the last voices too are taken away under
    // a running callback.
    backend.stop_all();
    rendering.store(false);
    device.join();
    // Without this, a device thread that never rendered would let the test pass with nothing
    // tested.
    EXPECT_GT(passes.load(), 0u);
    EXPECT_EQ(backend.resource_snapshot().active_voices, 0u);
}

TEST(HybridBackend, FilesGoToTheFilePlayerAndBuffersToTheDeviceStream) {
    testing::MediaFixtures media("hybrid-backend");
    // Both halves open a stream on the device; nothing is recorded.
    testing::VirtualAudioRig rig(R"([{"name":"Out","default":true}])");
    HybridAudioBackend backend(file_player(rig), device_stream(rig));
    EXPECT_EQ(backend.backend_name(), "hybrid");
    EXPECT_TRUE(backend.supports_streaming_pcm());

    const std::string tone = media.tone_wav().string();
    ASSERT_TRUE(backend.preload(tone));
    ASSERT_TRUE(backend.play("file", tone, 0, false));
    ASSERT_TRUE(backend.play_pcm("pcm", long_buffer(), 0, false, std::nullopt));
    EXPECT_TRUE(backend.files().has_player("file"));
    EXPECT_TRUE(backend.pcm().has_player("pcm"));
    EXPECT_EQ(backend.resource_snapshot(), (AudioResourceSnapshot{1, 0, 0, 2}));

    // PCM voices have no position and no seek here.
    EXPECT_EQ(backend.get_position("pcm"), std::nullopt);
    EXPECT_EQ(backend.seek("pcm", 10), std::unexpected<std::string>("No active player for cue"));
    EXPECT_TRUE(backend.seek("file", 10).has_value());

    // Paused: the file voice still has sound queued; the PCM voice is not playing.
    backend.pause("file");
    backend.pause("pcm");
    EXPECT_TRUE(backend.is_playing("file"));
    EXPECT_FALSE(backend.is_playing("pcm"));
    EXPECT_TRUE(backend.has_player("pcm"));
    backend.resume("pcm");
    EXPECT_TRUE(backend.is_playing("pcm"));

    // A key in both halves: the device-stream reading wins.
    ASSERT_TRUE(backend.play("both", tone, 0, false));
    ASSERT_TRUE(backend.play_pcm("both", long_buffer(), 0, false, std::nullopt));
    backend.update_meters();
    const auto readings = backend.get_meter_readings();
    EXPECT_EQ(readings.at("file").channels, std::nullopt);
    // Channel values present mean that the device stream's reading was kept, since the file player
    // gives none.
    EXPECT_TRUE(readings.at("both").channels.has_value());
    EXPECT_TRUE(readings.at("pcm").channels.has_value());
    // Readings are per key, not per voice: file, pcm and both.
    EXPECT_EQ(backend.get_energy_readings().size(), 3u);

    // One stop has to reach both halves, or the voice left over would go on under a key the caller
    // believes is gone.
    backend.stop("both");
    EXPECT_FALSE(backend.files().has_player("both"));
    EXPECT_FALSE(backend.pcm().has_player("both"));
    backend.stop_all();
    EXPECT_EQ(backend.resource_snapshot().active_voices, 0u);
    // Ending the voices leaves preloaded files in place.
    EXPECT_TRUE(backend.has_preload(tone));
}

TEST(HybridBackend, AFailedDeviceStreamPlayFallsBackToTheFilePlayer) {
    testing::VirtualAudioRig rig;
    auto pcm = std::make_unique<StandInBackend>("devio");
    pcm->fail_play_pcm = "device gone";
    HybridAudioBackend backend(file_player(rig), std::move(pcm));
    diagnostics::ScopedCapture capture;
    ASSERT_TRUE(backend.play_pcm("v", long_buffer(), 0, false, SourceChannelMap{std::nullopt}));
    EXPECT_TRUE(capture->contains(Level::warn, "Hybrid DEVIO play_pcm failed (device gone), falling back to Sinkio"));
    EXPECT_TRUE(backend.files().has_player("v"));
    // Sound for the file player is buffered ahead of the render call; pumping before that is done
    // could give silence instead of the buffer's 0.25.
    EXPECT_TRUE(backend.files().output().wait_until_buffered(5s));
    EXPECT_EQ(rig.pump(4)[0], 0.25f);
    // Saturating sums of the two halves' counters.
    EXPECT_EQ(backend.resource_snapshot(), (AudioResourceSnapshot{0, 2, 100, 5}));
}

// Built as the selection builds it, the hybrid has one stream on its device:
// the device's one recording carries a file-player voice and a device-stream
// voice together, each at its own level, and either alone once the other
// stops.
TEST(HybridBackend, BothHalvesPlayThroughTheDevicesOneStream) {
    testing::VirtualAudioRig rig;
    std::unique_ptr<AudioBackend> built = hybrid_without_routed(rig);
    auto* backend = dynamic_cast<HybridAudioBackend*>(built.get());
    // Catches two failures at once: dynamic_cast turns both a null pointer and a backend of
    // another kind into null, and the message says which it was.
    ASSERT_NE(backend, nullptr) << (built ? built->backend_name() : "none built");
    EXPECT_EQ(rig.host()->open_streams(), 1u);

    // A constant level makes the expected sum independent of where in the buffer a block falls.
    // One second is plenty: the three steps render 3 * 512 = 1536 frames.
    const auto dc = [](float level) { return media::PcmBuffer{std::vector<float>(96000, level), 48000, 2}; };
    // Goes straight to the file half, because the hybrid itself sends buffers to the device
    // stream.
    ASSERT_TRUE(backend->files().play_pcm("file", dc(0.5f), 0, false));
    ASSERT_TRUE(backend->play_pcm("pcm", dc(0.25f), 0, false, std::nullopt));
    backend->set_volume("file", 0.4f);
    backend->set_volume("pcm", 0.5f);
    ASSERT_TRUE(backend->files().output().wait_until_buffered(5s));

    struct Step {
        const char* what;
        std::function<void()> change;
        float heard;
    };
    // The file voice gives 0.5 * 0.4 = 0.2 and the device-stream voice 0.25 * 0.5 = 0.125, both
    // together 0.325. The steps build on one another, so their order matters.
    const std::vector<Step> steps{
        {"both voices", [] {}, 0.2f + 0.125f},
        {"the file voice stopped", [&] { backend->stop("file"); }, 0.125f},
        {"the device-stream voice stopped, a file voice again",
         [&] {
             backend->stop("pcm");
             ASSERT_TRUE(backend->files().play_pcm("file", dc(0.5f), 0, false));
             backend->set_volume("file", 0.4f);
             ASSERT_TRUE(backend->files().output().wait_until_buffered(5s));
         },
         0.2f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        (void)rig.pump(256);  // what was queued before the change
        const std::vector<float> heard = rig.pump(256);
        ASSERT_EQ(heard.size(), 512u);
        for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_NEAR(heard[i], step.heard, 1e-6f) << "sample " << i;
    }
}

// The engine thread starts, changes and stops voices of both halves while
// another thread renders the device without pause: nothing the callback
// may still read is freed under it (the sanitizer build watches), and
// the voices end as told.
TEST(HybridBackend, VoicesComeAndGoWhileTheDeviceRenders) {
    testing::VirtualAudioRig rig(R"([{"name":"Out","output_channels":2,"sample_rates":[48000],"default":true}])");
    std::unique_ptr<AudioBackend> built = hybrid_without_routed(rig);
    auto* backend = dynamic_cast<HybridAudioBackend*>(built.get());
    ASSERT_NE(backend, nullptr) << (built ? built->backend_name() : "none built");

    std::atomic<bool> rendering{true};
    std::atomic<std::size_t> passes{0};
    std::jthread device = render_without_pause(rig, rendering, passes);
    // Keeps the writing end of each key's stream alive after its round; a writer local to the case
    // would be destroyed at the end of the case, while the voice may still be reading. The next
    // streaming round for the key replaces it.
    std::vector<std::optional<StreamingPcmWriter>> writers(4);
    // 4 keys and 5 actions have no common factor, so in 20 rounds each key meets each action once,
    // and 400 rounds repeat that 20 times.
    for (int round = 0; round < 400; ++round) {
        const std::string key = "v" + std::to_string(round % 4);
        switch (round % 5) {
            case 0:
                ASSERT_TRUE(backend->play_pcm(key, {std::vector<float>(512, 0.1f), 48000, 2}, 0, round % 2 == 0,
                                              SourceChannelMap{std::uint16_t{1}}));
                break;
            case 1: {
                // 128 stereo frames are pushed before the reader is handed over, so the voice has
                // something to play from its first pass.
                auto [writer, reader] = streaming_pcm_channel({48000, 2, 4}).value();
                (void)writer.push({std::vector<float>(256, 0.2f), 48000, 2});
                writers[static_cast<std::size_t>(round % 4)].emplace(std::move(writer));
                ASSERT_TRUE(backend->play_streaming_pcm(key, std::move(reader), {}, std::nullopt));
                break;
            }
            case 2:
                // Played on the file half directly, under a key that may still have a
                // device-stream voice; volume, pause and stop then have to deal with both.
                ASSERT_TRUE(backend->files().play_pcm(key, {std::vector<float>(512, 0.05f), 48000, 2}, 0, true));
                backend->set_channel_map(key, SourceChannelMap{std::nullopt, std::uint16_t{0}});
                break;
            case 3:
                backend->set_volume(key, 0.5f);
                backend->pause(key);
                backend->update_meters();
                backend->resume(key);
                break;
            default:
                backend->stop(key);
                break;
        }
    }
    backend->stop_all();
    rendering.store(false);
    device.join();
    EXPECT_GT(passes.load(), 0u);
    EXPECT_EQ(backend->resource_snapshot().active_voices, 0u);
}

// One row of the selection table: which openings succeed, and what must come out. `device` is the
// requested name, or empty for the default device.
struct SelectionCase {
    const char* what;
    std::optional<std::string> device;
    bool routed_ok, stream_ok, player_ok;
    std::string result;  // a backend name, or "error: …"
    // The expected messages, complete and in order, each with WARN or INFO in front.
    std::vector<std::string> log;
    // Whether the file player's builder was called at all; it stays false when an earlier step has
    // settled the answer.
    bool player_tried;
};

TEST(BackendSelection, TriesRoutedThenHybridThenEitherHalf) {
    const std::string routed_warn = "WARN Routed DEVIO backend unavailable (routed down), falling back to hybrid backend";
    // A named device needs both halves once the routed backend has failed: if either fails too,
    // its error is the result. On the default device one working half is enough, and when both
    // fail the file player's error is the one returned.
    const SelectionCase cases[] = {
        {"routed opens", std::nullopt, true, true, true, "routed-devio", {"INFO Selected routed DEVIO audio backend"}, false},
        {"hybrid", std::nullopt, false, true, true, "hybrid",
         {routed_warn, "INFO Selected hybrid audio backend (Sinkio file + DEVIO streaming)"}, true},
        {"hybrid on a named device", "Out", false, true, true, "hybrid",
         {routed_warn, "INFO Selected hybrid audio backend (Sinkio file + DEVIO streaming)"}, true},
        {"named: the device stream's failure is the answer", "Out", false, false, true, "error: stream down",
         {routed_warn}, false},
        {"named: the file player's failure is the answer", "Out", false, true, false,
         "error: DEVIO streaming backend initialized but Sinkio file backend failed: player down", {routed_warn},
         true},
        {"default: file player alone", std::nullopt, false, false, true, "sinkio",
         {routed_warn, "WARN DEVIO streaming backend unavailable (stream down), falling back to Sinkio"}, true},
        {"default: both fail, the file player's text", std::nullopt, false, false, false, "error: player down",
         {routed_warn, "WARN DEVIO streaming backend unavailable (stream down), falling back to Sinkio"}, true},
        {"default: device stream alone", std::nullopt, false, true, false, "devio",
         {routed_warn, "WARN Sinkio file backend unavailable (player down), falling back to DEVIO-only. Audio Cue "
                       "quality may be degraded."},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::VirtualAudioRig rig(R"([{"name":"Out","default":true}])");
        std::vector<std::optional<std::string>> asked;
        bool player_tried = false;
        AudioBackendBuilders builders;
        builders.routed = [&](const std::optional<std::string>& name) -> Result<std::unique_ptr<AudioBackend>> {
            asked.push_back(name);
            if (!c.routed_ok) return fail("routed down");
            return std::make_unique<StandInBackend>("routed-devio");
        };
        builders.device_stream = [&](const std::optional<std::string>& name) -> Result<std::unique_ptr<AudioBackend>> {
            asked.push_back(name);
            if (!c.stream_ok) return fail("stream down");
            return std::make_unique<StandInBackend>("devio");
        };
        builders.file_player = [&](const std::optional<std::string>& name) -> Result<std::unique_ptr<AudioPlayer>> {
            asked.push_back(name);
            player_tried = true;
            if (!c.player_ok) return fail("player down");
            return AudioPlayer::new_with_device(rig.host(), name);
        };
        diagnostics::ScopedCapture capture;
        auto backend = create_audio_backend(c.device, builders);
        const std::string result = backend ? (*backend)->backend_name() : "error: " + backend.error();
        EXPECT_EQ(result, c.result);
        std::vector<std::string> log;
        for (const auto& record : capture->records()) {
            if (record.target != kBackendTarget) continue;
            log.push_back(std::string(record.level == Level::warn ? "WARN " : "INFO ") + record.message);
        }
        // Whole lists are compared, so an additional or repeated message fails as well.
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(player_tried, c.player_tried);
        // Each candidate is asked for the same device: a named device never
        // falls back to the default one.
        for (const auto& name : asked) EXPECT_EQ(name, c.device);
    }
}

TEST(BackendSelection, OnVirtualDevicesTheRoutedBackendOpensAndNoDevicesIsAReason) {
    testing::VirtualAudioRig one(R"([{"name":"Out","default":true}])");
    auto routed = create_audio_backend(std::nullopt, one.host());
    ASSERT_TRUE(routed.has_value()) << routed.error();
    EXPECT_EQ((*routed)->backend_name(), "routed-devio");

    // With an empty device list all three ways of opening fail, and by the default-device rule in
    // the table above the file player's text is what comes back.
    testing::VirtualAudioRig none("[]");
    auto failed = create_audio_backend(std::nullopt, none.host());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Audio output init failed: No default output device available");
}

}  // namespace
}  // namespace tiberlin::audio
