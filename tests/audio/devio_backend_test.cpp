// The device-stream backend on a manual virtual stream: exact samples of
// resampling, channel maps, clamping, ends and loops; volumes and meters;
// streamed files and preloads; opening errors; hostile files.

#include "audio/devio_backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/file_open.hpp"
#include "audio/streaming.hpp"
#include "media/resample_buffer.hpp"
#include "media/types.hpp"
#include "support/capture_sink.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "support/virtual_audio_rig.hpp"

namespace tiberlin::audio {
namespace {

using diagnostics::Level;

// The tests pull audio by hand: rig.pump(n) renders n frames and returns them interleaved, so the
// output of in-memory voices is known sample by sample. Changes such as play_pcm, pause or
// set_channel_map are heard in the next pass, and a voice that runs out is removed by the pass
// that ends it. Meters are read after update_meters, which also logs a kept stream failure. File
// voices depend on a decode thread, so most of their checks go through sounded, which gathers what
// is heard over many passes. This helper returns null when opening fails, and callers assert on it
// before use.
std::unique_ptr<DevioAudioBackend> open_backend(testing::VirtualAudioRig& rig,
                                                std::optional<std::string> name = std::nullopt) {
    auto backend = DevioAudioBackend::new_with_device(rig.host(), name);
    if (!backend) ADD_FAILURE() << backend.error();
    return backend ? std::move(*backend) : nullptr;
}

// Each interleaved sample is its index times the scale, so a sample's value tells its place in the
// source: with the default scale, sample 48 is 0.00048. Even 1000 mono frames stay below 0.01, far
// from clipping. The first sample is zero and cannot be told from silence.
media::PcmBuffer ramp(std::size_t frames, std::uint32_t rate, std::uint16_t channels, float scale = 1e-5f) {
    media::PcmBuffer buffer{{}, rate, channels};
    for (std::size_t i = 0; i < frames * channels; ++i) buffer.samples.push_back(static_cast<float>(i) * scale);
    return buffer;
}

float at(const std::vector<float>& out, std::size_t frame, std::size_t channel, std::size_t channels = 2) {
    // Frame 2, channel 1 of a stereo block is index 5. The checked access throws when a block is
    // shorter than a test assumes, instead of reading past it.
    return out.at(frame * channels + channel);
}

// A buffer of another rate is converted once, when it is played: the
// device hears the same tone at its own rate, for the buffer's duration.
TEST(DevioBackend, ABufferOfAnotherRatePlaysConvertedToTheOutputRate) {
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    media::PcmBuffer source{{}, 44100, 1};
    for (std::size_t f = 0; f < 4410; ++f)
        source.samples.push_back(static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * f / 44100.0)));
    ASSERT_TRUE(backend->play_pcm("v", source, 0, false, std::nullopt));
    // 4410 frames at 44100 Hz last 0.1 s, which is 4800 frames at 48000 Hz. The extra 480 are
    // there to show the silence that follows.
    const std::vector<float> out = rig.pump(4800 + 480);
    double worst = 0.0;
    // Away from the ends, where the conversion's filter runs past the buffer.
    for (std::size_t j = 400; j < 4400; ++j) {
        // The expected tone starts at phase zero, as the source does, so a delay added by the
        // conversion would fail this as surely as a wrong pitch.
        const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(j) / 48000.0);
        worst = std::max(worst, std::abs(at(out, j, 0) - expected));
        ASSERT_EQ(at(out, j, 0), at(out, j, 1)) << "a mono voice sounds on every channel, frame " << j;
    }
    EXPECT_LT(worst, 1e-4);
    // A tenth of a second at either rate: 4800 frames, then silence.
    for (std::size_t j = 4800; j < 5280; ++j) ASSERT_EQ(at(out, j, 0), 0.0f) << j;
    EXPECT_FALSE(backend->is_playing("v"));
}

