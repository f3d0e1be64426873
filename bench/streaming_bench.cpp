// The streaming PCM queue's render side: read_samples one frame at a time
// and in 512-frame blocks, for 2 and 8 channels, beside a memcpy of the same
// bytes from a buffer of the same size; and chunks of 2048 stereo frames
// passed from a producer thread to a reader reading 512-frame blocks. The
// "per_frame" counter is the time per frame.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "audio/streaming.hpp"

namespace tiberlin::audio {
namespace {

constexpr std::uint32_t kBenchRate = 48000;
constexpr std::size_t kQueuedChunks = 64;
constexpr std::size_t kQueuedChunkFrames = 4096;
constexpr std::size_t kBlockFrames = 512;

void report_per_frame(benchmark::State& state, std::size_t frames_per_iteration) {
    const auto frames = static_cast<double>(state.iterations() * frames_per_iteration);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A stream the benchmark refills itself (outside the timing) whenever the
// reader has played everything queued.
class QueuedStream {
public:
    explicit QueuedStream(std::uint16_t channels)
        : channels_(channels),
          chunk_(kQueuedChunkFrames * channels),
          ends_(streaming_pcm_channel({kBenchRate, channels, kQueuedChunks}).value()) {
        std::iota(chunk_.begin(), chunk_.end(), 0.0f);
    }
    StreamingPcmReader& reader() { return ends_.second; }
    void refill() {
        for (std::size_t i = 0; i < kQueuedChunks; ++i) (void)ends_.first.push({chunk_, kBenchRate, channels_});
    }
    static constexpr std::size_t frames_queued() { return kQueuedChunks * kQueuedChunkFrames; }

private:
    std::uint16_t channels_;
    std::vector<float> chunk_;
    std::pair<StreamingPcmWriter, StreamingPcmReader> ends_;
};

void read_frames(benchmark::State& state, std::size_t frames_per_read) {
    const auto channels = static_cast<std::uint16_t>(state.range(0));
    QueuedStream stream(channels);
    std::vector<float> out(frames_per_read * channels);
    std::size_t left = 0;
    for (auto _ : state) {
        if (left < frames_per_read) {
            state.PauseTiming();
            std::vector<float> drain(left * channels);
            stream.reader().read_samples(drain);
            stream.refill();
            left = QueuedStream::frames_queued();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(stream.reader().read_samples(out));
        benchmark::ClobberMemory();
        left -= frames_per_read;
    }
    report_per_frame(state, frames_per_read);
}

// The same bytes from a source as large as the queued stream.
void copy_frames(benchmark::State& state, std::size_t frames_per_copy) {
    const auto channels = static_cast<std::size_t>(state.range(0));
    std::vector<float> source(QueuedStream::frames_queued() * channels);
    std::iota(source.begin(), source.end(), 0.0f);
    std::vector<float> out(frames_per_copy * channels);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + out.size() > source.size()) at = 0;
        std::memcpy(out.data(), source.data() + at, out.size() * sizeof(float));
        benchmark::ClobberMemory();
        at += out.size();
    }
    report_per_frame(state, frames_per_copy);
}

void BM_ReadSamplesPerFrame(benchmark::State& state) { read_frames(state, 1); }
void BM_MemcpyPerFrame(benchmark::State& state) { copy_frames(state, 1); }
void BM_ReadSamplesBlock512(benchmark::State& state) { read_frames(state, kBlockFrames); }
void BM_MemcpyBlock512(benchmark::State& state) { copy_frames(state, kBlockFrames); }
BENCHMARK(BM_ReadSamplesPerFrame)->Arg(2)->Arg(8);
BENCHMARK(BM_MemcpyPerFrame)->Arg(2)->Arg(8);
BENCHMARK(BM_ReadSamplesBlock512)->Arg(2)->Arg(8);
BENCHMARK(BM_MemcpyBlock512)->Arg(2)->Arg(8);

// A producer thread pushes new 2048-frame stereo chunks (each a fresh
// buffer, as a decoder makes them) into a queue of 8 while the benchmark
// thread reads 512-frame blocks; frames actually delivered are counted.
void BM_ChunkThroughputAcrossThreads(benchmark::State& state) {
    constexpr std::size_t kChunkFrames = 2048;
    auto [writer, reader] = streaming_pcm_channel({kBenchRate, 2, 8}).value();
    StreamingPcmWriter stopper = writer.duplicate();
    std::vector<float> chunk(kChunkFrames * 2);
    std::iota(chunk.begin(), chunk.end(), 0.0f);
    std::thread producer([&writer, &chunk] {
        while (writer.push({chunk, kBenchRate, 2})) {
        }
    });
    std::vector<float> out(kBlockFrames * 2);
    std::size_t delivered = 0;
    for (auto _ : state) delivered += reader.read_samples(out);
    stopper.cancel();
    producer.join();
    const auto frames = static_cast<double>(delivered / 2);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["delivered_share"] =
        static_cast<double>(delivered) / static_cast<double>(state.iterations() * out.size());
}
BENCHMARK(BM_ChunkThroughputAcrossThreads)->UseRealTime();

}  // namespace
}  // namespace tiberlin::audio
