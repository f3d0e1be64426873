// A 44.1 kHz file played by an audio cue on a 48 kHz device, through the
// real binary: what the device was given is the file's tone at the device's
// rate, with what the conversion adds far below hearing, up to 18 kHz.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
#include "json/json.hpp"
#include "platform/devio/float_wav.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kFileRate = 44100;
constexpr std::uint32_t kDeviceRate = 48000;
constexpr double kLevel = 0.5;
constexpr double kTonesHz[] = {1000.0, 10000.0, 18000.0};

// Signal to residual of `samples` against the best-fitting sine of `hz` (and
// an offset), in dB: what the conversion added, however it is shaped.
double snr_db(const std::vector<double>& samples, double hz, double rate) {
    // Least squares over sin, cos and 1.
    double m[3][3] = {};
    double v[3] = {};
    std::vector<std::array<double, 3>> basis(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        basis[i] = {std::sin(w), std::cos(w), 1.0};
        for (int r = 0; r < 3; ++r) {
            v[r] += basis[i][r] * samples[i];
            for (int c = 0; c < 3; ++c) m[r][c] += basis[i][r] * basis[i][c];
        }
    }
    // Gaussian elimination on the 3x3 system.
    for (int p = 0; p < 3; ++p) {
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    }
    double x[3];
    for (int r = 2; r >= 0; --r) {
        double sum = v[r];
        for (int c = r + 1; c < 3; ++c) sum -= m[r][c] * x[c];
        x[r] = sum / m[r][r];
    }
    double signal = 0.0;
    double noise = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double fit = x[0] * basis[i][0] + x[1] * basis[i][1] + x[2] * basis[i][2];
        signal += fit * fit;
        noise += (samples[i] - fit) * (samples[i] - fit);
    }
    return 10.0 * std::log10(signal / std::max(noise, 1e-300));
}

TEST(AudioResample, A44kFileOnA48kDeviceKeepsItsTonesClean) {
    tiberlin::testing::MediaFixtures media("e2e-resample");
    // One second of each tone, one after the other, mono.
    std::vector<float> tones;
    for (const double hz : kTonesHz) {
        for (std::uint32_t f = 0; f < kFileRate; ++f)
            tones.push_back(static_cast<float>(kLevel * std::sin(2.0 * std::numbers::pi * hz * f / kFileRate)));
    }
    const std::filesystem::path wav = media.wav_float("tones.wav", kFileRate, 1, tones);

    EngineProcess::Options options;
    options.virtual_audio =
        R"({"devices":[{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],"default":true,)"
        R"("record":"out.wav"}]})";
    std::optional<platform::devio::FloatWav> recorded;
    {
        EngineProcess engine(options);
        const json::Value created = result_of(engine.request(
            1, "cue.create",
            R"({"cue_type":"audio","name":"Tones","file_path":)" + json::dump(json::Value(wav.string())) + "}"));
        ASSERT_TRUE(created.find("id"));
        ASSERT_EQ(engine.request(2, "engine.go"), reply(2, "null"));
        std::this_thread::sleep_for(3500ms);
        EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
        auto out = platform::devio::read_float_wav(engine.root() / "out.wav");
        ASSERT_TRUE(out.has_value()) << out.error();
        recorded = std::move(*out);
    }
    ASSERT_EQ(recorded->sample_rate, kDeviceRate);
    const std::size_t channels = recorded->channels;
    std::vector<double> left(recorded->samples.size() / channels);
    for (std::size_t f = 0; f < left.size(); ++f) left[f] = recorded->samples[f * channels];
    // The cue starts after silence; each tone lasts a second at the device's rate.
    std::size_t start = 0;
    while (start < left.size() && std::abs(left[start]) < 1e-3) ++start;
    ASSERT_GE(left.size(), start + 3 * kDeviceRate) << "the recording is shorter than the tones";

    for (std::size_t t = 0; t < std::size(kTonesHz); ++t) {
        // The middle half second: away from the tone changes and the fade-in.
        const auto from = static_cast<std::ptrdiff_t>(start + t * kDeviceRate + kDeviceRate / 4);
        const std::vector<double> window(left.begin() + from, left.begin() + from + kDeviceRate / 2);
        EXPECT_GE(snr_db(window, kTonesHz[t], kDeviceRate), 98.0) << kTonesHz[t] << " Hz";
    }
}

}  // namespace
}  // namespace tiberlin::e2e