// A map is indexed by source channel and holds the output each one goes to; an empty entry sends
// that channel nowhere. No map at all means channel n goes to output n.
struct MapCase {
    const char* what;
    std::uint16_t channels;
    std::optional<SourceChannelMap> map;
    std::vector<float> frame;     // one source frame
    std::vector<float> expected;  // the stereo output frame
};

TEST(DevioBackend, ChannelMapsSendSourceChannelsToOutputs) {
    // With the map {5, 1} on two outputs, channel 0 has nowhere to go and channel 1 lands on the
    // right, giving {0, -0.5}. Mono sounds on both outputs whatever its map says, even one that
    // would drop it.
    const MapCase cases[] = {
        {"stereo without a map", 2, std::nullopt, {0.25f, -0.5f}, {0.25f, -0.5f}},
        {"mono ignores its map", 1, SourceChannelMap{std::nullopt}, {0.3f}, {0.3f, 0.3f}},
        {"mono mapped elsewhere", 1, SourceChannelMap{std::uint16_t{1}}, {0.3f}, {0.3f, 0.3f}},
        {"[none, 0] sends only channel 1, to output 0",
         2,
         SourceChannelMap{std::nullopt, std::uint16_t{0}},
         {0.25f, -0.5f},
         {-0.5f, 0.0f}},
        {"a destination past the outputs is dropped",
         2,
         SourceChannelMap{std::uint16_t{5}, std::uint16_t{1}},
         {0.25f, -0.5f},
         {0.0f, -0.5f}},
        {"four channels on two outputs drop 2 and 3", 4, std::nullopt, {0.1f, 0.2f, 0.7f, -0.9f}, {0.1f, 0.2f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::VirtualAudioRig rig;
        auto backend = open_backend(rig);
        ASSERT_TRUE(backend);
        media::PcmBuffer buffer{{}, 48000, c.channels};
        // Long enough to play on past the volume's ramp below.
        for (int i = 0; i < 320; ++i) buffer.samples.insert(buffer.samples.end(), c.frame.begin(), c.frame.end());
        ASSERT_TRUE(backend->play_pcm("v", buffer, 0, false, c.map));
        const std::vector<float> out = rig.pump(16);
        ASSERT_EQ(out.size(), 32u);
        EXPECT_EQ(at(out, 7, 0), c.expected[0]);
        EXPECT_EQ(at(out, 7, 1), c.expected[1]);

        // Every source channel is measured, heard or not, at the volume
        // (once its 5 ms ramp is over).
        backend->set_volume("v", 0.5f);
        // 240 frames are 5 ms at 48000 Hz. With the 16 before and the 16 after, 272 of the 320
        // frames are used, so the voice is still there to be metered.
        rig.pump(240);
        // Takes up the louder peaks from before and during the ramp, so that the second update
        // measures only the 16 frames at the settled volume.
        backend->update_meters();
        rig.pump(16);
        backend->update_meters();
        const auto readings = backend->get_meter_readings();
        ASSERT_TRUE(readings.contains("v"));
        ASSERT_TRUE(readings.at("v").channels.has_value());
        // One meter per source channel, not per output: the four-channel case has four readings
        // although only two channels are heard.
        ASSERT_EQ(readings.at("v").channels->size(), c.frame.size());
        for (std::size_t i = 0; i < c.frame.size(); ++i)
            EXPECT_FLOAT_EQ((*readings.at("v").channels)[i].peak, std::abs(c.frame[i]) * 0.5f) << "channel " << i;
    }
}

TEST(DevioBackend, SetChannelMapReplacesTheMapOfAPlayingVoice) {
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    media::PcmBuffer buffer{std::vector<float>(256, 0.25f), 48000, 2};
    ASSERT_TRUE(backend->play_pcm("v", buffer, 0, true, std::nullopt));
    // A map of empty entries silences both channels, but the voice plays on.
    backend->set_channel_map("v", SourceChannelMap{std::nullopt, std::nullopt});
    std::vector<float> out = rig.pump(8);
    EXPECT_EQ(at(out, 3, 0), 0.0f);
    // Taking the map away is not the same as a map with empty entries: the channels go straight
    // through again.
    backend->set_channel_map("v", std::nullopt);
    out = rig.pump(8);
    EXPECT_EQ(at(out, 3, 0), 0.25f);
    // There is no voice to change and no result to check; the call only has to return.
    backend->set_channel_map("unknown", SourceChannelMap{});
}

TEST(DevioBackend, TheSumIsClippedOnceEveryVoiceIsIn) {
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    // 64 mono frames, well over the 8 pumped each time, so every voice is still sounding in the
    // frame that is checked.
    auto constant = [](float v) { return media::PcmBuffer{std::vector<float>(64, v), 48000, 1}; };
    ASSERT_TRUE(backend->play_pcm("a", constant(1.0f), 0, false, std::nullopt));
    ASSERT_TRUE(backend->play_pcm("b", constant(1.0f), 0, false, std::nullopt));
    std::vector<float> out = rig.pump(8);
    EXPECT_EQ(at(out, 0, 0), 1.0f);

    // As on every backend, nothing is clipped on the way: 0.8 + 0.8 - 0.5
    // is 1.1, clipped to 1.0, whatever the order of the voices.
    backend->stop_all();
    // Clipping after each voice would hold the first two at 1.0 and then give 0.5 with the third.
    ASSERT_TRUE(backend->play_pcm("a", constant(0.8f), 0, false, std::nullopt));
    ASSERT_TRUE(backend->play_pcm("b", constant(0.8f), 0, false, std::nullopt));
    ASSERT_TRUE(backend->play_pcm("c", constant(-0.5f), 0, false, std::nullopt));
    out = rig.pump(8);
    EXPECT_FLOAT_EQ(at(out, 0, 0), 1.0f);
    // Clears the earlier voices, which would otherwise still add to the sum.
    backend->stop_all();
    ASSERT_TRUE(backend->play_pcm("a", constant(0.8f), 0, false, std::nullopt));
    ASSERT_TRUE(backend->play_pcm("b", constant(0.8f), 0, false, std::nullopt));
    // 0.8 + 0.8 - 0.7 is 0.9, though the first two alone pass full scale. Clipped on the way, it
    // would be 0.3.
    ASSERT_TRUE(backend->play_pcm("c", constant(-0.7f), 0, false, std::nullopt));
    out = rig.pump(8);
    EXPECT_FLOAT_EQ(at(out, 0, 0), 0.9f) << "within full scale once summed: not clipped at all";
}

TEST(DevioBackend, AVoiceEndsInsideThePassAndLoopsWrapToTheStart) {
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);

    // An offset past the end: not playing at once, gone after the next pass.
    ASSERT_TRUE(backend->play_pcm("late", ramp(480, 48000, 1), 5000, false, std::nullopt));
    EXPECT_FALSE(backend->is_playing("late"));
    // The player exists until a pass removes it, so has_player and is_playing may differ for a
    // while.
    EXPECT_TRUE(backend->has_player("late"));
    rig.pump(16);
    EXPECT_FALSE(backend->has_player("late"));

    // A looping voice started 1 ms in wraps to frame 0, not to its offset.
    const media::PcmBuffer source = ramp(96, 48000, 1);
    ASSERT_TRUE(backend->play_pcm("loop", source, 1, true, std::nullopt));
    // 1 ms is 48 frames, so output frames 0 to 47 play source frames 48 to 95. Frame 48 is back at
    // source frame 0, and frame 99 plays source frame 51.
    const std::vector<float> out = rig.pump(100);
    EXPECT_EQ(at(out, 0, 0), source.samples[48]);
    EXPECT_EQ(at(out, 47, 0), source.samples[95]);
    EXPECT_EQ(at(out, 48, 0), source.samples[0]);
    EXPECT_EQ(at(out, 99, 0), source.samples[51]);
    EXPECT_TRUE(backend->is_playing("loop"));

    // A voice that plays out is removed by the pass that ends it.
    backend->stop_all();
    // Ten frames end inside a pass of 16, and the voice is gone when that pass returns.
    ASSERT_TRUE(backend->play_pcm("short", ramp(10, 48000, 1), 0, false, std::nullopt));
    rig.pump(16);
    EXPECT_FALSE(backend->has_player("short"));
    EXPECT_EQ(backend->resource_snapshot().active_voices, 0u);
}

// A loop far shorter than a render block wraps on every frame and never
// reads past its end, at the device's rate and converted from another
// (where the conversion leaves a few frames only, or less than one).
TEST(DevioBackend, ALoopShorterThanABlockReadsInsideItsBuffer) {
    struct Case {
        std::uint32_t rate;
        std::size_t frames;
    };
    // From 192000 to 48000 Hz four frames become one: 8 leave about two, 12 about three, and a
    // single frame only a quarter of one. The 48000 Hz cases need no conversion and test the
    // wrapping alone.
    for (const Case c : {Case{48000, 1}, Case{48000, 2}, Case{48000, 3}, Case{192000, 1}, Case{192000, 8},
                         Case{192000, 12}}) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames at " << c.rate);
        testing::VirtualAudioRig rig;
        auto backend = open_backend(rig);
        ASSERT_TRUE(backend);
        media::PcmBuffer tiny{{}, c.rate, 1};
        for (std::size_t f = 0; f < c.frames; ++f) tiny.samples.push_back(0.25f + 0.05f * static_cast<float>(f));
        // What the backend plays: the loop at the device's rate.
        const auto converted = media::resample_buffer(tiny, 48000);
        ASSERT_TRUE(converted.has_value()) << converted.error();
        const std::vector<float>& loop = converted->samples;
        // The expected index is taken modulo the loop's length, so an empty loop would divide by
        // zero.
        ASSERT_FALSE(loop.empty());
        ASSERT_TRUE(backend->play_pcm("tiny", tiny, 0, true, std::nullopt));
        const std::vector<float> out = rig.pump(512);
        for (std::size_t j = 0; j < 512; ++j) ASSERT_EQ(at(out, j, 0), loop[j % loop.size()]) << j;
        EXPECT_TRUE(backend->is_playing("tiny"));
    }
}

