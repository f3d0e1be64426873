// The fallback backends' costs: the device-stream render pass (buffer voices
// on a 2- and 8-channel output, the voice counts the routed render bench
// uses); the start of a generated 5-minute 48 kHz stereo WAV and FLAC as a
// streamed voice; and the file player's mix per voice on a manual virtual
// device.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/devio_backend.hpp"
#include "audio/devio_voices.hpp"
#include "media/types.hpp"
#include "platform/devio/virtual_devio.hpp"
#include "platform/sinkio/output.hpp"
#include "platform/sinkio/source.hpp"
#include "run_program.hpp"

namespace tiberlin::audio::fallback_bench {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBlock = 512;

std::shared_ptr<const std::vector<float>> stereo_tone(std::size_t frames) {
    auto samples = std::make_shared<std::vector<float>>(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v =
            0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
        (*samples)[2 * i] = v;
        (*samples)[2 * i + 1] = -v;
    }
    return samples;
}

// state.range(0) voices, state.range(1) output channels.
void BM_DevioRenderPass(benchmark::State& state) {
    const auto voices = static_cast<std::size_t>(state.range(0));
    const auto channels = static_cast<std::uint16_t>(state.range(1));
    DevioVoiceTable table;
    table.output_rate = 48000;
    table.output_channels = channels;
    const auto tone = stereo_tone(48000);
    std::vector<std::unique_ptr<DevioVoice>> owned;
    DevioVoiceList list;
    for (std::size_t v = 0; v < voices; ++v) {
        auto voice = DevioVoice::for_buffer(tone, 44100, 2);
        voice->looping = true;
        voice->volume.store(0.5f);
        list.voices.push_back(voice.get());
        owned.push_back(std::move(voice));
    }
    table.list.store(&list);
    std::vector<float> out(static_cast<std::size_t>(kBlock) * channels);
    for (auto _ : state) {
        render_devio_voices(table, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DevioRenderPass)->Args({1, 2})->Args({8, 2})->Args({32, 2})->Args({8, 8})->Args({32, 8});

// The 5-minute files, made once with ffmpeg.
class FiveMinutes {
public:
    FiveMinutes() {
        std::string pattern = (fs::temp_directory_path() / "tiberlin-fallback-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        for (const char* name : {"five.wav", "five.flac"}) {
            if (!bench::run_program({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=300", "-ac", "2",
                                     (dir_ / name).string()}))
                throw std::runtime_error("ffmpeg could not make the bench media");
        }
    }
    ~FiveMinutes() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path path(const char* name) const { return dir_ / name; }

private:
    fs::path dir_;
};

const FiveMinutes& five_minutes() {
    static const FiveMinutes media;
    return media;
}

// A start of the 5-minute file on the device-stream backend: what GO costs
// there, the file opened and its first chunk decoded, whatever its length.
void play_five_minutes(benchmark::State& state, const char* name) {
    const fs::path file = five_minutes().path(name);
    auto host =
        platform::devio::VirtualHost::from_json(R"({"mode":"manual","devices":[{"name":"Out","default":true}]})");
    auto backend = DevioAudioBackend::new_with_device(*host, std::nullopt);
    if (!backend) {
        state.SkipWithError(backend.error().c_str());
        return;
    }
    for (auto _ : state) {
        if (auto played = (*backend)->play("five", file.string(), 0, false); !played) {
            state.SkipWithError(played.error().c_str());
            return;
        }
        state.PauseTiming();
        (*backend)->stop("five");
        state.ResumeTiming();
    }
}

void BM_DevioPlayFiveMinuteWav(benchmark::State& state) { play_five_minutes(state, "five.wav"); }
void BM_DevioPlayFiveMinuteFlac(benchmark::State& state) { play_five_minutes(state, "five.flac"); }
BENCHMARK(BM_DevioPlayFiveMinuteWav)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_DevioPlayFiveMinuteFlac)->Unit(benchmark::kMicrosecond)->Iterations(20);

// The file player layer's audio callback with state.range(0) players of a
// looping 44.1 kHz stereo buffer on a 48 kHz stereo output; the feeding
// thread refills outside the timed part.
void BM_FilePlayerMixPerVoice(benchmark::State& state) {
    const auto voices = static_cast<std::size_t>(state.range(0));
    auto host = platform::devio::VirtualHost::from_json(
        R"({"mode":"manual","devices":[{"name":"Out","default":true,"output_channels":2}]})");
    auto device = (*host)->default_output_device();
    auto output = platform::sinkio::Output::open(*device);
    if (!output) {
        state.SkipWithError(output.error().c_str());
        return;
    }
    const auto tone = stereo_tone(44100);
    std::vector<std::unique_ptr<platform::sinkio::Player>> players;
    for (std::size_t v = 0; v < voices; ++v) {
        players.push_back((*output)->connect_new());
        players.back()->append(platform::sinkio::repeat_source(platform::sinkio::buffer_source(tone, 44100, 2)));
        players.back()->set_volume(0.5f);
    }
    // Eight blocks fit the players' buffers; the feeding thread wakes every
    // few milliseconds, so the iterations are counted, not timed to a goal.
    constexpr int kBlocksPerRefill = 8;
    for (auto _ : state) {
        state.PauseTiming();
        (*output)->wait_until_buffered(std::chrono::seconds(5));
        state.ResumeTiming();
        for (int b = 0; b < kBlocksPerRefill; ++b) (*host)->pump(kBlock);
    }
    state.counters["ns_per_frame_per_voice"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlocksPerRefill * kBlock * voices),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FilePlayerMixPerVoice)->Arg(1)->Arg(8)->Arg(32)->Iterations(300);

}  // namespace
}  // namespace tiberlin::audio::fallback_bench
