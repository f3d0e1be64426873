// Waveform jobs and their caches, on a 5-minute 44.1 kHz stereo WAV (made
// with ffmpeg at start-up):
// - one waveform job from start to its last message (ms): uncached (decode
//   and analyse), disk-cached (the waveform entry and the analysis asset on
//   disk, memory empty) and asset-cached (the asset in the service's memory);
// - turning a "waveform_ready" of 4000 buckets into its notification, the
//   work done under the engine lock (µs, and its bytes);
// - one writer flush: one save and a clean-up over 256 entries.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "analysis/audio_analysis_service.hpp"
#include "analysis/audio_asset.hpp"
#include "audio/waveform_cache.hpp"
#include "audio/waveform_disk_cache.hpp"
#include "core/engine/media/analysis_text.hpp"
#include "core/engine/media/waveform_jobs.hpp"
#include "ipc/types/event.hpp"
#include "run_program.hpp"
#include "util/file_stamp.hpp"

namespace tiberlin::core {
namespace {

namespace fs = std::filesystem;

// Owns a temporary directory with a unique name and the generated 5-minute WAV in it. The
// benchmarks below put their disk caches in the same directory, so the destructor removes them
// along with the audio files. The constructor throws if the directory cannot be made.
class WaveformMedia {
public:
    WaveformMedia() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string; afterwards it holds the real directory name.
        std::string pattern = (fs::temp_directory_path() / "tiberlin-waveform-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        wav_ = dir_ / "five-minutes.wav";
        ::tiberlin::bench::make_with_ffmpeg(
            wav_, "aevalsrc=0.5*sin(440*2*PI*t+20*sin(t))|0.25*sin(660*2*PI*t):s=44100:d=300", {"-c:a", "pcm_s16le"});
    }
    ~WaveformMedia() {
        // This overload of remove_all reports a failure through the error code instead of
        // throwing, which a destructor must not do.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string wav() const { return wav_.string(); }
    // The 5-minute file looped 12 times, made on first use (about 635 MB).
    std::string hour_wav() {
        const fs::path out = dir_ / "sixty-minutes.wav";
        // "-stream_loop 11" repeats the input 11 times after the first pass, so 12 x 5 = 60
        // minutes, and "-c copy" takes the samples over without encoding them again. The file
        // stays until the directory is removed, so later calls find it.
        if (!fs::exists(out) &&
            !::tiberlin::bench::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "11", "-i",
                                             wav_.string(), "-c", "copy", out.string()}))
            throw std::runtime_error("ffmpeg could not make " + out.string());
        return out.string();
    }
    fs::path dir() const { return dir_; }

private:
    fs::path dir_;
    fs::path wav_;
};

WaveformMedia& waveform_media() {
    // Made at the first call and destroyed at process exit: benchmarks that do not ask for it do
    // not wait for ffmpeg, and those that do share one file.
    static WaveformMedia media;
    return media;
}

// What must grow with the file: the analysis asset's lists (their bytes) and
// the result's text, which carries every level.
struct ResultBytes {
    std::size_t asset = 0;
    std::size_t text = 0;
};

std::size_t asset_bytes(const analysis::AudioAnalysisAsset& asset) {
    // Counts capacity, not size, so that reserved but unfilled room is included: 1,000 slots of 8
    // bytes count as 8,000 even if 900 are filled. sizeof does not evaluate list[0], so the list
    // may be empty.
    const auto list_bytes = [](const auto& list) { return list.capacity() * sizeof(list[0]); };
    std::size_t bytes = asset.onset_curve ? list_bytes(asset.onset_curve->values) : 0;
    for (const auto& level : asset.waveform_levels) bytes += list_bytes(level.buckets);
    for (const auto& level : asset.frequency_levels) bytes += list_bytes(level.buckets);
    for (const auto& lane : asset.channel_waveform_levels)
        for (const auto& level : lane.levels) bytes += list_bytes(level.buckets);
    return bytes;
}

// Runs one job to its end; the number of messages it sent. `result`, when
// given, is set to the sizes of the asset and the text the job rendered.
std::size_t run_job(const std::string& path, std::shared_ptr<analysis::AudioAnalysisService> service,
                    std::optional<fs::path> disk_dir, ResultBytes* result = nullptr) {
    auto [tx, rx] = util::Channel<WaveformJobResult>::make();
    run_waveform_thread(WaveformJobInputs{path, std::move(tx), std::move(service),
                                          std::make_shared<std::atomic<bool>>(false), std::move(disk_dir)});
    std::size_t messages = 0;
    // The job was called directly and has returned, so its messages are expected to be in the
    // channel already: try_recv does not wait, and an empty channel ends the count.
    while (auto message = rx.try_recv()) {
        ++messages;
        const auto* buckets = std::get_if<WaveformJobBuckets>(&*message);
        // Sizes are taken from a bucket message that carries both the rendered text and the asset;
        // other messages are merely counted, and a later match overwrites an earlier one.
        if (result && buckets && buckets->analysis && buckets->analysis_asset) {
            const AnalysisText& text = *buckets->analysis;
            result->text = text.lanes->size() + text.levels->size() + text.waveform->size();
            result->asset = asset_bytes(*buckets->analysis_asset);
        }
    }
    return messages;
}

void BM_WaveformJobUncached(benchmark::State& state) {
    const std::string wav = waveform_media().wav();
    for (auto _ : state) {
        // A new service per iteration, with no asset directory and no waveform directory for the
        // job, so nothing from an earlier round can be reused.
        auto service = std::make_shared<analysis::AudioAnalysisService>(64, std::nullopt);
        benchmark::DoNotOptimize(run_job(wav, service, std::nullopt));
    }
}
BENCHMARK(BM_WaveformJobUncached)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WaveformJobDiskCached(benchmark::State& state) {
    const std::string wav = waveform_media().wav();
    const fs::path waveforms = waveform_media().dir() / "waveforms";
    const fs::path assets = waveform_media().dir() / "analysis-assets";
    {
        // The asset on disk, and the waveform entry from the job's final buckets.
        auto service = std::make_shared<analysis::AudioAnalysisService>(64, assets);
        if (!service->prepare_asset_with_waveform_levels(wav)) throw std::runtime_error("cannot prepare the asset");
        auto [tx, rx] = util::Channel<WaveformJobResult>::make();
        run_waveform_thread(
            WaveformJobInputs{wav, std::move(tx), service, std::make_shared<std::atomic<bool>>(false), std::nullopt});
        const auto stamp = util::file_stamp(wav);
        while (auto message = rx.try_recv()) {
            auto* buckets = std::get_if<WaveformJobBuckets>(&*message);
            // Bucket messages not marked final are passed over, so that the finished waveform is
            // what gets saved.
            if (!buckets || !buckets->is_final) continue;
            audio::WaveformCacheSave save;
            save.file_path = wav;
            // Size and modification time are those of the real WAV, so the entry describes the
            // very file that the timed job is given.
            save.file_size = stamp->size;
            save.file_mtime = {stamp->modified_seconds, stamp->modified_nanos};
            for (const auto& b : buckets->buckets) save.peaks.push_back(b.peak);
            save.thumbnail_peaks = audio::downsample_peaks(save.peaks, audio::kThumbnailLength);
            save.buckets = buckets->buckets;
            save.decoded_duration_ms = buckets->metrics.decoded_duration_ms;
            save.bucket_count = buckets->buckets.size();
            save.analysis_version = audio::kWaveformAnalysisVersion;
            save.sample_rate = 44100.0f;
            if (!audio::save_waveform_to_disk_cache_dir(waveforms, std::move(save)))
                throw std::runtime_error("cannot save the waveform entry");
        }
    }
    for (auto _ : state) {
        // The service that prepared the asset went out of scope above and each round makes a new
        // one, so the asset has to come from disk, not from memory.
        auto service = std::make_shared<analysis::AudioAnalysisService>(64, assets);
        benchmark::DoNotOptimize(run_job(wav, service, waveforms));
    }
}
BENCHMARK(BM_WaveformJobDiskCached)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WaveformJobAssetCached(benchmark::State& state) {
    const std::string wav = waveform_media().wav();
    // One service serves all iterations, and its asset is prepared before the loop, so that work
    // is not timed.
    auto service = std::make_shared<analysis::AudioAnalysisService>(64, std::nullopt);
    if (!service->prepare_asset_with_waveform_levels(wav)) throw std::runtime_error("cannot prepare the asset");
    for (auto _ : state) benchmark::DoNotOptimize(run_job(wav, service, std::nullopt));
}
BENCHMARK(BM_WaveformJobAssetCached)->Unit(benchmark::kMillisecond)->Iterations(10);

// The process's resident high-water mark, or its resident size (bytes);
// "5" in clear_refs resets the mark to the current size.
std::uint64_t status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string key = field;
    // Takes the line that starts with the field name: for "VmRSS:", a line "VmRSS:    2048 kB"
    // gives 2048, as strtoull skips the blanks and stops at the unit, and 2048 x 1024 = 2,097,152
    // bytes. A result of 0 means that no line matched.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    return 0;
}

