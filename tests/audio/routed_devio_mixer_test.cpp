// The routed mixer's render step on voice tables built by hand, so every
// output sample can be checked; the device and backend around it are
// tested in routed_devio_backend_test.cpp.

#include "audio/routed_devio_mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "audio/route_runtime.hpp"
#include "audio/routed_devio_backend.hpp"
#include "media/types.hpp"
#include "support/alloc_counter.hpp"

namespace tiberlin::audio {
namespace {

constexpr std::uint32_t kMixerTestRate = 48000;

ResolvedAudioRoute mixer_route(float delay_ms = 0) {
    ResolvedAudioRoute route = default_route_for_mixer(2);
    route.delay_ms = delay_ms;
    return route;
}

Voice mixer_buffer_voice(std::vector<float> samples, std::uint32_t rate, std::uint16_t channels, bool looping = false,
                         const ResolvedAudioRoute& route = mixer_route(), VoiceSettings settings = {}) {
    auto buffer = std::make_shared<const media::PcmBuffer>(media::PcmBuffer{std::move(samples), rate, channels});
    return make_voice(std::move(buffer), rate, channels, std::move(settings), route, kMixerTestRate, 1.0f, looping);
}

// Renders `frames` stereo frames in blocks of `block`, answering them all.
std::vector<float> render_frames(VoiceTable& voices, std::size_t frames, std::size_t block = 480) {
    std::vector<float> out;
    std::vector<float> buffer;
    for (std::size_t done = 0; done < frames; done += block) {
        buffer.assign(2 * std::min(block, frames - done), 9.0f);
        render_voices(voices, buffer, 2, kMixerTestRate);
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    return out;
}

// A buffer plays each frame once and finishes right after its last frame,
// or a whole delay later, after silence of that length.
TEST(RoutedMixerRender, DelayAndTheEndOfABuffer) {
    for (const float delay_ms : {0.0f, 10.0f}) {
        SCOPED_TRACE(delay_ms);
        const std::size_t delay = delay_ms == 0 ? 0 : 480;
        std::vector<float> source(2 * 24000);
        for (std::size_t i = 0; i < 24000; ++i) {
            source[2 * i] = static_cast<float>(i + 1) / 32768.0f;
            source[2 * i + 1] = -source[2 * i];
        }
        VoiceTable voices;
        voices.emplace("v", mixer_buffer_voice(source, kMixerTestRate, 2, false, mixer_route(delay_ms)));
        const auto out = render_frames(voices, 24000 + delay - 480);
        Voice& v = voices.at("v");
        EXPECT_FALSE(v.finished);

        for (std::size_t f = 0; f < delay; ++f) ASSERT_EQ(out[2 * f], 0.0f) << f;
        for (std::size_t f = 0; f + delay < out.size() / 2; ++f) {
            ASSERT_EQ(out[2 * (f + delay)], source[2 * f]) << f;
            ASSERT_EQ(out[2 * (f + delay) + 1], source[2 * f + 1]) << f;
        }
        const auto last = render_frames(voices, 480);
        EXPECT_TRUE(v.finished);
        EXPECT_FALSE(v.playing);
        EXPECT_EQ(last[2 * 479], source[2 * 23999]);
        EXPECT_EQ(render_frames(voices, 480), std::vector<float>(960, 0.0f));
    }
}

// A one-frame looping buffer reads its only frame every time, never past
// the buffer.
TEST(RoutedMixerRender, AOneFrameLoopingBufferStaysInside) {
    VoiceTable voices;
    voices.emplace("v", mixer_buffer_voice({0.25f, -0.5f}, kMixerTestRate, 2, true));
    const auto out = render_frames(voices, 2048, 512);
    for (std::size_t f = 0; f < 2048; ++f) {
        ASSERT_EQ(out[2 * f], 0.25f);
        ASSERT_EQ(out[2 * f + 1], -0.5f);
    }
    const Voice& v = voices.at("v");
    // Wrapped before each read, so never more than one frame past the end.
    EXPECT_GE(v.position, 0.0);
    EXPECT_LE(v.position, 1.0);
    EXPECT_TRUE(v.playing);
    EXPECT_FALSE(v.finished);
}

TEST(RoutedMixerRender, VoicesAreSummedBeforeTheClip) {
    VoiceTable voices;
    voices.emplace("a", mixer_buffer_voice({1.0f, 0.9f}, 48000, 2, true));
    voices.emplace("b", mixer_buffer_voice({1.0f, 0.9f}, 48000, 2, true));
    voices.emplace("c", mixer_buffer_voice({-1.0f, 0.0f}, 48000, 2, true));
    const auto out = render_frames(voices, 4);
    EXPECT_EQ(out[0], 1.0f);  // 1 + 1 - 1
    EXPECT_EQ(out[1], 1.0f);  // 1.8 clipped
}

// Source channel 0 goes nowhere, channel 1 to logical 0; the silenced
// channel still meters.
TEST(RoutedMixerRender, AnEmptyMapEntrySilencesItsChannelButItsPeakMoves) {
    VoiceTable voices;
    VoiceSettings settings;
    settings.channel_map = SourceChannelMap{std::nullopt, 0};
    voices.emplace("v", mixer_buffer_voice({0.5f, 0.25f}, 48000, 2, true, mixer_route(), settings));
    const auto out = render_frames(voices, 4);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(voices.at("v").peaks[0], 0.5f);
    EXPECT_EQ(voices.at("v").peaks[1], 0.25f);
}

// Gain 0.5 on the source, a send of 0.75 to the partner channel beside it.
TEST(RoutedMixerRender, MonoPanSendsToThePartnerBesideTheNormalDestination) {
    VoiceTable voices;
    VoiceSettings settings;
    settings.gains = {0.5f};
    settings.pans = {MonoPanEntry{1, 0.75f}};
    voices.emplace("v", mixer_buffer_voice({0.8f}, 48000, 1, true, mixer_route(), settings));
    const auto out = render_frames(voices, 2);
    EXPECT_FLOAT_EQ(out[0], 0.4f);
    EXPECT_FLOAT_EQ(out[1], 0.6f);
    EXPECT_FLOAT_EQ(voices.at("v").peaks[0], 0.6f);
}

// A ramp moves the gain in equal steps to its target over its length.
TEST(RoutedMixerRender, GainRampIsLinearOverItsFrames) {
    VoiceTable voices;
    Voice v = mixer_buffer_voice({1.0f}, 48000, 1, true);
    v.current_gains = {1.0f};
    v.target_gains = {0.0f};
    v.ramp_frames_remaining = 240;
    voices.emplace("v", std::move(v));
    const auto out = render_frames(voices, 480);
    for (std::size_t f = 0; f < 240; ++f)
        ASSERT_NEAR(out[2 * f], 1.0f - static_cast<float>(f + 1) / 240.0f, 1e-5f) << f;
    for (std::size_t f = 240; f < 480; ++f) ASSERT_EQ(out[2 * f], 0.0f) << f;
    EXPECT_EQ(voices.at("v").ramp_frames_remaining, 0u);
}

// The same target again while its ramp runs (each tick repeats a level
// that has stopped moving) keeps that ramp, so the gain arrives when it
// was due; a new target starts a new ramp from where the gain is.
TEST(RoutedMixerRender, TheSameGainTargetAgainKeepsTheRunningRamp) {
    VoiceTable voices;
    voices.emplace("v", mixer_buffer_voice({1.0f}, 48000, 1, true));
    Voice& v = voices.at("v");
    v.ramp_gain(0.0f, 480);
    render_frames(voices, 240);
    v.ramp_gain(0.0f, 480);
    auto out = render_frames(voices, 480);
    EXPECT_NEAR(out[0], 0.5f - 1.0f / 480.0f, 1e-5f);
    EXPECT_EQ(out[2 * 239], 0.0f);
    EXPECT_EQ(out[2 * 479], 0.0f);

    v.ramp_gain(1.0f, 480);
    render_frames(voices, 240);
    v.ramp_gain(0.0f, 240);
    out = render_frames(voices, 480);
    EXPECT_NEAR(out[2 * 119], 0.25f, 1e-5f);
    EXPECT_EQ(out[2 * 239], 0.0f);
}

TEST(RoutedMixerRender, VoicesThatAreNotMixed) {
    struct Case {
        const char* name;
        std::uint16_t width;
        std::uint64_t start_ms;
        std::size_t out_samples;
        bool finished_after;
        double position_after;
    };
    // A route of no channels is never touched; a start beyond the end plays
    // nothing and finishes at once; a block shorter than a device frame
    // advances nothing.
    const Case cases[] = {
        {"no logical channels", 0, 0, 960, false, 0.0},
        {"start beyond the end", 2, 5000, 960, true, 48000.0},
        {"block shorter than a frame", 2, 0, 1, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResolvedAudioRoute route = mixer_route();
        route.logical_channel_count = c.width;
        VoiceTable voices;
        Voice v = mixer_buffer_voice(std::vector<float>(96000, 0.5f), 48000, 2, false, route);
        v.position = std::min(static_cast<double>(c.start_ms) * 48.0, 48000.0);
        voices.emplace("v", std::move(v));
        std::vector<float> out(c.out_samples, 3.0f);
        render_voices(voices, out, 2, kMixerTestRate);
        EXPECT_EQ(out, std::vector<float>(c.out_samples, 0.0f));
        EXPECT_EQ(voices.at("v").finished, c.finished_after);
        EXPECT_EQ(voices.at("v").position, c.position_after);
    }
}

// A stream that delivers nothing is silent and stays playing; once its
// producer has closed it, the voice finishes when its delay has drained.
TEST(RoutedMixerRender, AStreamFinishesAfterItsEndAndTheDelayTail) {
    auto [writer, reader] = streaming_pcm_channel({48000, 1, 4}).value();
    VoiceTable voices;
    voices.emplace("s", make_voice(std::move(reader), 48000, 1, {}, mixer_route(10.0f), kMixerTestRate, 1.0f, false));
    Voice& v = voices.at("s");
    EXPECT_EQ(render_frames(voices, 960), std::vector<float>(1920, 0.0f));
    EXPECT_TRUE(v.playing);

    ASSERT_TRUE(writer.push({std::vector<float>(100, 0.5f), 48000, 1}).has_value());
    writer.close();
    const auto out = render_frames(voices, 480);
    EXPECT_EQ(out[2 * 479], 0.0f);  // still inside the delay
    EXPECT_FALSE(v.finished);
    const auto tail = render_frames(voices, 480);
    EXPECT_EQ(tail[0], 0.5f);
    EXPECT_EQ(tail[2 * 99], 0.5f);
    EXPECT_EQ(tail[2 * 100], 0.0f);
    EXPECT_TRUE(v.finished);
    EXPECT_FALSE(v.playing);
    EXPECT_EQ(v.frames_read, 100u);
}

// Once each voice's work block has grown, a callback allocates nothing:
// buffer and stream voices, with ramps, delay, pans and a channel map.
TEST(RoutedMixerRender, ACallbackAllocatesNothingOnceGrown) {
    auto [writer, reader] = streaming_pcm_channel({kMixerTestRate, 2, 64}).value();
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(writer.push({std::vector<float>(2048, 0.1f), kMixerTestRate, 2}).has_value());
    VoiceTable voices;
    VoiceSettings settings;
    settings.gains = {0.5f, 2.0f};
    settings.pans = {MonoPanEntry{1, 0.3f}, std::nullopt};
    settings.channel_map = SourceChannelMap{1, std::nullopt};
    Voice buffered =
        mixer_buffer_voice(std::vector<float>(2 * 1000, 0.2f), kMixerTestRate, 2, true, mixer_route(7.5f), settings);
    buffered.ramp_frames_remaining = 240;
    voices.emplace("b", std::move(buffered));
    voices.emplace("s",
                   make_voice(std::move(reader), kMixerTestRate, 2, {}, mixer_route(3.0f), kMixerTestRate, 0.7f, false));

    std::vector<float> out(2 * 512);
    render_voices(voices, out, 2, kMixerTestRate);
    testing::ThreadAllocations allocations;
    for (int i = 0; i < 20; ++i) render_voices(voices, out, 2, kMixerTestRate);
    EXPECT_EQ(allocations.count(), 0u);
}

}  // namespace
}  // namespace tiberlin::audio
