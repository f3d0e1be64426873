// Audio analysis, on a 5-minute 44.1 kHz stereo tone with a moving pitch
// (made with ffmpeg at start-up):
// - decoding a WAV, MP3 and AAC file to mono (ms), beside
//   `ffmpeg -i <file> -ac 1 -f f32le -` on the same file (its -benchmark
//   "rtime", and the whole command);
// - the peak envelope plus the basic buckets over the 13.2 M mono samples
//   (bytes/s of samples);
// - building the analysis asset from the interleaved samples, whole and per
//   stage (mix levels, bands, onset curve, channel lanes);
// - the peak memory of decoding and analysing a 1-hour stereo file (decoded
//   by a synthetic decoder, so no 600 MB file is written): the process's
//   high-water mark after the run, beside the size of the decoded samples.
//   TIBERLIN_BENCH_ANALYSIS_SECONDS shortens the hour;
// - tempo analysis of a cached asset of a 5-minute 120 BPM click track (ms):
//   the whole beat-grid suggestion, then the v1 detection, the low-band
//   check and the v2 diagnostic alone, and the first-beat comb;
// - the tempo of 30-second click tracks at 90, 120, 140 and 174 BPM and of a
//   mixed 128 BPM file (kick on the beat, hats on the eighths), read from the
//   WAV file: the BPM found and the time per file, beside `aubio tempo`
//   (aubio-tools) on the same files. aubio is a peer, not a reference: the
//   counters show both answers and the BPM the file was made at.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/audio_asset.hpp"
#include "analysis/bpm_analysis.hpp"
#include "analysis/bpm_detection.hpp"
#include "analysis/bpm_detection_v2.hpp"
#include "analysis/first_beat_alignment.hpp"
#include "analysis/onset_detection.hpp"
#include "audio/waveform.hpp"
#include "audio/waveform_decode.hpp"
#include "json/json.hpp"
#include "platform/filedec/decoder.hpp"
#include "run_program.hpp"
#include "tests/support/frequency_levels.hpp"

