// The real-time core of a device: what the render thread does while the
// engine thread changes voices under it. The callback rule is checked by
// counting, on the render thread alone, the heap allocations and frees, the
// locks and the system calls it makes while the engine thread keeps adding,
// ramping, re-routing and removing voices.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/diag_tap.hpp"
#include "audio/route_runtime.hpp"
#include "audio/routed_devio_backend.hpp"
#include "audio/routed_devio_mixer.hpp"
#include "media/types.hpp"
#include "support/alloc_counter.hpp"
#include "support/call_counter.hpp"
#include "support/lock_counter.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::audio {
namespace {

constexpr std::uint32_t kCoreRate = 48000;
constexpr std::uint16_t kCoreChannels = 8;
// A low-latency callback's block: what is checked happens per callback, so
// many small blocks test it as well as large ones, in a quarter of the time.
constexpr std::size_t kCoreBlockFrames = 32;

std::unique_ptr<Voice> core_buffer_voice(std::size_t i) {
    ResolvedAudioRoute route = default_route_for_mixer(kCoreChannels);
    route.logical_channel_count = 2;
    route.physical_channel_map = {static_cast<std::uint16_t>(i % 8), static_cast<std::uint16_t>((i + 3) % 8)};
    route.delay_ms = static_cast<float>(i % 5) * 2.5f;
    VoiceSettings settings;
    settings.gains = {0.8f, 0.6f};
    settings.pans = {MonoPanEntry{1, 0.25f}, std::nullopt};
    std::vector<float> samples(2 * 4800);
    for (std::size_t f = 0; f < 4800; ++f) {
        samples[2 * f] = 0.1f * std::sin(static_cast<float>(f) * 0.05f);
        samples[2 * f + 1] = -samples[2 * f];
    }
    // Half the voices play at 44.1 kHz, so they are stepped to the device rate.
    const std::uint32_t rate = i % 2 == 0 ? 48000 : 44100;
    auto buffer = std::make_shared<const media::PcmBuffer>(media::PcmBuffer{std::move(samples), rate, 2});
    return std::make_unique<Voice>(
        make_voice(std::move(buffer), rate, 2, std::move(settings), route, kCoreRate, 0.5f, true));
}

TEST(MixerCore, SixtyFourVoicesRenderWithoutAllocatingOrLocking) {
    testing::ScratchDir dir;
    diag_tap::Tap tap((dir.path() / "tap").string());
    auto recorder = tap.recorder("device", kCoreChannels, kCoreRate);
    ASSERT_NE(recorder, nullptr);

    MixerCore core(kCoreChannels, kCoreRate, 256);
    std::vector<std::unique_ptr<Voice>> owned;
    for (std::size_t i = 0; i < 56; ++i) owned.push_back(core_buffer_voice(i));
    // Eight stream voices fed by a decoder-like thread.
    std::vector<StreamingPcmWriter> writers;
    for (std::size_t i = 0; i < 8; ++i) {
        auto [writer, reader] = streaming_pcm_channel({44100, 2, 8}).value();
        writers.push_back(std::move(writer));
        ResolvedAudioRoute route = default_route_for_mixer(kCoreChannels);
        route.logical_channel_count = 2;
        route.physical_channel_map = {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(7 - i)};
        route.delay_ms = 5.0f;
        owned.push_back(
            std::make_unique<Voice>(make_voice(std::move(reader), 44100, 2, {}, route, kCoreRate, 0.7f, false)));
    }
    for (auto& voice : owned) ASSERT_TRUE(core.try_send({.kind = MixerCommand::Kind::add, .voice = voice.get()}));

    std::atomic<bool> stop{false};
    std::thread producer([&] {
        while (!stop.load()) {
            for (auto& writer : writers)
                if (!writer.push({std::vector<float>(2 * 512, 0.05f), 44100, 2})) return;
        }
    });

    constexpr int kBlocks = 10000;
    std::atomic<int> rendered{0};
    std::size_t allocations = 0;
    std::size_t locks = 0;
    testing::CallCounts calls;
    double energy = 0;
    std::thread render([&] {
        std::vector<float> out(kCoreChannels * kCoreBlockFrames);
        testing::ThreadAllocations allocated;
        testing::ThreadLocks locked;
        testing::ThreadCalls called;
        for (int b = 0; b < kBlocks; ++b) {
            core.render(out);
            recorder->record(out);
            energy += std::fabs(out[0]);
            rendered.store(b + 1);
        }
        allocations = allocated.count();
        locks = locked.count();
        calls = {called.allocations(), called.frees(), called.system_calls()};
    });

    // The engine thread meanwhile: gain ramps, new mixes and maps, and one
    // voice replaced over and over; what comes back is freed here.
    std::size_t changes = 0;
    std::size_t replaced = 0;
    std::unique_ptr<Voice> fresh;  // taking the removed voice's place once the queue has room
    while (rendered.load() < kBlocks) {
        Voice* voice = owned[changes % owned.size()].get();
        bool sent = false;
        switch (changes % 4) {
            case 0:
                sent = core.try_send({.kind = MixerCommand::Kind::gain,
                                      .voice = voice,
                                      .gain = static_cast<float>(changes % 10) / 10.0f,
                                      .frames = 4800});
                break;
            case 1: {
                auto* mix = new VoiceMixChange{{0.5f, 1.0f}, {MonoPanEntry{0, 0.5f}, std::nullopt}, {1, 1}, {0, 0}, 240};
                sent = core.try_send({.kind = MixerCommand::Kind::mix, .voice = voice, .mix = mix});
                if (!sent) delete mix;
                break;
            }
            case 2: {
                auto* map = new SourceChannelMap{1, 0};
                sent = core.try_send({.kind = MixerCommand::Kind::channel_map, .voice = voice, .map = map});
                if (!sent) delete map;
                break;
            }
            case 3: {
                // The last buffer voice is taken out and a fresh one put in
                // its place. A voice sent away is the core's until it comes
                // back as garbage; only this case touches owned[55].
                if (!fresh && core.try_send({.kind = MixerCommand::Kind::remove, .voice = owned[55].get()})) {
                    owned[55].release();
                    fresh = core_buffer_voice(55);
                }
                if (fresh && core.try_send({.kind = MixerCommand::Kind::add, .voice = fresh.get()})) {
                    owned[55] = std::move(fresh);
                    ++replaced;
                    sent = true;
                }
                break;
            }
        }
        if (sent) ++changes;
        while (auto garbage = core.take_garbage()) {
            delete garbage->voice;
            delete garbage->mix;
            delete garbage->map;
            delete garbage->source;
        }
        std::this_thread::yield();
    }
    render.join();
    stop.store(true);
    for (auto& writer : writers) writer.cancel();
    producer.join();
    while (auto garbage = core.take_garbage()) {
        delete garbage->voice;
        delete garbage->mix;
        delete garbage->map;
        delete garbage->source;
    }
    while (auto command = core.take_unapplied()) {
        // A voice whose removal never happened was let go of by owned[55]; a
        // voice whose addition never happened is still owned (or removed later).
        if (command->kind == MixerCommand::Kind::remove) delete command->voice;
        delete command->mix;
        delete command->map;
        delete command->source;
    }
    recorder->finish();

    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_EQ(calls.allocations, 0u) << "malloc and friends";
    EXPECT_EQ(calls.frees, 0u);
    EXPECT_EQ(calls.system_calls, 0u);
    EXPECT_GT(changes, 100u);
    EXPECT_GT(replaced, 10u);
    EXPECT_GT(energy, 0.0);
    // Faster than real time the recording may drop blocks, never tear one.
    const auto bytes = std::filesystem::file_size(dir.path() / "tap.device.wav");
    EXPECT_GT(bytes, 44u);
    EXPECT_EQ((bytes - 44) % (kCoreBlockFrames * kCoreChannels * 4), 0u);
}

}  // namespace
}  // namespace tiberlin::audio
