// The LTC outputs: the readiness recomputation every state refresh runs, on
// a show of 1,000 and 5,000 cues (half of them with an LTC assignment), as
// it stands and when the cues changed; and GO of a cue whose LTC runs 1 s
// or 600 s at 48 kHz, which should cost the same: the signal is made as it
// plays, a chunk ahead, not under the engine lock (libltc's encoder making
// the same code is timed beside our generator in ltc_bench).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "cue/id.hpp"
#include "cue/types/ltc_output.hpp"
#include "engine_show.hpp"
#include "platform/devio/devio.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/ltc_outputs_view.hpp"
#include "tests/support/test_ids.hpp"
#include "timecode/ltc_timecode.hpp"
#include "timecode/timecode_config.hpp"

namespace tiberlin::core {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;

cue::Cue output_bench_ltc_cue(std::size_t i, std::uint64_t ltc_ms) {
    cue::Cue c = cue::Cue::make("LTC " + std::to_string(i), cue::CueType::wait);
    c.id = cue::CueId("ltc-" + std::to_string(i));
    c.duration_ms = ltc_ms + 1000;
    c.ltc_output = cue::CueLtcOutputAssignment{};
    c.ltc_output->enabled = true;
    c.ltc_output->start_timecode = timecode::LtcTimecode{1, 0, 0, 0, timecode::LtcFrameRate::fps25};
    c.ltc_output->frame_rate = timecode::LtcFrameRate::fps25;
    c.ltc_output->duration_ms = ltc_ms;
    return c;
}

// Arguments: cues, and whether the cues changed since the last refresh.
void BM_LtcReadinessRecompute(benchmark::State& state) {
    auto engine = bench::make_bench_engine();
    const auto cues = static_cast<std::size_t>(state.range(0));
    for (std::size_t i = 0; i < cues; ++i) {
        cue::Cue c = output_bench_ltc_cue(i, 10'000);
        c.ltc_output->enabled = i % 2 == 0;
        engine->show().edit_cue_list().push_back(std::move(c));
    }
    const bool changed = state.range(1) != 0;
    for (auto _ : state) {
        if (changed) LtcOutputsTestView::forget_counts_version(engine->outputs().ltc());
        testing_view(*engine).recompute_ltc_output_readiness_summary(false);
        benchmark::DoNotOptimize(engine->outputs().ltc().cue_readiness());
    }
    state.SetLabel(changed ? "cues changed" : "cues as they were");
}
BENCHMARK(BM_LtcReadinessRecompute)->ArgsProduct({{1000, 5000}, {0, 1}})->Unit(benchmark::kMicrosecond);

// A virtual output in manual mode, so the voice is queued and never rendered.
struct LtcVirtualOutput {
    fs::path dir = fs::temp_directory_path() / ("tiberlin-ltc-output-bench-" + std::to_string(::getpid()));
    fs::path description = dir / "devices.json";

    LtcVirtualOutput() {
        fs::create_directories(dir);
        std::ofstream(description) << R"({"mode":"manual","devices":[{"name":"Out","output_channels":2,)"
                                      R"("default":true}]})";
    }
    ~LtcVirtualOutput() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::unique_ptr<Engine> engine() const {
        const std::string path = description.string();
        EngineEnvironment env = EngineEnvironment::from_environment([path](std::string_view name) {
            return name == platform::devio::kVirtualAudioVariable ? std::optional<std::string>(path) : std::nullopt;
        });
        env.ids = std::make_shared<util::SeededIdSource>(1);
        env.midi_outputs = std::make_shared<NoMidiOutputs>();
        return std::make_unique<Engine>(std::move(env));
    }
};

// Argument: seconds of LTC. Each iteration is one GO; the stop between is
// not timed. "GO_KB" is the heap the process allocated during the GOs, per
// GO (the feeder's first chunks included).
void BM_CueLtcGo(benchmark::State& state) {
    const LtcVirtualOutput output;
    auto engine = output.engine();
    timecode::TimecodeConfig config = engine->show().timecode_config();
    auto& policy = config.ltc_output_policy.cue_ltc_playback_policy;
    policy.allow_cue_triggered_output = true;
    policy.allow_cue_triggered_default_route = true;
    policy.block_cue_ltc_when_preflight_warnings = false;
    if (!engine->timecode_configure_full(config)) state.SkipWithError("configure refused");
    const auto seconds = static_cast<std::uint64_t>(state.range(0));
    engine->show().edit_cue_list().push_back(output_bench_ltc_cue(0, seconds * 1000));
    engine->set_show_lock(true);
    const cue::CueId id("ltc-0");
    std::size_t go_bytes = 0;
    for (auto _ : state) {
        const std::size_t before = tiberlin::bench::allocated_bytes();
        if (!testing_view(*engine).go_cue_id(id)) state.SkipWithError("GO refused");
        testing_view(*engine).process_timers();
        go_bytes += tiberlin::bench::allocated_bytes() - before;
        if (!engine->outputs().ltc().cue_output()) state.SkipWithError("cue LTC did not start");
        state.PauseTiming();
        (void)engine->stop(std::nullopt);
        state.ResumeTiming();
    }
    state.counters["signal_MB"] = static_cast<double>(seconds * kRate * sizeof(float)) / 1e6;
    state.counters["GO_KB"] =
        static_cast<double>(go_bytes) / 1e3 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_CueLtcGo)->Arg(1)->Arg(600)->Unit(benchmark::kMicrosecond);


}  // namespace
}  // namespace tiberlin::core