// User plus system time of the calling thread alone; work done on other threads is not in it. The
// total runs from the thread's start, so a cost is the difference of two readings.
double thread_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Page faults taken by this thread so far: one a 4 KiB page, or one a huge
// page where the system gave one.
double thread_page_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// range(0): the file's minutes (5 or 60).
void BM_FinalWaveformBesideFfmpeg(benchmark::State& state) {
    const bool hour = state.range(0) == 60;
    // The hour file, if asked for, is made here, before the loop, so making it is not timed.
    const std::string wav = hour ? waveform_media().hour_wav() : waveform_media().wav();
    state.SetLabel(std::to_string(state.range(0)) + " min stereo 44.1 kHz WAV, uncached");
    // Read once so that both start from the page cache.
    const auto ffmpeg = ::tiberlin::bench::best_program_run({"ffmpeg", "-nostdin", "-i", wav, "-f", "null", "-"});
    // These are sums over the iterations, divided by their number at the end; the memory figures
    // below are maxima instead.
    double wall_ms = 0, cpu_ms = 0, faults = 0;
    std::uint64_t peak = 0, growth = 0;
    ResultBytes result;
    for (auto _ : state) {
        {
            // The inner scope closes the stream and so delivers the write before the next reading.
            // Without the reset, VmHWM would still show the peak of earlier work, such as the
            // previous iteration.
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const std::uint64_t before = status_bytes("VmRSS:");
        const double cpu_start = thread_cpu_ms();
        const double faults_start = thread_page_faults();
        // The job gets its own clock because the iteration's time also holds the reset and the
        // reads of /proc.
        const auto start = std::chrono::steady_clock::now();
        auto service = std::make_shared<analysis::AudioAnalysisService>(64, std::nullopt);
        benchmark::DoNotOptimize(run_job(wav, service, std::nullopt, &result));
        wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpu_ms += thread_cpu_ms() - cpu_start;
        faults += thread_page_faults() - faults_start;
        const std::uint64_t high = status_bytes("VmHWM:");
        peak = std::max(peak, high);
        // The subtraction is unsigned, so a mark that is not above the starting size must give 0
        // instead of wrapping to a huge number. With 300 MB before and a peak of 420 MB the rise
        // is 120 MB.
        growth = std::max(growth, high > before ? high - before : 0);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["job_ms"] = wall_ms / n;
    state.counters["job_cpu_ms"] = cpu_ms / n;
    state.counters["job_page_faults"] = faults / n;
    state.counters["job_peak_rss_mb"] = static_cast<double>(peak) / 1e6;
    state.counters["job_rss_rise_mb"] = static_cast<double>(growth) / 1e6;
    // The rise beside what must grow with the file.
    state.counters["result_asset_mb"] = static_cast<double>(result.asset) / 1e6;
    state.counters["result_text_mb"] = static_cast<double>(result.text) / 1e6;
    state.counters["ffmpeg_ms"] = ffmpeg.wall_ms;
    state.counters["ffmpeg_cpu_ms"] = ffmpeg.cpu_ms;
    state.counters["wall_ratio"] = wall_ms / n / ffmpeg.wall_ms;
    // The floor of 1 ms keeps a CPU reading of zero or nearly zero from causing a division by zero
    // or a meaningless ratio.
    state.counters["cpu_ratio"] = cpu_ms / n / std::max(ffmpeg.cpu_ms, 1.0);
}
BENCHMARK(BM_FinalWaveformBesideFfmpeg)->Arg(5)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_WaveformReadyNotification(benchmark::State& state) {
    ipc::events::WaveformReady ready;
    ready.file_path = "/show/audio/five-minutes.wav";
    ready.status = "ready";
    ready.duration_ms = 300'000;
    audio::WaveformBucket bucket;
    bucket.peak = bucket.low = bucket.mid = bucket.high = bucket.max = 0.73125f;
    bucket.min = -0.70625f;
    bucket.rms = 0.4567f;
    bucket.abs_avg = 0.4012f;
    bucket.freq_low = 1.0f;
    bucket.freq_mid = 0.31415f;
    bucket.dominant_band = audio::DominantBand::low;
    ready.buckets.assign(4000, bucket);
    ready.peaks.assign(4000, 0.73125f);
    ready.thumbnail_peaks.assign(200, 0.73125f);
    // Built once outside the loop, so that an iteration covers making the notification and
    // destroying it, not filling the event.
    const ipc::Event event(ready);
    std::size_t bytes = 0;
    for (auto _ : state) {
        ipc::JsonRpcNotification note = ipc::event_notification(event);
        bytes = note.params_json ? note.params_json->size() : 0;
        benchmark::DoNotOptimize(note);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WaveformReadyNotification)->Unit(benchmark::kMicrosecond);

void BM_WaveformWriterFlush(benchmark::State& state) {
    const fs::path dir = waveform_media().dir() / "flush";
    audio::PersistentWaveformCacheEntry entry;
    entry.analysis_version = audio::kWaveformAnalysisVersion;
    entry.peaks.assign(4000, 0.5f);
    entry.thumbnail_peaks.assign(200, 0.5f);
    audio::WaveformBucket bucket;
    bucket.peak = bucket.low = bucket.mid = bucket.high = 0.5f;
    entry.buckets.assign(4000, bucket);
    std::vector<audio::WaveformBucket> buckets = entry.buckets;
    fs::create_directories(dir);
    for (int i = 0; i < 256; ++i) {
        entry.file_path = "/show/f" + std::to_string(i) + ".wav";
        // Creation times rise from 1000 to 1255, so the 256 entries differ in age as well as in
        // path.
        entry.created_at_ms = 1000 + static_cast<std::uint64_t>(i);
        // The temporary stream is closed at the end of the statement, so the entries are written
        // out before the timed part begins.
        std::ofstream(dir / audio::cache_filename(entry.file_path, 1, 1, 5)) << audio::waveform_cache_entry_text(entry);
    }
    for (auto _ : state) {
        // The batch and the limit are made anew so that no round depends on what flush_batch left
        // in them. Copying the 4,000 peaks and buckets is therefore timed with the flush.
        std::vector<audio::WaveformCacheSave> batch(1);
        batch[0].file_path = "/show/new.wav";
        batch[0].file_size = 1;
        batch[0].file_mtime = {1, 0};
        batch[0].peaks = entry.peaks;
        batch[0].thumbnail_peaks = entry.thumbnail_peaks;
        batch[0].buckets = buckets;
        batch[0].bucket_count = 4000;
        batch[0].analysis_version = audio::kWaveformAnalysisVersion;
        std::optional<std::size_t> cleanup = 256;
        audio::WaveformDiskCacheWorker::flush_batch(dir, batch, cleanup);
    }
}
BENCHMARK(BM_WaveformWriterFlush)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tiberlin::core
