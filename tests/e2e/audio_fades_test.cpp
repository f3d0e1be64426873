// Gains through the real binary, heard on the recording of the device: a
// fade-in, a bus volume change and a stop fade move the level smoothly,
// sample by sample, instead of in one jump per tick.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "e2e/tap_events.hpp"
#include "json/json.hpp"
#include "platform/devio/float_wav.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kFadeRate = 48000;
constexpr std::size_t kWindow = 240;  // 5 ms: five whole periods of the tone
constexpr float kToneLevel = 0.5f;

// RMS of each 5 ms window of one channel of the recording.
std::vector<double> window_levels(const std::vector<float>& interleaved, std::uint16_t channels) {
    std::vector<double> levels;
    const std::size_t frames = interleaved.size() / channels;
    for (std::size_t start = 0; start + kWindow <= frames; start += kWindow) {
        double sum = 0;
        for (std::size_t f = start; f < start + kWindow; ++f) {
            const double s = interleaved[f * channels];
            sum += s * s;
        }
        levels.push_back(std::sqrt(sum / kWindow));
    }
    return levels;
}

TEST(AudioFades, FadeInBusVolumeAndStopFadeHaveNoAudibleSteps) {
    tiberlin::testing::MediaFixtures media("e2e-fades");
    // A 1 kHz tone, long enough to outlast the test.
    std::vector<float> tone(2 * kFadeRate * 12);
    for (std::size_t f = 0; f < tone.size() / 2; ++f) {
        const auto s = static_cast<float>(kToneLevel * std::sin(2.0 * std::numbers::pi * 1000.0 * f / kFadeRate));
        tone[2 * f] = s;
        tone[2 * f + 1] = s;
    }
    const fs::path wav = media.wav_float("tone.wav", kFadeRate, 2, tone);

    EngineProcess::Options options;
    options.virtual_audio =
        R"({"devices":[{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],"default":true,)"
        R"("record":"out.wav"}]})";
    options.env["LUMATREL_DIAG_AUDIO_TAP"] = (media.dir() / "tap").string();
    std::optional<platform::devio::FloatWav> recorded;
    {
        EngineProcess engine(options);
        const json::Value created = result_of(engine.request(
            1, "cue.create",
            R"({"cue_type":"audio","name":"Tone","file_path":)" + json::dump(json::Value(wav.string())) + "}"));
        const std::string id = *created.find("id")->as_string();
        ASSERT_EQ(engine.request(2, "cue.update", R"({"id":")" + id + R"(","fade_in_ms":2000})"), reply(2, "null"));
        ASSERT_EQ(engine.request(3, "engine.set_stop_fade_ms", R"({"fade_ms":1000})"), reply(3, "null"));
        ASSERT_EQ(engine.request(4, "engine.go"), reply(4, "null"));
        // The tone is heard for as long as these take; the recording is
        // read for its shape, not for when each change came.
        std::this_thread::sleep_for(2600ms);
        ASSERT_EQ(engine.request(5, "audio.set_bus_volume", R"({"bus_id":"master","volume":0.7})"),
                  reply(5, "null"));
        std::this_thread::sleep_for(800ms);
        ASSERT_EQ(engine.request(6, "engine.stop", R"({"cue_id":")" + id + R"("})"), reply(6, "null"));
        bool stopped = false;
        for (int i = 0; i < 400 && !stopped; ++i) {
            stopped = !tap_events(media.dir() / "tap.events.jsonl", "voice_stop").empty();
            if (!stopped) std::this_thread::sleep_for(25ms);
        }
        EXPECT_TRUE(stopped) << engine.stderr_text();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
        // What the device itself was given, every stream on it appending.
        auto wav = platform::devio::read_float_wav(engine.root() / "out.wav");
        ASSERT_TRUE(wav.has_value()) << wav.error();
        recorded = std::move(*wav);
    }

    // The default device and the master bus's binding to it are one stream:
    // the tap records one device.
    const std::vector<json::Value> starts = tap_events(media.dir() / "tap.events.jsonl", "voice_start");
    ASSERT_EQ(starts.size(), 1u);
    std::vector<std::string> device_recordings;
    for (const auto& entry : fs::directory_iterator(media.dir())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tap.") && name.ends_with(".wav")) device_recordings.push_back(name);
    }
    EXPECT_EQ(device_recordings.size(), 1u);
    const std::vector<double> levels = window_levels(recorded->samples, recorded->channels);
    const double full = kToneLevel / std::numbers::sqrt2;

    // Where the fade-in starts, reaches the full level, and the stop fade ends.
    std::size_t first = 0;
    while (first < levels.size() && levels[first] < 0.01 * full) ++first;
    ASSERT_LT(first, levels.size());
    std::size_t reached = first;
    while (reached < levels.size() && levels[reached] < 0.98 * full) ++reached;
    ASSERT_LT(reached, levels.size());
    // 2 s of fade-in is 400 windows.
    EXPECT_NEAR(static_cast<double>(reached - first), 392.0, 30.0);

    // Above -12 dB of the tone, no two neighbouring windows differ by more
    // than 0.5 dB: the fade-in, the bus change to 0.7 and the stop fade.
    double steepest = 0;
    std::size_t at = 0;
    std::size_t compared = 0;
    for (std::size_t w = first + 1; w < levels.size(); ++w) {
        if (levels[w] < 0.25 * full || levels[w - 1] < 0.25 * full) continue;
        const double step = std::fabs(20.0 * std::log10(levels[w] / levels[w - 1]));
        ++compared;
        if (step > steepest) {
            steepest = step;
            at = w;
        }
    }
    EXPECT_LT(steepest, 0.5) << "at window " << at << " of " << levels.size();
    EXPECT_GT(compared, 600u);

    // The bus change is heard: a stretch at 0.7 of the tone before the stop fade.
    std::size_t at_bus_level = 0;
    for (double level : levels)
        if (std::fabs(level / full - 0.7) < 0.02) ++at_bus_level;
    EXPECT_GT(at_bus_level, 60u);
    // And the stop fade ends in silence.
    EXPECT_LT(levels.back(), 0.001);
}

}  // namespace
}  // namespace tiberlin::e2e