namespace tiberlin::analysis {
namespace {

namespace fs = std::filesystem;
using AnalysisClock = std::chrono::steady_clock;
using testing::compute_frequency_band_levels_default;

// The target duration counts in double, so parts of a millisecond survive: 1,500 microseconds
// gives 1.5, not 1.
double analysis_ms_since(AnalysisClock::time_point start) {
    return std::chrono::duration<double, std::milli>(AnalysisClock::now() - start).count();
}

// Owns a temporary folder with the same tone in three encodings. The files are made in the
// constructor, while the decoded samples and the ffmpeg timings are filled in on first request and
// then kept. Nothing here locks, so those first requests must not come from two threads at once.
class AnalysisMedia {
public:
    AnalysisMedia() {
        std::string pattern = (fs::temp_directory_path() / "tiberlin-analysis-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // writable buffer, and dir_ can be set only after it has succeeded.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        // The "|" separates the two channel expressions, so left and right carry different tones.
        // On the left, the phase term 20*sin(t) moves the pitch by 20*cos(t)/(2*PI), about 3.2 Hz
        // either side of 440. 300 s at 44,100 Hz make 13,230,000 frames.
        const std::string tone = "aevalsrc=0.5*sin(440*2*PI*t+20*sin(t))|0.25*sin(660*2*PI*t):s=44100:d=300";
        make("wav", {"-c:a", "pcm_s16le"}, tone);
        make("mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, tone);
        make("aac", {"-c:a", "aac", "-b:a", "192k", "-f", "adts"}, tone);
    }
    ~AnalysisMedia() {
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing, since an exception
        // leaving a destructor would end the process.
        fs::remove_all(dir_, ignored);
    }

    // Throws std::out_of_range for a kind the constructor did not make.
    std::string file(const std::string& kind) const { return files_.at(kind).string(); }

    // Best of three runs of `ffmpeg -i <file> -ac 1 -f f32le -`.
    bench::FfmpegTiming ffmpeg_timing(const std::string& kind) {
        // A benchmark entered again for the same kind, as with repetitions, gets the first
        // measurement back and does not run ffmpeg again.
        if (auto known = ffmpeg_.find(kind); known != ffmpeg_.end()) return known->second;
        return ffmpeg_[kind] = bench::best_ffmpeg_timing({"-i", file(kind), "-ac", "1", "-f", "f32le", "-"});
    }

    // The first call decodes the WAV file, so callers fetch the samples before their timed loop.
    // The optional is never reset afterwards, which keeps the returned reference valid for as long
    // as this object lives.
    const audio::InterleavedAudio& interleaved() {
        if (!interleaved_) {
            auto decoded = audio::decode_audio_to_interleaved(file("wav"));
            if (!decoded) throw std::runtime_error("cannot decode the WAV file: " + decoded.error());
            interleaved_ = std::move(*decoded);
        }
        return *interleaved_;
    }
    // Same pattern as interleaved(), but with one sample per frame: 13,230,000 floats take about
    // 53 MB, held until the process exits.
    const audio::MonoAudio& mono() {
        if (!mono_) {
            auto decoded = audio::decode_audio_to_mono(file("wav"));
            if (!decoded) throw std::runtime_error("cannot decode the WAV file: " + decoded.error());
            mono_ = std::move(*decoded);
        }
        return *mono_;
    }

private:
    // Needs dir_ to be set already. The path is recorded after ffmpeg has been run, so an
    // exception from that step leaves no entry in files_.
    void make(const std::string& kind, const std::vector<std::string>& codec, const std::string& source) {
        const fs::path out = dir_ / ("five-minutes." + kind);
        bench::make_with_ffmpeg(out, source, codec);
        files_[kind] = out;
    }

    fs::path dir_;
    std::map<std::string, fs::path> files_;
    std::map<std::string, bench::FfmpegTiming> ffmpeg_;
    std::optional<audio::InterleavedAudio> interleaved_;
    std::optional<audio::MonoAudio> mono_;
};

// Built on first use, so a run filtered down to benchmarks that never call this does not start
// ffmpeg. The static's destructor removes the folder at normal exit.
AnalysisMedia& analysis_media() {
    static AnalysisMedia media;
    return media;
}

// Indexed by range(0) of BM_DecodeToMono. The entries must match the kinds made by AnalysisMedia,
// and the DenseRange at the registration must cover the same indices.
const char* const kDecodeKinds[] = {"wav", "mp3", "aac"};

// Keeps its own millisecond total beside the framework's time, so that the mean can stand as a
// counter in the same unit as the two ffmpeg figures.
void BM_DecodeToMono(benchmark::State& state) {
    const std::string kind = kDecodeKinds[state.range(0)];
    state.SetLabel(kind + ", 5 min stereo 44.1 kHz");
    // The first call encodes all three files, which is why it stands before the loop.
    const std::string file = analysis_media().file(kind);
    double total_ms = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        const auto start = AnalysisClock::now();
        auto mono = audio::decode_audio_to_mono(file);
        // Read straight after the call, so the checks below and the freeing of the samples at the
        // end of the pass stay out of the "ms" counter, though the framework's own time includes
        // them.
        total_ms += analysis_ms_since(start);
        if (!mono) {
            state.SkipWithError("decoding failed");
            return;
        }
        frames = mono->samples.size();
        benchmark::DoNotOptimize(mono->samples.data());
    }
    // The ffmpeg runs happen after the loop has ended and so add nothing to the measured time.
    const auto [rtime, command] = analysis_media().ffmpeg_timing(kind);
    state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["ffmpeg_rtime_ms"] = rtime;
    state.counters["ffmpeg_command_ms"] = command;
}

void BM_PeaksAndBasicBuckets(benchmark::State& state) {
    // Any decoding this triggers is finished before timing starts.
    const std::vector<float>& samples = analysis_media().mono().samples;
    state.SetLabel(std::to_string(samples.size()) + " mono samples, 4000 peaks and buckets");
    for (auto _ : state) {
        std::vector<float> peaks = audio::compute_peaks_from_mono(samples, audio::kDisplayPeakCount);
        std::vector<audio::WaveformBucket> buckets =
            audio::compute_basic_buckets_from_mono(samples, audio::kDisplayPeakCount);
        benchmark::DoNotOptimize(peaks.data());
        benchmark::DoNotOptimize(buckets.data());
    }
    // With 13,230,000 samples of 4 bytes, each pass counts as 52,920,000 bytes. The samples are
    // counted once although both functions read them.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(samples.size() * sizeof(float)));
}

// The order is shared with the names array and the DenseRange(0, 4) in the registration: range(0)
// is cast straight to this type, so a new stage has to be added in all three places.
enum class AssetStage { whole, levels, bands, onset, lanes };

void BM_AssetFromInterleaved(benchmark::State& state) {
    const auto stage = static_cast<AssetStage>(state.range(0));
    const char* const names[] = {"whole asset", "mix levels", "bands", "onset curve", "channel lanes"};
    state.SetLabel(std::string(names[state.range(0)]) + ", 5 min stereo 44.1 kHz");
    const audio::InterleavedAudio& audio = analysis_media().interleaved();
    // The single stages work on the decoder's own mono output, while the whole asset starts from
    // the interleaved samples. The stage times therefore need not add up to the whole.
    const std::vector<float>& mix = analysis_media().mono().samples;
    for (auto _ : state) {
        switch (stage) {
            case AssetStage::whole: {
                AudioAnalysisAsset asset =
                    AudioAnalysisAsset::from_interleaved_samples({}, audio.samples, audio.channels, audio.sample_rate);
                benchmark::DoNotOptimize(asset.waveform_levels.data());
                break;
            }
            case AssetStage::levels:
                benchmark::DoNotOptimize(compute_waveform_levels_default(mix, audio.sample_rate).data());
                break;
            case AssetStage::bands:
                benchmark::DoNotOptimize(compute_frequency_band_levels_default(mix, audio.sample_rate).data());
                break;
            case AssetStage::onset:
                benchmark::DoNotOptimize(compute_spectral_flux_onset_curve(mix, audio.sample_rate));
                break;
            case AssetStage::lanes: {
                // Allocating the lane and pulling each channel out of the interleaved samples are
                // part of the measured time. Sample i of channel j sits at i * channels + j, so in
                // stereo sample 3 of the right channel is at index 7.
                std::vector<float> lane(audio.samples.size() / audio.channels);
                for (std::size_t j = 0; j < audio.channels; ++j) {
                    for (std::size_t i = 0; i < lane.size(); ++i) lane[i] = audio.samples[i * audio.channels + j];
                    benchmark::DoNotOptimize(compute_waveform_levels_default(lane, audio.sample_rate).data());
                }
                break;
            }
        }
    }
    // An item is a frame, not a sample, so one pass over a stereo file counts half the length of
    // the interleaved vector.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(audio.samples.size() / audio.channels));
}

// A stereo tone of any length, decoded from nothing.
class SyntheticDecoder final : public platform::filedec::AudioFileDecoder {
public:
    // 441 samples at 44,100 Hz are exactly one cycle of a 100 Hz sine, so the table can repeat
    // without a jump at the seam.
    explicit SyntheticDecoder(std::uint64_t frames) : frames_(frames), period_(441) {
        for (std::size_t i = 0; i < period_.size(); ++i)
            period_[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 441.0));
    }
    std::uint32_t sample_rate() const override { return 44100; }
    std::uint16_t channels() const override { return 2; }
    std::optional<std::chrono::nanoseconds> total_duration() const override {
        // Multiplying before dividing keeps the fraction of a second. One hour is 158,760,000
        // frames, and times 10^9 that is about 1.6e17, well inside 64 bits; the product would wrap
        // only beyond roughly 116 hours.
        return std::chrono::nanoseconds(static_cast<std::int64_t>(frames_ * 1'000'000'000ULL / 44100));
    }
    // Returns the number of floats written, not frames. Only whole frames are written, so a span
    // of 5 receives 4 floats and its last element stays untouched. Once every frame has been
    // delivered the result is 0.
    Result<std::size_t> read(std::span<float> dst) override {
        std::size_t n = 0;
        while (n + 2 <= dst.size() && position_ < frames_) {
            const float x = period_[position_ % period_.size()];
            dst[n++] = x;
            dst[n++] = 0.5f * x;
            ++position_;
        }
        return n;
    }
    // With no way back to the start, a decoder serves for one pass, which is why the benchmark
    // builds a new one in every iteration.
    Result<void> seek(std::chrono::nanoseconds) override { return fail("no seeking"); }

private:
    std::uint64_t frames_;
    // Counts frames, so it moves on by one for every two floats written.
    std::uint64_t position_ = 0;
    std::vector<float> period_;
};

// The process's resident high-water mark in bytes; resets it first when
// `reset` (Linux: "5" in clear_refs).
std::uint64_t resident_peak_bytes(bool reset) {
    // The inner scope matters: the "5" sits in the stream's buffer until the destructor closes the
    // file at the brace. Without it, the status below would be read before the reset took place. A
    // failed open or write is ignored, and the mark then still covers the whole life of the
    // process.
    if (reset) {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    std::ifstream status("/proc/self/status");
    // The kernel gives this value in kB. Skipping the six characters of "VmHWM:" leaves strtoull
    // to pass over the blanks and stop at the unit, so "VmHWM:   2048 kB" becomes 2,097,152 bytes.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    // Reached when the status file has no such line. On Linux ru_maxrss is in kB too, hence the
    // same factor.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

void BM_PeakMemoryOfALongFile(benchmark::State& state) {
    const char* seconds_text = std::getenv("TIBERLIN_BENCH_ANALYSIS_SECONDS");
    // Text that does not begin with a number parses as 0, which gives a run with no frames. When
    // the variable is unset the length is one hour.
    const std::uint64_t seconds = seconds_text != nullptr ? std::strtoull(seconds_text, nullptr, 10) : 3600;
    const std::uint64_t frames = seconds * 44100;
    state.SetLabel(std::to_string(seconds) + " s stereo 44.1 kHz: decode interleaved, then the asset");
    std::uint64_t peak = 0, before = 0, decoded_bytes = 0, asset_bytes = 0;
    for (auto _ : state) {
        // Right after the reset the mark equals what is resident now, including samples kept by
        // benchmarks that ran earlier in this process. It is reported beside the peak and not
        // subtracted from it.
        before = resident_peak_bytes(true);
        SyntheticDecoder decoder(frames);
        // The last argument is the size the samples would have as 16-bit stereo: 158,760,000
        // frames * 4 bytes, about 635 MB for the hour.
        auto audio =
            audio::waveform_decode::decode_interleaved(decoder, "synthetic", frames * 2 * sizeof(std::int16_t));
        if (!audio) {
            state.SkipWithError("decoding failed");
            return;
        }
        // Uses capacity, not size, so that spare room left by the vector's growth is counted as
        // memory held. The hour's samples alone are 317,520,000 floats, about 1.27 GB.
        decoded_bytes = audio->samples.capacity() * sizeof(float);
        AudioAnalysisAsset asset =
            AudioAnalysisAsset::from_interleaved_samples({}, audio->samples, audio->channels, audio->sample_rate);
        // Must be read before the asset is turned into text on the next line, or that text would
        // raise the mark. The time spent on the text still falls inside the measured iteration.
        peak = resident_peak_bytes(false);
        asset_bytes = json::to_text(asset).size();
    }
    state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1e6;
    state.counters["rss_before_mb"] = static_cast<double>(before) / 1e6;
    state.counters["decoded_samples_mb"] = static_cast<double>(decoded_bytes) / 1e6;
    state.counters["asset_text_mb"] = static_cast<double>(asset_bytes) / 1e6;
}

// A 10 ms 1 kHz burst every beat, mono, as an asset built once.
const AudioAnalysisAsset& click_asset() {
    static const AudioAnalysisAsset asset = [] {
        constexpr double rate = 44100.0;
        std::vector<float> samples(static_cast<std::size_t>(300 * rate), 0.0f);
        // A step of 0.5 s is 22,050 samples, which gives 120 beats a minute and 600 bursts in 300
        // s.
        for (double start = 0; start < static_cast<double>(samples.size()); start += 0.5 * rate) {
            const auto s = static_cast<std::size_t>(start);
            // 441 samples are the 10 ms of a burst; the second condition stops one that would run
            // past the end of the track.
            for (std::size_t i = 0; i < 441 && s + i < samples.size(); ++i)
                samples[s + i] =
                    static_cast<float>(0.9 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
        }
        AudioAnalysisMetadata m;
        m.file_path = "/bench/click-120.wav";
        m.sample_rate = static_cast<float>(rate);
        m.analysis_version = kAnalysisSubstrateVersion;
        return AudioAnalysisAsset::from_samples(m, samples, static_cast<float>(rate));
    }();
    return asset;
}

// 0: the whole suggestion; 1: v1 detection; 2: low-band curve and check;
// 3: v2 diagnostic.
void BM_TempoFromAsset(benchmark::State& state) {
    // The first call builds the asset, so it has to stay outside the loop.
    const auto& asset = click_asset();
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                benchmark::DoNotOptimize(bpm_analysis::AudioBpmAnalyzer::analyze_from_asset(asset, std::nullopt));
                break;
            case 1:
                // Dereferenced without a check: this relies on the asset of the click track having
                // an onset curve.
                benchmark::DoNotOptimize(bpm_detection::detect_bpm_from_onset_curve(*asset.onset_curve));
                break;
            case 2: {
                // The check needs a detection as input, so this case repeats the work of case 1.
                // Subtract that time to estimate the low-band part alone.
                auto detection = bpm_detection::detect_bpm_from_onset_curve(*asset.onset_curve);
                const auto low = bpm_detection::low_band_onset_curve_from_frequency_levels(asset.frequency_levels);
                if (detection && low)
                    benchmark::DoNotOptimize(bpm_analysis::apply_low_band_check(*detection, *low, ""));
                break;
            }
            default:
                benchmark::DoNotOptimize(bpm_detection_v2::detect_bpm_v2_from_asset(asset));
                break;
        }
    }
}

void BM_FirstBeatFromAsset(benchmark::State& state) {
    const auto& asset = click_asset();
    // The 120 BPM passed in is the tempo click_asset() was built at, so the search starts from the
    // right beat length.
    for (auto _ : state)
        benchmark::DoNotOptimize(first_beat_alignment::FirstBeatAnalyzer::analyze_from_asset(asset, nullptr, 120.0));
}

// 16-bit mono PCM WAV at 44.1 kHz.
void write_wav16(const fs::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    // Both helpers write the bytes in memory order. WAV fields are little-endian, so the result is
    // a valid file on little-endian machines.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts everything after itself: 4 bytes for "WAVE", 24 for the fmt chunk with
    // its header, 8 for the data header, then the samples. A 30 s track has 1,323,000 samples, so
    // 2,646,000 data bytes and 2,646,036 here.
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    // A fmt chunk of 16 bytes, followed by format 1 (PCM) and one channel.
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    // Bytes per second, then bytes per frame, then bits per sample. All three follow from one
    // 16-bit channel and have to change together with it.
    u32(44100 * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data_bytes);
    // Clamping comes first because a value beyond full scale would not fit in 16 bits: 1.2 is
    // written as 32767, and -1.0 becomes -32767.
    for (float v : samples)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767))));
}

struct TempoFile {
    double bpm = 0;
    fs::path path;
};

// Four click tracks and one mixed file, written once to a temporary folder.
const std::vector<TempoFile>& tempo_files() {
    static const std::vector<TempoFile> files = [] {
        constexpr double rate = 44100.0;
        struct RemovedAtExit {
            fs::path dir;
            ~RemovedAtExit() {
                std::error_code ignored;
                fs::remove_all(dir, ignored);
            }
        };
        // The process id keeps two runs at the same time in separate folders. Being static, the
        // object outlives this initialiser, so the files remain until normal exit.
        static const RemovedAtExit folder{fs::temp_directory_path() /
                                          ("tiberlin-tempo-bench-" + std::to_string(::getpid()))};
        const fs::path& dir = folder.dir;
        fs::create_directories(dir);
        // Adds to what is already in the buffer, so overlapping bursts sum, and cuts off whatever
        // would pass the end.
        auto add_burst = [&](std::vector<float>& s, double at, double hz, double amplitude, double ms, bool decay) {
            // Rounding happens here, while the caller's position stays fractional, so the error
            // does not build up. At 174 BPM a beat is about 15,206.9 samples: the second click
            // lands on 15,207 and the third on 30,414.
            const auto start = static_cast<std::size_t>(std::llround(at));
            const auto length = static_cast<std::size_t>(ms / 1000.0 * rate);
            for (std::size_t i = 0; i < length && start + i < s.size(); ++i) {
                const double t = static_cast<double>(i) / rate;
                // The decay falls to about 37% after 25 ms and to under 1% at the end of a 120 ms
                // kick, so it stops without an audible step. Without decay the burst keeps its
                // full level.
                const double envelope = decay ? std::exp(-t * 40.0) : 1.0;
                s[start + i] += static_cast<float>(amplitude * envelope * std::sin(2.0 * std::numbers::pi * hz * t));
            }
        };
        // The benchmark picks a file by its index in this vector, so the four clicks in this order
        // and then the mixed file must match the arguments at the registration.
        std::vector<TempoFile> out;
        for (double bpm : {90.0, 120.0, 140.0, 174.0}) {
            std::vector<float> s(static_cast<std::size_t>(30 * rate), 0.0f);
            for (double at = 0; at < static_cast<double>(s.size()); at += 60.0 / bpm * rate)
                add_burst(s, at, 1000.0, 0.9, 10.0, false);
            out.push_back({bpm, dir / fmt::format("click-{}.wav", static_cast<int>(bpm))});
            write_wav16(out.back().path, s);
        }
        std::vector<float> mixed(static_cast<std::size_t>(30 * rate), 0.0f);
        // 20,671.875 samples, a value a double holds exactly, so 30 s contain 64 beats. Each hat
        // starts half a beat after its kick.
        const double beat = 60.0 / 128.0 * rate;
        for (double at = 0; at < static_cast<double>(mixed.size()); at += beat) {
            add_burst(mixed, at, 60.0, 0.7, 120.0, true);
            add_burst(mixed, at + beat / 2, 6000.0, 0.2, 15.0, true);
        }
        out.push_back({128.0, dir / "mixed-128.wav"});
        write_wav16(out.back().path, mixed);
        return out;
    }();
    return files;
}

// The BPM `aubio tempo` reports for the file; none when it cannot run.
std::optional<double> aubio_tempo(const fs::path& path) {
    const std::string command = "aubio tempo -i '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) text += buffer.data();
    // popen succeeds even when the program is missing, because it starts a shell. The shell then
    // exits with 127, and this check turns that into "none".
    if (::pclose(pipe) != 0) return std::nullopt;
    // Takes the last " bpm" in the output and the word before it. For "119.98 bpm" no blank or
    // newline comes earlier, so parsing starts at 0 and gives 119.98.
    const auto at = text.rfind(" bpm");
    if (at == std::string::npos) return std::nullopt;
    const auto start = text.find_last_of(" \n", at - 1);
    return std::strtod(text.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr);
}

// range(0): the file (90, 120, 140, 174 BPM clicks, mixed 128); range(1): 0
// this engine's analyser from the file, 1 `aubio tempo`.
void BM_TempoOfAFileBesideAubio(benchmark::State& state) {
    const TempoFile& file = tempo_files().at(static_cast<std::size_t>(state.range(0)));
    const bool aubio = state.range(1) == 1;
    double found = 0;
    // The two sides do not cover the same work: each aubio pass includes starting a shell and a
    // new process, while the analyser runs inside this one.
    for (auto _ : state) {
        if (aubio) {
            const auto bpm = aubio_tempo(file.path);
            if (!bpm) {
                state.SkipWithError("aubio tempo did not run (install aubio-tools)");
                // Leaves before the counters are set, so a skipped run shows no BPM instead of a
                // misleading 0.
                return;
            }
            found = *bpm;
        } else {
            const auto suggestion = bpm_analysis::AudioBpmAnalyzer::analyze(file.path.string(), 0, std::nullopt);
            if (!suggestion) {
                state.SkipWithError(suggestion.error().c_str());
                return;
            }
            found = suggestion->bpm;
        }
    }
    state.counters["made_at_bpm"] = file.bpm;
    // The answer of the last iteration, not a mean.
    state.counters["found_bpm"] = found;
    state.SetLabel(aubio ? "aubio tempo" : "tiberlin");
}

// A fixed count replaces the framework's search for one, so each format is decoded three times
// however long that takes.
BENCHMARK(BM_DecodeToMono)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeaksAndBasicBuckets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetFromInterleaved)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
// One pass is enough for the memory figures: the counters are overwritten in every iteration, so
// more passes would lengthen the run and report only the last.
BENCHMARK(BM_PeakMemoryOfALongFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TempoFromAsset)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstBeatFromAsset)->Unit(benchmark::kMillisecond);
// Every file is paired with both analysers, ten runs in all, with the two results for a file next
// to each other or at matching indices in the report.
BENCHMARK(BM_TempoOfAFileBesideAubio)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace tiberlin::analysis
