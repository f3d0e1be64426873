// What a device is sent, on every backend, when a damaged float file holds
// samples that are not numbers, infinities and values far beyond full
// scale: only finite samples within full scale, and the file's sound still
// gets through.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.hpp"
#include "audio/player.hpp"
#include "media/types.hpp"
#include "platform/devio/render_core.hpp"
#include "support/media_fixtures.hpp"
#include "support/virtual_audio_rig.hpp"

namespace tiberlin::audio {
namespace {

using namespace std::chrono_literals;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Stereo frames at 48 kHz: a half-scale sample beside each damaged one.
std::vector<float> damaged_samples(std::size_t frames) {
    const float pattern[] = {0.5f, kNan, kInf, -kInf, 3.0f, -3.0f, kNan, 0.5f, -kInf, 0.5f, 1e30f, kInf};
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = pattern[i % std::size(pattern)];
    return samples;
}

TEST(RenderFinish, EverySampleIsFiniteAndWithinFullScale) {
    struct Case {
        float in;
        float out;
    };
    const Case cases[] = {{0.25f, 0.25f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {1.5f, 1.0f},   {-7.0f, -1.0f},
                          {kNan, 0.0f},   {-kNan, 0.0f},  {kInf, 1.0f}, {-kInf, -1.0f}, {1e-40f, 1e-40f}};
    for (const Case& c : cases) EXPECT_EQ(platform::devio::finish_sample(c.in), c.out) << c.in;
}

struct BackendCase {
    const char* name;
    // Opens the backend on the rig's host.
    std::function<Result<std::unique_ptr<AudioBackend>>(const AudioBackendBuilders&)> open;
    // Also plays the damaged samples as a decoded buffer (the voice path of
    // a backend that plays files through another mixer).
    bool also_pcm = false;
};

Result<std::unique_ptr<AudioBackend>> file_player_alone(const AudioBackendBuilders& builders) {
    auto player = builders.file_player(std::nullopt);
    if (!player) return fail(std::move(player.error()));
    return std::unique_ptr<AudioBackend>(std::make_unique<SinkioAudioBackend>(std::move(*player)));
}

Result<std::unique_ptr<AudioBackend>> hybrid(const AudioBackendBuilders& builders) {
    auto pcm = builders.device_stream(std::nullopt);
    if (!pcm) return pcm;
    auto files = builders.file_player_beside(**pcm);
    if (!files) return fail(std::move(files.error()));
    return std::unique_ptr<AudioBackend>(std::make_unique<HybridAudioBackend>(std::move(*files), std::move(*pcm)));
}

TEST(RenderFinish, ADamagedFloatFileReachesNoDeviceAsAnythingButFiniteSamples) {
    testing::MediaFixtures media("render-finish");
    const std::vector<float> samples = damaged_samples(9600);
    const std::string file = media.wav_float("damaged.wav", 48000, 2, samples).string();
    const BackendCase cases[] = {
        {"routed", [](const AudioBackendBuilders& b) { return b.routed(std::nullopt); }},
        {"device stream", [](const AudioBackendBuilders& b) { return b.device_stream(std::nullopt); }},
        {"file player", file_player_alone},
        {"file player beside the device stream", hybrid, true},
    };
    for (const BackendCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::VirtualAudioRig rig;
        auto backend = c.open(devio_backend_builders(rig.host()));
        ASSERT_TRUE(backend.has_value()) << backend.error();
        ASSERT_TRUE((*backend)->play("file", file, 0, false).has_value());
        if (c.also_pcm) {
            ASSERT_TRUE((*backend)->play_pcm("pcm", {samples, 48000, 2}, 0, false, std::nullopt).has_value());
        }

        // The file may be decoded on another thread: pump until its sound
        // has come through, or for long enough that it never will.
        std::size_t heard = 0;
        std::size_t sent = 0;
        bool all_finite = true;
        for (int block = 0; block < 400 && heard < 2000; ++block) {
            const std::vector<float> out = rig.pump(480);
            sent += out.size();
            for (const float s : out) {
                if (!(std::isfinite(s) && std::fabs(s) <= 1.0f)) all_finite = false;
                if (s != 0.0f) ++heard;
            }
            if (heard == 0) std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(all_finite) << "a device was sent a non-finite or out-of-range sample";
        EXPECT_GE(heard, 2000u) << "the file was never heard (" << sent << " samples sent)";
    }
}

}  // namespace
}  // namespace tiberlin::audio
