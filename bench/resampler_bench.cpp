// The file streaming source's resampler: output frames per second for
// 44.1 -> 48 kHz and 96 -> 48 kHz, stereo and 8 channels, beside the
// pass-through at equal rates. The source is an endless in-memory decoder,
// so only the conversion is timed. For comparison with a stock converter:
//   time ffmpeg -v error -i in.wav -ar 48000 -f null -

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "audio/file_stream.hpp"

namespace tiberlin::audio {
namespace {

constexpr std::size_t kOutputFrames = 2048;  // one streaming chunk

// Noise, repeated for ever.
class EndlessDecoder final : public platform::filedec::AudioFileDecoder {
public:
    EndlessDecoder(std::uint32_t rate, std::uint16_t channels) : rate_(rate), channels_(channels), noise_(65536 * channels) {
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (auto& s : noise_) s = dist(gen);
    }
    std::uint32_t sample_rate() const override { return rate_; }
    std::uint16_t channels() const override { return channels_; }
    std::optional<std::chrono::nanoseconds> total_duration() const override { return std::nullopt; }
    Result<std::size_t> read(std::span<float> dst) override {
        const std::size_t n = std::min(dst.size() - dst.size() % channels_, noise_.size() - pos_);
        std::copy_n(noise_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dst.begin());
        pos_ = (pos_ + n) % noise_.size();
        return n;
    }
    Result<void> seek(std::chrono::nanoseconds) override { return {}; }

private:
    std::uint32_t rate_;
    std::uint16_t channels_;
    std::vector<float> noise_;
    std::size_t pos_ = 0;
};

void BM_Resample(benchmark::State& state) {
    const auto from = static_cast<std::uint32_t>(state.range(0));
    const auto channels = static_cast<std::uint16_t>(state.range(1));
    Resampled resampler(std::make_unique<EndlessDecoder>(from, channels), channels, from, 48000);
    std::vector<float> chunk(kOutputFrames * channels);
    for (auto _ : state) {
        benchmark::DoNotOptimize(resampler.read(chunk));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOutputFrames));
    state.SetLabel("output frames");
}
BENCHMARK(BM_Resample)->ArgNames({"from_hz", "channels"})->ArgsProduct({{44100, 96000, 48000}, {2, 8}});

}  // namespace
}  // namespace tiberlin::audio
