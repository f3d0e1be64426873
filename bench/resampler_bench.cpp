// The file streaming source's resampler: output frames per second for
// 44.1 -> 48 kHz and 96 -> 48 kHz, stereo and 8 channels, beside the
// pass-through at equal rates. The source is an endless in-memory decoder,
// so only the conversion is timed. BM_ResampleBareSwr converts the same
// noise with libswresample called directly (the same engine, the same block
// size), and BM_Resample reports its own cost over that one's as the
// counter "vs_bare_swr", measured in the same run. BM_ResampleFile decodes and converts a
// 10 s float WAV written to the temporary folder
// ("tiberlin-resample-<rate>-<channels>.wav", left there), so a stock
// converter can be timed on the very same file:
//   time ffmpeg -v error -i $TMPDIR/tiberlin-resample-44100-2.wav -ar 48000 -f null -

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/diag_tap.hpp"
#include "audio/file_stream.hpp"
#include "platform/filedec/resampler.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tiberlin::audio {
namespace {

constexpr std::size_t kOutputFrames = 2048;  // one streaming chunk

// Noise, repeated for ever.
class EndlessDecoder final : public platform::filedec::AudioFileDecoder {
public:
    EndlessDecoder(std::uint32_t rate, std::uint16_t channels)
        : rate_(rate), channels_(channels), noise_(65536 * channels) {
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
    // The first `samples` of the noise.
    std::vector<float> block(std::size_t samples) const {
        return {noise_.begin(), noise_.begin() + static_cast<std::ptrdiff_t>(std::min(samples, noise_.size()))};
    }

private:
    std::uint32_t rate_;
    std::uint16_t channels_;
    std::vector<float> noise_;
    std::size_t pos_ = 0;
};

Resampled make_resampler(std::uint32_t from, std::uint16_t channels) {
    auto made = Resampled::create(std::make_unique<EndlessDecoder>(from, channels), channels, from, 48000);
    if (!made) std::abort();
    return std::move(*made);
}

// libswresample with nothing around it: the same noise in blocks of the
// decode size, the same engine as the file stream's.
class BareSwr {
public:
    BareSwr(std::uint32_t from, std::uint16_t channels)
        : channels_(channels),
          input_(EndlessDecoder(from, channels).block(8192 / channels * channels)),
          output_((input_.size() / channels * 48000 / from + 64) * channels) {
        AVChannelLayout layout;
        av_channel_layout_default(&layout, channels);
        swr_alloc_set_opts2(&context_, &layout, AV_SAMPLE_FMT_FLT, 48000, &layout, AV_SAMPLE_FMT_FLT,
                            static_cast<int>(from), 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (platform::filedec::Resampler::uses_soxr()) av_opt_set_int(context_, "resampler", SWR_ENGINE_SOXR, 0);
        if (swr_init(context_) < 0) std::abort();
    }
    ~BareSwr() { swr_free(&context_); }
    BareSwr(const BareSwr&) = delete;
    BareSwr& operator=(const BareSwr&) = delete;

    // Output frames of one block.
    std::size_t convert() {
        auto* out = reinterpret_cast<std::uint8_t*>(output_.data());
        const auto* in = reinterpret_cast<const std::uint8_t*>(input_.data());
        const int got = swr_convert(context_, &out, static_cast<int>(output_.size() / channels_), &in,
                                    static_cast<int>(input_.size() / channels_));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

private:
    std::uint16_t channels_;
    std::vector<float> input_;
    std::vector<float> output_;
    SwrContext* context_ = nullptr;
};

// Seconds per output frame of ours and of bare swr, over the same output.
double cost_ratio(std::uint32_t from, std::uint16_t channels) {
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t kFrames = 48000 * 20;
    Resampled ours = make_resampler(from, channels);
    std::vector<float> chunk(kOutputFrames * channels);
    const auto ours_began = Clock::now();
    for (std::size_t done = 0; done < kFrames;) done += ours.read(chunk) / channels;
    const auto ours_took = Clock::now() - ours_began;
    BareSwr bare(from, channels);
    const auto bare_began = Clock::now();
    for (std::size_t done = 0; done < kFrames;) done += bare.convert();
    const auto bare_took = Clock::now() - bare_began;
    return std::chrono::duration<double>(ours_took).count() / std::chrono::duration<double>(bare_took).count();
}

void BM_Resample(benchmark::State& state) {
    const auto from = static_cast<std::uint32_t>(state.range(0));
    const auto channels = static_cast<std::uint16_t>(state.range(1));
    Resampled resampler = make_resampler(from, channels);
    std::vector<float> chunk(kOutputFrames * channels);
    for (auto _ : state) {
        benchmark::DoNotOptimize(resampler.read(chunk));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOutputFrames));
    state.SetLabel(platform::filedec::Resampler::uses_soxr() ? "output frames, soxr" : "output frames, swr");
    if (from != 48000) state.counters["vs_bare_swr"] = cost_ratio(from, channels);
}
BENCHMARK(BM_Resample)->ArgNames({"from_hz", "channels"})->ArgsProduct({{44100, 96000, 48000}, {2, 8}});

void BM_ResampleBareSwr(benchmark::State& state) {
    const auto from = static_cast<std::uint32_t>(state.range(0));
    const auto channels = static_cast<std::uint16_t>(state.range(1));
    BareSwr bare(from, channels);
    std::size_t frames = 0;
    for (auto _ : state) {
        frames += bare.convert();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.SetLabel("output frames");
}
BENCHMARK(BM_ResampleBareSwr)->ArgNames({"from_hz", "channels"})->ArgsProduct({{44100, 96000}, {2, 8}});

// Ten seconds of two sines per channel as a float WAV, written once per run.
std::filesystem::path resample_bench_file(std::uint32_t rate, std::uint16_t channels) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tiberlin-resample-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
    const std::size_t frames = std::size_t{10} * rate;
    std::vector<float> samples(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        for (std::uint16_t c = 0; c < channels; ++c)
            samples[f * channels + c] =
                static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (220.0 * (c + 1)) * t) +
                                   0.1 * std::sin(2 * std::numbers::pi * 15000.0 * t));
    }
    const auto header =
        diag_tap::write_wav_header(channels, rate, static_cast<std::uint32_t>(samples.size() * sizeof(float)));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    return path;
}

void BM_ResampleFile(benchmark::State& state) {
    const auto from = static_cast<std::uint32_t>(state.range(0));
    const auto channels = static_cast<std::uint16_t>(state.range(1));
    const auto path = resample_bench_file(from, channels);
    std::vector<float> chunk(kOutputFrames * channels);
    std::size_t frames = 0;
    for (auto _ : state) {
        auto decoder = file_stream::open(path, 0);
        if (!decoder) {
            state.SkipWithError(decoder.error().c_str());
            return;
        }
        auto resampler = Resampled::create(std::move(*decoder), channels, from, 48000);
        if (!resampler) {
            state.SkipWithError(resampler.error().c_str());
            return;
        }
        while (const std::size_t got = resampler->read(chunk)) {
            frames += got / channels;
            if (got < chunk.size()) break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.SetLabel("output frames, decode included");
}
BENCHMARK(BM_ResampleFile)
    ->ArgNames({"from_hz", "channels"})
    ->ArgsProduct({{44100, 96000}, {2, 8}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tiberlin::audio
