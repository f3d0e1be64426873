// preflight.check and engine.validate_show over 1,000 audio cues, each on a
// WAV file of its own made at start-up (0.1 s, 48 kHz stereo), with the JSON
// form of the reply timed with it. Each run probes every file once, so the
// time per file is reported beside ffprobe's on the same files (the best of
// three runs over a sample of 20, process start-up included).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/engine/show/show_document.hpp"
#include "core/engine/validation/show_validation.hpp"
#include "core/engine/validation/validation_diagnostic.hpp"
#include "cue/list.hpp"
#include "engine_show.hpp"
#include "json/json.hpp"
#include "json/value.hpp"
#include "preflight/preflight_issue.hpp"
#include "run_program.hpp"
#include "tests/support/show_document_view.hpp"
#include "tests/support/test_ids.hpp"

namespace tiberlin::core {
namespace {

constexpr std::size_t kFiles = 1000;
// Must not exceed kFiles, since the first files of the list are taken by index.
constexpr std::size_t kFfprobeSample = 20;

// Writes the low byte first, as WAV requires, whatever the byte order of the machine: 48,000
// (0xBB80) becomes 80 BB 00 00.
void put_u32(std::ofstream& out, std::uint32_t v) {
    const char bytes[] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                          static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}
void put_u16(std::ofstream& out, std::uint16_t v) {
    const char bytes[] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.write(bytes, 2);
}

// A plain 16-bit PCM WAV of silence.
void write_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
    std::ofstream out(path, std::ios::binary);
    // Two bytes per sample: 4800 stereo frames make 19,200 bytes. The sizes are 32-bit fields, so
    // 36 + data has to stay below 4 GiB.
    const std::uint32_t data = frames * channels * 2;
    out.write("RIFF", 4);
    // Counts what follows this field: 36 bytes of header and the data, 19,236 here. With the eight
    // bytes before it the file is 19,244 bytes long.
    put_u32(out, 36 + data);
    out.write("WAVEfmt ", 8);
    // Size of the format fields that follow, up to the "data" tag; the 1 after it marks plain PCM.
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, channels);
    put_u32(out, rate);
    // Bytes per second, 48,000 × 2 × 2 = 192,000. The next field is the size of one frame, 4 bytes
    // for 16-bit stereo, and must agree with it.
    put_u32(out, rate * channels * 2);
    put_u16(out, static_cast<std::uint16_t>(channels * 2));
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, data);
    const std::string silence(data, '\0');
    out.write(silence.data(), static_cast<std::streamsize>(silence.size()));
}

// Holds the files and the engine whose cues point at them, so both benchmarks work on the same
// show and the files are written once.
struct MediaShow {
    std::filesystem::path dir;
    std::vector<std::string> files;
    std::unique_ptr<Engine> engine;

    MediaShow() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tiberlin-bench-XXXXXX").string();
        // mkdtemp fills in the X's of pattern and returns a pointer to that same string, from
        // which the path is copied.
        dir = ::mkdtemp(pattern.data());
        for (std::size_t i = 0; i < kFiles; ++i) {
            const std::filesystem::path path = dir / ("track-" + std::to_string(i) + ".wav");
            // 4800 frames at 48,000 Hz last 0.1 s, matching the 100 ms set on the cues below.
            // Change both together.
            write_wav(path, 48000, 2, 4800);
            files.push_back(path.string());
        }
        engine = bench::make_bench_engine();
        const util::SystemClock clock;
        util::SeededIdSource ids(3);
        std::vector<cue::Cue> cues;
        for (std::size_t i = 0; i < kFiles; ++i) {
            cue::Cue c = cue::Cue::make("Cue " + std::to_string(i), cue::CueType::audio, clock, ids);
            // Each cue has a file to itself, so no two cues share a path.
            c.file_path = files[i];
            c.duration_ms = 100;
            cues.push_back(std::move(c));
        }
        engine->show().edit_cue_list().assign(std::move(cues));
        ShowDocumentTestView::mark_rows_stale(engine->show());
        engine->sync_state();
    }
    ~MediaShow() {
        // The engine goes first, while the files its cues name still exist. Left to the member
        // destructors, it would outlive the folder removed below.
        engine.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on the first call, which measure() makes before its loop, so writing the thousand files is
// not timed.
MediaShow& media_show() {
    static MediaShow show;
    return show;
}

// ffprobe's whole command per file, the best of three passes over a sample.
double ffprobe_us_per_file(const std::vector<std::string>& files) {
    // Infinity makes the first pass count as the best so far, whatever it takes.
    double best = std::numeric_limits<double>::infinity();
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kFfprobeSample; ++i) {
            // A single failed run gives 0 for the whole figure, so a 0 in the report means that
            // ffprobe could not be measured.
            if (!tiberlin::bench::run_program({"ffprobe", "-v", "error", "-show_streams", files[i]})) return 0;
        }
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        // A pass over 20 files that takes 600 ms gives 30,000 µs per file. Keeping the smallest
        // pass drops those slowed by other work on the machine.
        best = std::min(best, took.count() / kFfprobeSample);
    }
    return best;
}

// Times run(engine), which does the check, turns its result into JSON and returns the number of
// findings. The label shows the count from the last iteration.
template <class Run>
void measure(benchmark::State& state, Run run) {
    MediaShow& show = media_show();
    std::size_t findings = 0;
    double total_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        findings = run(*show.engine);
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // The guard avoids a division by zero when no iteration was run.
    const double ms = state.iterations() == 0 ? 0 : total_ms / static_cast<double>(state.iterations());
    state.counters["ms"] = ms;
    // A run of 250 ms over 1000 files comes to 250 µs each.
    state.counters["us_per_file"] = ms * 1000.0 / kFiles;
    // Called after the loop, so the ffprobe processes do not add to the measured time.
    state.counters["ffprobe_us_per_file"] = ffprobe_us_per_file(show.files);
    state.SetLabel(std::to_string(findings) + " findings, " + std::to_string(kFiles) + " files");
}

void BM_PreflightCheckAudioFiles(benchmark::State& state) {
    measure(state, [](Engine& engine) {
        const preflight::PreflightResult result = engine.preflight_check();
        const json::Value reply = json::to_value(result);
        benchmark::DoNotOptimize(reply);
        return result.errors.size() + result.warnings.size();
    });
}
// Wall time, the same measure as the counters taken from the steady clock.
BENCHMARK(BM_PreflightCheckAudioFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ValidateShowAudioFiles(benchmark::State& state) {
    measure(state, [](Engine& engine) {
        // Works on the cue list directly, where the preflight benchmark goes through a method of
        // the engine.
        const std::vector<ValidationDiagnostic> found = validate_show_cues(engine.show().cue_list().cues());
        const json::Value reply = json::to_value(found);
        benchmark::DoNotOptimize(reply);
        return found.size();
    });
}
BENCHMARK(BM_ValidateShowAudioFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tiberlin::core
