// The routed mixer's render callback: time per output frame for 1, 16 and
// 64 looping buffer voices on 2- and 8-channel devices, in 128- and
// 512-frame blocks, plain or with a running gain ramp, a route delay and a
// mono-pan send on every channel; beside a plain loop that only sums the
// same voices. "alloc_bytes" counts heap bytes per callback (0 expected).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "audio/route_runtime.hpp"
#include "audio/routed_devio_backend.hpp"
#include "audio/routed_devio_mixer.hpp"
#include "media/types.hpp"

namespace tiberlin::audio {
namespace {

constexpr std::uint32_t kRenderRate = 48000;
constexpr std::size_t kSourceFrames = 48000;

std::vector<float> noise_samples(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
    std::vector<float> samples(count);
    for (auto& s : samples) s = dist(gen);
    return samples;
}

VoiceTable render_bench_voices(std::size_t count, std::uint16_t channels, bool extras) {
    ResolvedAudioRoute route = default_route_for_mixer(channels);
    if (extras) route.delay_ms = 12.5f;
    VoiceTable voices;
    for (std::size_t i = 0; i < count; ++i) {
        VoiceSettings settings;
        settings.gains.assign(channels, 0.8f);
        if (extras) {
            for (std::uint16_t c = 0; c < channels; ++c)
                settings.pans.push_back(MonoPanEntry{static_cast<std::uint16_t>((c + 1) % channels), 0.3f});
        }
        auto buffer = std::make_shared<const media::PcmBuffer>(media::PcmBuffer{
            noise_samples(kSourceFrames * channels, static_cast<unsigned>(i + 1)), kRenderRate, channels});
        voices.emplace("voice-" + std::to_string(i), make_voice(std::move(buffer), kRenderRate, channels,
                                                                std::move(settings), route, kRenderRate, 0.9f, true));
    }
    return voices;
}

void BM_RoutedRender(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto channels = static_cast<std::uint16_t>(state.range(1));
    const auto frames = static_cast<std::size_t>(state.range(2));
    const bool extras = state.range(3) != 0;
    VoiceTable voices = render_bench_voices(count, channels, extras);
    std::vector<float> out(frames * channels);
    render_voices(voices, out, channels, kRenderRate);  // grows the work blocks

    const std::size_t bytes_before = bench::allocated_bytes();
    for (auto _ : state) {
        if (extras) {
            // A ramp that never ends keeps every frame on the ramp path.
            for (auto& [key, voice] : voices) voice.ramp_frames_remaining = std::numeric_limits<std::uint32_t>::max();
        }
        render_voices(voices, out, channels, kRenderRate);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const std::size_t bytes = bench::allocated_bytes() - bytes_before;
    state.counters["alloc_bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_RoutedRender)
    ->ArgNames({"voices", "channels", "frames", "ramp_delay_pan"})
    ->ArgsProduct({{1, 16, 64}, {2, 8}, {128, 512}, {0, 1}});

// The floor: the same voices summed sample by sample with one gain, clipped.
void BM_PlainSum(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto channels = static_cast<std::size_t>(state.range(1));
    const auto frames = static_cast<std::size_t>(state.range(2));
    std::vector<std::vector<float>> sources;
    for (std::size_t i = 0; i < count; ++i)
        sources.push_back(noise_samples(kSourceFrames * channels, static_cast<unsigned>(i + 1)));
    std::vector<float> out(frames * channels);
    std::size_t position = 0;
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (const auto& source : sources) {
            const float* in = source.data() + position * channels;
            for (std::size_t s = 0; s < out.size(); ++s) out[s] += 0.9f * in[s];
        }
        for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
        position = (position + frames) % (kSourceFrames - frames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_PlainSum)->ArgNames({"voices", "channels", "frames"})->ArgsProduct({{1, 16, 64}, {2, 8}, {128, 512}});

}  // namespace
}  // namespace tiberlin::audio