TEST(DevioBackend, PauseHoldsThePositionAndResumeGoesOn) {
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    const media::PcmBuffer source = ramp(1000, 48000, 1);
    ASSERT_TRUE(backend->play_pcm("v", source, 0, false, std::nullopt));
    rig.pump(10);
    backend->pause("v");
    EXPECT_FALSE(backend->is_playing("v"));
    // Ten frames on two channels make 20 samples of silence.
    EXPECT_EQ(rig.pump(10), std::vector<float>(20, 0.0f));
    backend->resume("v");
    // Sample 10, not 20: the ten frames rendered during the pause did not move the position.
    EXPECT_EQ(at(rig.pump(10), 0, 0), source.samples[10]);
}

TEST(DevioBackend, HasNoSeekAndNoPosition) {
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    ASSERT_TRUE(backend->play_pcm("v", ramp(480, 48000, 1), 0, false, std::nullopt));
    EXPECT_EQ(backend->seek("v", 5), std::unexpected<std::string>("seek not supported"));
    // The same answer as for a playing voice: the refusal does not depend on the key.
    EXPECT_EQ(backend->seek("none", 0), std::unexpected<std::string>("seek not supported"));
    EXPECT_EQ(backend->get_position("v"), std::nullopt);
}

struct VolumeCase {
    float set;
    float applied;
};

