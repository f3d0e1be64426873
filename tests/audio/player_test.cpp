// The file player on a manual virtual device: where voices start, loops,
// seeks, volumes and meters, preloads, and two voices of one preloaded file.

#include "audio/player.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "media/types.hpp"
#include "platform/sinkio/output.hpp"
#include "support/capture_sink.hpp"
#include "support/media_fixtures.hpp"
#include "support/virtual_audio_rig.hpp"

namespace tiberlin::audio {
namespace {

using diagnostics::Level;
using namespace std::chrono_literals;

// Failure is recorded with ADD_FAILURE because GoogleTest's ASSERT macros only work in functions
// returning void. The caller gets null and has to check it with ASSERT_TRUE before using the
// player.
std::unique_ptr<AudioPlayer> open_player(testing::VirtualAudioRig& rig) {
    auto player = AudioPlayer::new_with_device(rig.host(), std::nullopt);
    if (!player) ADD_FAILURE() << player.error();
    return player ? std::move(*player) : nullptr;
}

// Pumps `frames` in steps the players' buffers can cover, letting them
// refill in between.
std::vector<float> play_out(testing::VirtualAudioRig& rig, AudioPlayer& player, std::uint32_t frames) {
    // The result is interleaved with two values per frame, so frame f starts at out[2 * f].
    std::vector<float> out;
    while (frames > 0) {
        EXPECT_TRUE(player.output().wait_until_buffered(5s));
        // The last step may be shorter: 48016 frames go out as eleven steps of 4096 and one of
        // 2960.
        const std::uint32_t step = std::min<std::uint32_t>(frames, 4096);
        const auto got = rig.pump(step);
        out.insert(out.end(), got.begin(), got.end());
        frames -= step;
    }
    return out;
}

// Each value tells which sample it came from: index 24000 gives 0.24. The ramp starts over after
// 100000 samples, so index 240000 gives 0.4, and it stays below 1.0, where clamping would change
// it.
std::vector<float> mono_ramp(std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<float>(i % 100000) * 1e-5f;
    return samples;
}

TEST(AudioPlayer, PlayPcmStartsAtTheOffsetFrame) {
    testing::VirtualAudioRig rig;
    auto player = open_player(rig);
    ASSERT_TRUE(player);
    // Three seconds of stereo. An offset of 1000 ms is 48000 frames, and with two values per frame
    // playback starts at value 96000. The exact comparisons below also require that full volume
    // and equal rates leave samples untouched.
    media::PcmBuffer buffer{mono_ramp(2 * 144000), 48000, 2};
    ASSERT_TRUE(player->play_pcm("v", buffer, 1000, false));
    const auto out = play_out(rig, *player, 4);
    EXPECT_EQ(out[0], buffer.samples[96000]);
    EXPECT_EQ(out[1], buffer.samples[96001]);
    EXPECT_EQ(out[6], buffer.samples[96006]);

    // Past the end: the voice exists and has no sound.
    ASSERT_TRUE(player->play_pcm("late", buffer, 10'000, false));
    EXPECT_TRUE(player->has_player("late"));
    EXPECT_TRUE(player->output().wait_until_buffered(5s));
    EXPECT_FALSE(player->has_sound_queued("late"));
}

TEST(AudioPlayer, ALoopingVoiceRepeatsFromItsStartOffset) {
    testing::MediaFixtures media("player-loop");
    // Six seconds of mono started at 5000 ms leave exactly 48000 frames before the repeat, so the
    // 48016 frames pumped below run 16 frames into the second pass.
    const std::vector<float> samples = mono_ramp(6 * 48000);
    const std::string path = media.wav_float("six.wav", 48000, 1, samples).string();
    for (const bool pcm : {false, true}) {
        SCOPED_TRACE(pcm ? "decoded buffer" : "file");
        // Each round gets its own rig and player, so the file round takes over no voice or device
        // state from the buffer round.
        testing::VirtualAudioRig rig;
        auto player = open_player(rig);
        ASSERT_TRUE(player);
        if (pcm) ASSERT_TRUE(player->play_pcm("v", {samples, 48000, 1}, 5000, true));
        else ASSERT_TRUE(player->play("v", path, 5000, true));
        const auto out = play_out(rig, *player, 48000 + 16);
        EXPECT_EQ(out[0], samples[240000]);
        // Frame 47999 is sample 240000 + 47999 = 287999, the last one. Together with the next
        // check this shows that no gap or extra sample falls at the seam.
        EXPECT_EQ(out[2 * 47999], samples.back());
        EXPECT_EQ(out[2 * 48000], samples[240000]) << "the repeat starts at 5000 ms, not at the file's start";
        EXPECT_TRUE(player->has_sound_queued("v"));
    }
}

TEST(AudioPlayer, SeekMovesAFileVoiceAndReportsItsPosition) {
    testing::MediaFixtures media("player-seek");
    const std::vector<float> samples = mono_ramp(3 * 48000);
    const std::string path = media.wav_float("three.wav", 48000, 1, samples).string();
    testing::VirtualAudioRig rig;
    auto player = open_player(rig);
    ASSERT_TRUE(player);
    // A key without a voice is an error for seek, while get_position at the end of this test
    // answers it with nullopt.
    EXPECT_EQ(player->seek("never", 100), std::unexpected<std::string>("No active player for cue"));

    ASSERT_TRUE(player->play("v", path, 500, false));
    // The position counts from the start of the file, not from where the voice began, and is right
    // before anything has been pumped.
    EXPECT_EQ(player->get_position("v"), 500u);
    EXPECT_EQ(play_out(rig, *player, 1)[0], samples[24000]);
    // With the single frame above this makes 4800 frames, or 100 ms at 48 kHz, which moves the
    // position from 500 to 600.
    play_out(rig, *player, 4799);
    EXPECT_EQ(player->get_position("v"), 600u);

    ASSERT_TRUE(player->seek("v", 2000));
    EXPECT_EQ(player->get_position("v"), 2000u);
    // 2000 ms is sample 96000. The first frame after the seek must already come from there, so
    // sound buffered before the seek must not be heard.
    EXPECT_EQ(play_out(rig, *player, 1)[0], samples[96000]);
    EXPECT_EQ(player->get_position("none"), std::nullopt);
}

TEST(AudioPlayer, VolumesAreStoredAsGivenAndPlayedClamped) {
    struct Case {
        float set;
        float stored;
        float played;
    };
    // NaN is expected back as 0, since NaN never compares equal to itself. 1.5 is kept for the
    // caller, but sounds and meters as 1.0.
    const Case cases[] = {{0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        testing::VirtualAudioRig rig;
        auto player = open_player(rig);
        ASSERT_TRUE(player);
        ASSERT_TRUE(player->play_pcm("v", {std::vector<float>(48000, 0.5f), 48000, 1}, 0, false));
        player->set_volume("v", c.set);
        EXPECT_EQ(player->volume("v"), c.stored);
        // The first frame already carries the volume, so a fade from 1.0 would fail here.
        EXPECT_EQ(play_out(rig, *player, 1)[0], 0.5f * c.played);
        player->update_meters();
        const MeterReading reading = player->meter_readings().at("v");
        EXPECT_EQ(reading.gain_level, c.played);
        EXPECT_EQ(reading.channels, std::nullopt);
        // The member has to be left out of the JSON altogether; written as null it would still be
        // found by this search.
        EXPECT_EQ(json::to_text(reading).find("channels"), std::string::npos) << json::to_text(reading);
    }
}

TEST(AudioPlayer, AVolumeSetBeforePlayIsLost) {
    testing::VirtualAudioRig rig;
    auto player = open_player(rig);
    ASSERT_TRUE(player);
    // No voice has this key yet, so nothing keeps the value. Had it been kept, the first sample
    // would be 0.125 instead of 0.5.
    player->set_volume("v", 0.25f);
    ASSERT_TRUE(player->play_pcm("v", {std::vector<float>(4800, 0.5f), 48000, 1}, 0, false));
    EXPECT_EQ(player->volume("v"), 1.0f);
    EXPECT_EQ(play_out(rig, *player, 1)[0], 0.5f);
}

TEST(AudioPlayer, APausedVoiceKeepsItsSoundQueuedAndStopEndsIt) {
    testing::VirtualAudioRig rig;
    auto player = open_player(rig);
    ASSERT_TRUE(player);
    const std::vector<float> samples = mono_ramp(48000);
    ASSERT_TRUE(player->play_pcm("v", {samples, 48000, 1}, 0, false));
    play_out(rig, *player, 10);
    player->pause("v");
    // The device keeps running through the pause and gets silence. Those 10 frames use up none of
    // the voice's sound, so it resumes at samples[10].
    EXPECT_EQ(rig.pump(10), std::vector<float>(20, 0.0f));
    EXPECT_TRUE(player->has_sound_queued("v"));
    player->resume("v");
    EXPECT_EQ(play_out(rig, *player, 1)[0], samples[10]);
    player->stop("v");
    EXPECT_FALSE(player->has_player("v"));
    EXPECT_EQ(player->volume("v"), std::nullopt);
    EXPECT_EQ(rig.pump(4), std::vector<float>(8, 0.0f));
}

TEST(AudioPlayer, PreloadsOpenOnceAndSurviveStopAll) {
    testing::MediaFixtures media("player-preload");
    const std::string path = media.tone_wav().string();
    testing::VirtualAudioRig rig;
    auto player = open_player(rig);
    ASSERT_TRUE(player);
    diagnostics::ScopedCapture capture;
    ASSERT_TRUE(player->preload(path));
    EXPECT_TRUE(capture->contains(Level::info, "AudioPlayer::preload success path=" + path));
    // Emptied so that the missing "file open" message below can only speak for the second preload.
    capture->clear();
    ASSERT_TRUE(player->preload(path));
    EXPECT_TRUE(capture->contains(Level::info, "AudioPlayer::preload cache hit path=" + path + " already_cached=true"));
    EXPECT_FALSE(capture->contains(Level::info, "AudioPlayer::preload file open"));

    ASSERT_TRUE(player->play("v", path, 0, false));
    EXPECT_TRUE(capture->contains(Level::info, "AudioPlayer::play preload hit path=" + path));
    // Ends the voices only; the cached file stays until clear_all_preloads.
    player->stop_all();
    EXPECT_TRUE(player->has_preload(path));
    EXPECT_EQ(player->preload_count(), 1u);
    player->clear_all_preloads();
    EXPECT_TRUE(capture->contains(Level::info, "AudioPlayer::clear_all_preloads count=1"));
    EXPECT_FALSE(player->has_preload(path));
}

// Each voice reads the preloaded file through a handle of its own: two
// voices at half volume add up to exactly one voice at full volume.
TEST(AudioPlayer, TwoVoicesOfOnePreloadedFileEachPlayTheWholeFile) {
    testing::MediaFixtures media("player-two");
    const std::string path = media.tone_wav().string();
    auto render = [&](int voices) {
        testing::VirtualAudioRig rig;
        auto player = open_player(rig);
        EXPECT_TRUE(player->preload(path));
        for (int v = 0; v < voices; ++v) {
            const std::string key = "v" + std::to_string(v);
            EXPECT_TRUE(player->play(key, path, 0, false));
            // Two voices get 0.5 each. Halving these floats and adding the halves is exact, so the
            // mixes can be compared bit for bit. Voices sharing one read position would each get
            // only part of the file and break the match.
            player->set_volume(key, 1.0f / static_cast<float>(voices));
        }
        return play_out(rig, *player, 24000);
    };
    const auto one = render(1);
    const auto two = render(2);
    ASSERT_EQ(one.size(), two.size());
    EXPECT_TRUE(one == two);
    // Guards against two silent renders, which would also be equal.
    EXPECT_NE(one[2 * 100], 0.0f);
}

TEST(AudioPlayer, BadPathsAndHostileFilesFailWithTheirReason) {
    testing::MediaFixtures media("player-hostile");
    testing::VirtualAudioRig rig;
    auto player = open_player(rig);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->play("k", "", 0, false), std::unexpected<std::string>("Audio file path is empty"));
    EXPECT_EQ(player->preload(""), std::unexpected<std::string>("Audio file path is empty"));
    // The path exists but is a folder, which gets the same message as a missing file.
    const std::string folder = media.dir().string();
    EXPECT_EQ(player->preload(folder),
              std::unexpected<std::string>("Audio file does not exist or is not a file: " + folder));
    const std::string random = media.random_wav().string();
    for (const auto& result : {player->preload(random), player->play("k", random, 0, false),
                               player->play("k", random, 1500, true)}) {
        // Has to stop the test here, because calling error() on a result that holds a value is
        // undefined.
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with("Failed to decode audio file '" + random + "': ")) << result.error();
    }
    // A failed call leaves nothing behind: no voice under the key and no cache entry for the path.
    EXPECT_FALSE(player->has_player("k"));
    EXPECT_FALSE(player->has_preload(random));
}

TEST(AudioPlayer, OpeningOnANamedOrMissingDevice) {
    testing::VirtualAudioRig rig(R"([{"name":"A","default":true},{"name":"B","fail":["build_stream"]}])");
    diagnostics::ScopedCapture capture;
    // Only an unknown name falls back to the default device. B is found but cannot open, and that
    // is returned as an error instead.
    EXPECT_TRUE(AudioPlayer::new_with_device(rig.host(), "Nope").has_value());
    EXPECT_TRUE(capture->contains(Level::warn, "Selected output device 'Nope' not found, falling back to default"));
    auto failed = AudioPlayer::new_with_device(rig.host(), "B");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Audio output init failed for device 'B': Virtual device 'B': cannot build stream");

    // With no devices at all there is no default to fall back to, so opening fails even without a
    // name.
    testing::VirtualAudioRig empty("[]");
    auto none = AudioPlayer::new_with_device(empty.host(), std::nullopt);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().starts_with("Audio output init failed: ")) << none.error();
}

}  // namespace
}  // namespace tiberlin::audio
