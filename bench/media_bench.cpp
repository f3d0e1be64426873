// Media decoding against the ffmpeg command on the same files: the whole-file
// decode of a 5-minute 48 kHz stereo WAV, FLAC and MP3 (made with ffmpeg at
// start-up), beside the time `ffmpeg -i <file> -f null -` takes for it (its
// own -benchmark "rtime", without process start-up, and the whole command);
// the probe of each file; the chunks per second a stream worker delivers to
// a reader that takes them as fast as it can (1024-frame chunks, 10 queued).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "media/ffmpeg_audio_decode.hpp"
#include "media/ffmpeg_audio_stream_worker.hpp"
#include "media/ffmpeg_probe.hpp"
#include "run_program.hpp"
#include "tests/support/whole_file_decode.hpp"

namespace tiberlin::media {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::decode_file_to_pcm_buffer;

// Milliseconds with their fraction kept, as the duration counts in double. The steady clock never
// steps back, so a change of the system time during a run cannot bend the result.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The files, made once; removed when the program ends.
class BenchMedia {
public:
    BenchMedia() {
        std::string pattern = (fs::temp_directory_path() / "tiberlin-media-bench-XXXXXX").string();
        // mkdtemp writes the final name over the six X's in the string itself, so the string must
        // be writable and dir_ is taken from it only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        // The bar separates the channels: 440 Hz at half amplitude on the left, 660 Hz at a
        // quarter with a slowly swaying phase on the right. 300 s at 48,000 Hz is 14,400,000
        // frames, or 28,800,000 samples.
        const std::string tone = "aevalsrc=0.5*sin(440*2*PI*t)|0.25*sin(660*2*PI*t+0.1*sin(3*t)):s=48000:d=300";
        // The kinds named here must cover those in kKinds, because file() looks them up with at(),
        // which throws for an unknown name.
        make("wav", {"-c:a", "pcm_s16le"}, tone);
        make("flac", {"-c:a", "flac"}, tone);
        make("mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, tone);
    }
    // The error_code overload reports a failed removal instead of throwing; an exception leaving a
    // destructor would end the program.
    ~BenchMedia() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The returned reference stays valid while the object lives: map entries do not move when
    // others are added.
    const fs::path& file(const std::string& kind) const { return files_.at(kind); }

    // Best of three runs of `ffmpeg -i <file> -f null -`.
    bench::FfmpegTiming ffmpeg_timing(const std::string& kind) {
        // A timing is measured once per kind and then reused, so a repeated benchmark does not run
        // ffmpeg again.
        if (auto known = timings_.find(kind); known != timings_.end()) return known->second;
        return timings_[kind] = bench::best_ffmpeg_timing({"-i", file(kind).string(), "-f", "null", "-"});
    }

private:
    // The kind doubles as the file extension, giving five-minutes.mp3 for "mp3". The path is
    // recorded only once make_with_ffmpeg has returned.
    void make(const std::string& kind, const std::vector<std::string>& codec, const std::string& source) {
        const fs::path out = dir_ / ("five-minutes." + kind);
        bench::make_with_ffmpeg(out, source, codec);
        files_[kind] = out;
    }

    fs::path dir_;
    std::map<std::string, fs::path> files_;
    std::map<std::string, bench::FfmpegTiming> timings_;
};

// The files are made on the first call, so a run filtered to benchmarks that never call this makes
// none. The static object's destructor removes them at exit.
BenchMedia& bench_media() {
    static BenchMedia media;
    return media;
}

// Indexed by the benchmark argument: 0 is wav, 1 flac, 2 mp3. A new kind needs a file in
// BenchMedia and a wider DenseRange in the three registrations.
const char* const kKinds[] = {"wav", "flac", "mp3"};

void BM_DecodeFileToPcmBuffer(benchmark::State& state) {
    const std::string kind = kKinds[state.range(0)];
    state.SetLabel(kind + ", 5 min stereo 48 kHz");
    const fs::path& file = bench_media().file(kind);
    // Summed by hand beside the library's own timing, because the ratios below need our mean while
    // the function is still running.
    double total_ms = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        MediaResult<PcmBuffer> pcm = decode_file_to_pcm_buffer(file);
        total_ms += ms_since(start);
        if (!pcm) {
            // The return leaves before the counters are set, so a failed decode reports no ratios.
            state.SkipWithError(pcm.error().to_text().c_str());
            return;
        }
        samples = pcm->samples.size();
        benchmark::DoNotOptimize(pcm->samples.data());
    }
    // Asked for after the loop, so the ffmpeg runs stay out of the measured time.
    const bench::FfmpegTiming ffmpeg = bench_media().ffmpeg_timing(kind);
    const double ours_ms = total_ms / static_cast<double>(state.iterations());
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["ffmpeg_rtime_ms"] = ffmpeg.rtime_ms;
    state.counters["ffmpeg_command_ms"] = ffmpeg.command_ms;
    // Below 1 means our decode was faster: 300 ms against an rtime of 400 ms gives 0.75.
    state.counters["ratio_to_ffmpeg_rtime"] = ours_ms / ffmpeg.rtime_ms;
    state.counters["ratio_to_ffmpeg_command"] = ours_ms / ffmpeg.command_ms;
}

void BM_Probe(benchmark::State& state) {
    const std::string kind = kKinds[state.range(0)];
    state.SetLabel(kind + ", 5 min stereo 48 kHz");
    const fs::path& file = bench_media().file(kind);
    // One backend serves all iterations, so its construction is not timed.
    FfmpegProbeBackend probe;
    for (auto _ : state) {
        MediaResult<MediaInfo> info = probe.probe(file);
        if (!info) {
            state.SkipWithError(info.error().to_text().c_str());
            return;
        }
        benchmark::DoNotOptimize(info->duration_ms);
    }
}

void BM_StreamWorkerChunks(benchmark::State& state) {
    const std::string kind = kKinds[state.range(0)];
    state.SetLabel(kind + ", 1024-frame chunks, 10 queued");
    std::size_t chunks = 0;
    // Room for one stereo chunk, 1024 × 2 = 2048 floats. The chunk count below divides by this
    // size.
    std::vector<float> buffer(1024 * 2);
    for (auto _ : state) {
        FfmpegAudioStreamRequest request;
        request.path = bench_media().file(kind);
        request.chunk_frames = 1024;
        request.capacity_chunks = 10;
        // Each iteration starts a worker of its own, so its start and its join count in the time
        // as well as the delivery.
        auto started = FfmpegAudioStreamWorker::start(request);
        if (!started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        auto& [worker, reader] = *started;
        std::size_t samples = 0;
        for (;;) {
            const std::size_t got = reader.read_samples(buffer);
            samples += got;
            // An empty read has two meanings: the queue is dry for the moment, or the stream is
            // over. Only the end flag tells them apart; in the first case the yield lets the
            // worker run.
            if (got == 0) {
                if (reader.is_end_of_stream()) break;
                std::this_thread::yield();
            }
        }
        // Counts whole chunks and drops the rest: 28,800,000 samples make 14,062 chunks, with half
        // a chunk left over.
        chunks += samples / buffer.size();
        std::move(worker).join();
    }
    state.counters["chunks_per_second"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DecodeFileToPcmBuffer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Probe)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
// Wall time, because CPU time would by default cover only the calling thread and miss the work
// done on the worker's thread.
BENCHMARK(BM_StreamWorkerChunks)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tiberlin::media