TEST(DevioBackend, VolumesAreHeldToUnitRangeAndNonNumbersAreSilence) {
    // Infinity becomes silence while 1.7 becomes full volume. A plain clamp would not do, as it
    // would turn infinity into 1.0 and let NaN through.
    const VolumeCase cases[] = {{0.5f, 0.5f},
                                {1.7f, 1.0f},
                                {-0.2f, 0.0f},
                                {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                                {std::numeric_limits<float>::infinity(), 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        testing::VirtualAudioRig rig;
        auto backend = open_backend(rig);
        ASSERT_TRUE(backend);
        ASSERT_TRUE(backend->play_pcm("v", {std::vector<float>(64, 0.5f), 48000, 1}, 0, false, std::nullopt));
        // Set before the voice's first pass, so there is no ramp and frame 0 already has the new
        // volume.
        backend->set_volume("v", c.set);
        EXPECT_EQ(at(rig.pump(8), 0, 0), 0.5f * c.applied);
        backend->update_meters();
        EXPECT_EQ(backend->get_meter_readings().at("v").gain_level, c.applied);
    }
}

TEST(DevioBackend, AVolumeSetBeforePlayIsKeptUntilStop) {
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    const media::PcmBuffer half{std::vector<float>(640, 0.5f), 48000, 1};
    // No voice has this key yet, so the backend has to remember the volume for the play that
    // follows.
    backend->set_volume("v", 0.5f);
    ASSERT_TRUE(backend->play_pcm("v", half, 0, false, std::nullopt));
    EXPECT_EQ(at(rig.pump(8), 0, 0), 0.25f);
    // Stopping forgets the volume along with the voice, so the next play under this key is at full
    // volume: 0.5 instead of 0.25.
    backend->stop("v");
    ASSERT_TRUE(backend->play_pcm("v", half, 0, false, std::nullopt));
    EXPECT_EQ(at(rig.pump(8), 0, 0), 0.5f);
}

TEST(DevioBackend, MetersFollowTheVolumeSettingAndTheHoldDecays) {
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    // Silence at volume 0.5 still meters 0.5.
    ASSERT_TRUE(backend->play_pcm("v", {std::vector<float>(4800, 0.0f), 48000, 1}, 0, true, std::nullopt));
    // No audio is pumped in this test, so the readings come from the volume setting and not from
    // samples.
    backend->set_volume("v", 0.5f);
    backend->update_meters();
    MeterReading reading = backend->get_meter_readings().at("v");
    EXPECT_EQ(reading.gain_level, 0.5f);
    EXPECT_EQ(reading.hold_level, 0.5f);
    EXPECT_FLOAT_EQ(reading.energy, 0.3f);
    EXPECT_FLOAT_EQ(backend->get_energy_readings().at("v"), 0.3f);

    backend->set_volume("v", 0.1f);
    backend->update_meters();
    // The hold level rises at once but falls by 2 percent per update: 0.5, 0.49, then 0.4802. The
    // decay counts calls to update_meters, not time played, so calling it more often shortens the
    // hold.
    EXPECT_FLOAT_EQ(backend->get_meter_readings().at("v").hold_level, 0.5f * 0.98f);
    backend->update_meters();
    EXPECT_FLOAT_EQ(backend->get_meter_readings().at("v").hold_level, 0.5f * 0.98f * 0.98f);

    // Readings leave with their voice.
    backend->stop("v");
    backend->update_meters();
    EXPECT_TRUE(backend->get_meter_readings().empty());
}

TEST(DevioBackend, AStreamVoicePlaysWhatArrivesAndEndsWithItsStream) {
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    auto [writer, reader] = streaming_pcm_channel({48000, 1, 4}).value();
    // The reading end moves into the backend, and the test keeps the writer to feed and close the
    // stream.
    ASSERT_TRUE(backend->play_streaming_pcm("s", std::move(reader), {}, std::nullopt));
    // Dry but not ended: silence, and the voice stays.
    EXPECT_EQ(rig.pump(4), std::vector<float>(8, 0.0f));
    EXPECT_TRUE(backend->is_playing("s"));
    ASSERT_TRUE(writer.push({{0.1f, 0.2f, 0.3f}, 48000, 1}));
    // Only closing lets the voice end; without it, running dry would give silence and keep the
    // voice, as above.
    writer.close();
    // Three samples in a pass of six frames: the rest is silence, and the voice is removed in the
    // same pass.
    const std::vector<float> out = rig.pump(6);
    EXPECT_EQ(at(out, 0, 0), 0.1f);
    EXPECT_EQ(at(out, 2, 1), 0.3f);
    EXPECT_EQ(at(out, 3, 0), 0.0f);
    EXPECT_FALSE(backend->has_player("s"));
    // Released off the audio thread, on the next operation.
    backend->stop("s");
    EXPECT_TRUE(writer.is_reader_dropped());
}

// The stream's thread only keeps the failure; the engine thread's next
// operation logs it, once, and the voices stay.
TEST(DevioBackend, AStreamFailureIsLoggedOnceFromTheEngineThread) {
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    ASSERT_TRUE(backend->play_pcm("v", {std::vector<float>(4800, 0.5f), 48000, 1}, 0, true, std::nullopt));
    diagnostics::ScopedCapture capture;
    // Picks records by the start of their message, so other logging during the test does not
    // change the count.
    const auto stream_errors = [&capture] {
        std::vector<diagnostics::CapturedRecord> found;
        for (auto& record : capture->records()) {
            if (record.message.starts_with("DEVIO stream error")) found.push_back(record);
        }
        return found;
    };
    // The return value is the number of streams that were told, here the backend's single one.
    ASSERT_EQ(rig.host()->fail_streams("Out", "the device went away"), 1u);
    (void)rig.host()->fail_streams("Out", "and again");
    EXPECT_TRUE(stream_errors().empty());
    backend->update_meters();
    // The second update must log nothing, since the first one has already taken the failure.
    backend->update_meters();
    const auto records = stream_errors();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::err);
    // Of two failures before the next operation, the first is the one reported.
    EXPECT_EQ(records[0].message, "DEVIO stream error: the device went away");
    EXPECT_TRUE(backend->has_player("v"));
}

// The left channel's samples of `key` that are not silence, pumped in small
// blocks until the voice ends or `enough` have come: the stream's decode
// thread fills the queue meanwhile, and a block it was late for is silence.
std::vector<float> sounded(testing::VirtualAudioRig& rig, DevioAudioBackend& backend, std::string_view key,
                           std::size_t enough) {
    std::vector<float> heard;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // only against a hang
    // Leaves when enough has been heard, when the voice is gone, or when time is up. The result
    // may therefore be shorter than asked, and callers compare the whole vector to notice it.
    while (heard.size() < enough && backend.has_player(key) && std::chrono::steady_clock::now() < give_up) {
        const std::vector<float> out = rig.pump(256);
        // Late blocks are told apart by exact zeros alone, so this works only for sources that
        // contain no zero sample.
        for (std::size_t frame = 0; frame < 256; ++frame)
            if (at(out, frame, 0) != 0.0f) heard.push_back(at(out, frame, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One pass can add up to 256 samples, so the last one may run past the limit.
    if (heard.size() > enough) heard.resize(enough);
    return heard;
}

TEST(DevioBackend, FilesAreStreamedAsTheyPlayAndPreloadsKeepOnlyTheirPaths) {
    testing::MediaFixtures media("devio-files");
    const std::string path = media.wav_float("clip.wav", 48000, 1, std::vector<float>(4800, 0.25f)).string();

    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    ASSERT_TRUE(backend->preload(path));
    EXPECT_TRUE(backend->has_preload(path));
    // Started 50 ms in, it sounds the other 50 ms and ends.
    ASSERT_TRUE(backend->play("a", path, 50, false));
    EXPECT_EQ(backend->resource_snapshot(), (AudioResourceSnapshot{1, 0, 0, 1}));
    // 50 ms is 2400 of the 4800 frames. The limit of 100,000 is far out of reach, so the loop
    // stops because the voice ends.
    EXPECT_EQ(sounded(rig, *backend, "a", 100'000), std::vector<float>(2400, 0.25f));
    EXPECT_FALSE(backend->has_player("a"));

    // Nothing is kept of a file but its path: a changed file plays as it
    // now is, and a looping one starts again.
    media.wav_float("clip.wav", 48000, 1, std::vector<float>(4800, -0.5f));
    ASSERT_TRUE(backend->play("a", path, 0, true));
    // Two full rounds and ten samples more, which can only be heard if the file starts over each
    // time.
    EXPECT_EQ(sounded(rig, *backend, "a", 4800 * 2 + 10), std::vector<float>(4800 * 2 + 10, -0.5f));
    EXPECT_TRUE(backend->has_player("a"));

    diagnostics::ScopedCapture capture;
    backend->clear_preload(path);
    EXPECT_TRUE(capture->contains(Level::info, "DevioAudioBackend::clear_preload path=" + path));
    EXPECT_FALSE(backend->has_preload(path));
    auto file = open_audio_file(path);
    ASSERT_TRUE(file.has_value());
    backend->insert_preload(path, std::move(*file));
    EXPECT_TRUE(backend->has_preload(path));
    backend->clear_all_preloads();
    // The count shows that the clear found exactly the one preload inserted above.
    EXPECT_TRUE(capture->contains(Level::info, "DevioAudioBackend::clear_all_preloads count=1"));
    EXPECT_FALSE(backend->has_preload(path));
}

struct OpenCase {
    const char* what;
    std::string devices;
    // Text added after the device array in the host's description, which is why a value begins
    // with its own comma.
    std::string extra;
    std::optional<std::string> name;
    std::string error;  // empty: opens
    std::string warning;
};

TEST(DevioBackend, OpeningReportsWhatIsWrongWithTheDevice) {
    // A device with the wrong sample format is refused with an error, not converted for. An
    // unknown name is only a warning, but a listing that fails is an error even though a default
    // device exists.
    const OpenCase cases[] = {
        {"an unknown name falls back to the default", R"([{"name":"Out","default":true}])", "", "Nope", "",
         "Device 'Nope' not found, using default"},
        {"a named device is used", R"([{"name":"A","default":true},{"name":"B","output_channels":4}])", "", "B", "",
         ""},
        {"only 16-bit samples", R"([{"name":"Out","default":true,"sample_format":"I16"}])", "", std::nullopt,
         "DevioAudioBackend spike only supports F32 output format, got I16", ""},
        {"no default device", R"([{"name":"Out"}])", "", std::nullopt, "No default output device available", ""},
        {"no devices at all", "[]", "", std::nullopt, "No default output device available", ""},
        {"listing fails", R"([{"name":"Out","default":true}])", R"(,"fail":["enumerate"])", "Out",
         "Failed to enumerate devices: Virtual audio host: device enumeration failed", ""},
        {"the stream cannot be built", R"([{"name":"Out","default":true,"fail":["build_stream"]}])", "", std::nullopt,
         "Failed to build output stream: Virtual device 'Out': cannot build stream", ""},
        {"the stream cannot start", R"([{"name":"Out","default":true,"fail":["start_stream"]}])", "", std::nullopt,
         "Failed to start stream: Virtual device 'Out': cannot start stream", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::VirtualAudioRig rig(c.devices, c.extra);
        diagnostics::ScopedCapture capture;
        // Called directly, because open_backend would count the errors expected here as test
        // failures.
        auto backend = DevioAudioBackend::new_with_device(rig.host(), c.name);
        if (c.error.empty()) {
            ASSERT_TRUE(backend.has_value()) << backend.error();
            EXPECT_EQ((*backend)->backend_name(), "devio");
        } else {
            ASSERT_FALSE(backend.has_value());
            EXPECT_EQ(backend.error(), c.error);
        }
        if (!c.warning.empty()) {
            EXPECT_TRUE(capture->contains(Level::warn, c.warning));
        }
    }
}

TEST(DevioBackend, PicksFloatAt48kHzWithTheMostChannels) {
    // 44100 is listed first, so taking the device's first rate would fail: the backend has to look
    // for 48000.
    testing::VirtualAudioRig rig(R"([{"name":"Out","default":true,"output_channels":6,"sample_rates":[44100,48000]}])");
    diagnostics::ScopedCapture capture;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->output_sample_rate(), 48000u);
    EXPECT_EQ(backend->output_channels(), 6u);
    EXPECT_TRUE(capture->contains(Level::info, "[devio] selected config 6 channels @ 48000 Hz"));
}

TEST(DevioBackend, BadPathsAndHostileFilesFailWithTheirReason) {
    testing::MediaFixtures media("devio-hostile");
    testing::VirtualAudioRig rig;
    auto backend = open_backend(rig);
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->preload(""), std::unexpected<std::string>("Audio file path is empty"));
    EXPECT_EQ(backend->play("k", "", 0, false), std::unexpected<std::string>("Audio file path is empty"));
    // A folder exists but is not a file, and is refused with the same message as a missing path.
    const std::string folder = media.dir().string();
    EXPECT_EQ(backend->preload(folder),
              std::unexpected<std::string>("Audio file does not exist or is not a file: " + folder));
    EXPECT_EQ(backend->play("k", folder + "/missing.wav", 0, false),
              std::unexpected<std::string>("Audio file does not exist or is not a file: " + folder + "/missing.wav"));

    const std::string random = media.random_wav().string();
    const std::string header_only =
        media.bytes("header.wav", testing::read_file(media.tone_wav()).substr(0, 30)).string();
    for (const std::string& bad : {random, header_only}) {
        SCOPED_TRACE(bad);
        // Preloading and playing must both find the damage, so a bad file is refused before a
        // voice is made for it.
        for (const auto& result : {backend->preload(bad), backend->play("k", bad, 0, false)}) {
            ASSERT_FALSE(result.has_value());
            EXPECT_TRUE(result.error().starts_with("Failed to decode '" + bad + "': ")) << result.error();
        }
        EXPECT_FALSE(backend->has_preload(bad));
    }
    EXPECT_FALSE(backend->has_player("k"));

    // Cut anywhere, a file either plays what is left or fails with the
    // decoder's reason; it never reads outside what it was given.
    const std::string whole = testing::read_file(media.tone_flac());
    // The step grows with the position: 0, 1, 2, 3, 4, 6, 9, 13, 19 and so on. Cuts are dense in
    // the headers, where the parsing is, and the number of files stays small.
    for (std::size_t cut = 0; cut < whole.size(); cut += std::max<std::size_t>(1, cut / 2)) {
        const std::string path = media.bytes("cut.flac", std::string_view(whole).substr(0, cut)).string();
        auto played = backend->play("cut", path, 0, false);
        if (!played) {
            EXPECT_TRUE(played.error().starts_with("Failed to decode '" + path + "': ")) << played.error();
        } else {
            // The samples are not checked; the pass only has to get through what the cut file
            // yields.
            rig.pump(4096);
        }
    }

    // A header that claims far more than the file holds plays what is there.
    std::string claiming = testing::read_file(media.wav_float("small.wav", 48000, 1, std::vector<float>(64, 0.5f)));
    const auto data = claiming.find("data");
    ASSERT_NE(data, std::string::npos);
    // The four bytes after the "data" tag are the chunk's size, lowest byte first. They now claim
    // 0x7FFFFFF0 bytes where 64 float samples take 256.
    claiming.replace(data + 4, 4, "\xF0\xFF\xFF\x7F");
    const std::string liar = media.bytes("liar.wav", claiming).string();
    // A voice from the cut files may still be playing and would mix into the output checked below.
    backend->stop_all();
    auto told = backend->play("liar", liar, 0, false);
    // Refusing the file and playing its real content are both accepted. If it plays, frame 63 is
    // the last real one and frame 64 must be silent.
    if (!told) {
        EXPECT_TRUE(told.error().starts_with("Failed to decode '" + liar + "': ")) << told.error();
    } else {
        const std::vector<float> out = rig.pump(256);
        EXPECT_EQ(at(out, 63, 0), 0.5f);
        EXPECT_EQ(at(out, 64, 0), 0.0f);
    }
}

}  // namespace
}  // namespace tiberlin::audio
