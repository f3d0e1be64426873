// GO on the operator's critical path: one GO of a zero-length wait cue in a
// show of 1,000 and of 5,000 cues (the cue starts, completes and hands the
// arming on within the call, with its state synchronisation; info logging
// off); one GO of an OSC cue in a show where every fourth cue is one (its
// failed send changes its health row); and one light timer pass over 50
// running timers of which none has run out.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "cue/id.hpp"
#include "diagnostics/log_setup.hpp"
#include "engine_show.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"
#include "tests/support/test_ids.hpp"

namespace tiberlin::core {
namespace {

void add_waits(Engine& engine, std::size_t count, std::uint64_t duration_ms) {
    const util::SystemClock clock;
    util::SeededIdSource ids(2);
    for (std::size_t i = 0; i < count; ++i) {
        cue::Cue c = cue::Cue::make("Wait " + std::to_string(i), cue::CueType::wait, clock, ids);
        c.duration_ms = duration_ms;
        engine.show().edit_cue_list().push_back(std::move(c));
    }
    ShowDocumentTestView::mark_rows_stale(engine.show());
    engine.sync_state();
}

void BM_GoZeroLengthCue(benchmark::State& state) {
    // The info lines GO writes per cue would measure the terminal.
    diagnostics::spdlog_logger("tiberlin::core::engine")->set_level(spdlog::level::warn);
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = bench::make_bench_engine();
    add_waits(*engine, count, 0);
    const cue::CueId target = engine->show().cue_list().cues()[count / 2].id;
    for (auto _ : state) {
        testing_view(*engine).playback().arm(target);
        auto result = engine->go();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_GoZeroLengthCue)->Arg(1000)->Arg(5000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

void BM_GoControlCue(benchmark::State& state) {
    diagnostics::spdlog_logger("tiberlin::core::engine")->set_level(spdlog::level::err);
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = bench::make_bench_engine();
    const util::SystemClock clock;
    util::SeededIdSource ids(2);
    for (std::size_t i = 0; i < count; ++i) {
        const bool control = i % 4 == 0;
        cue::Cue c =
            cue::Cue::make("Cue " + std::to_string(i), control ? cue::CueType::osc : cue::CueType::wait, clock, ids);
        // Without a target the send fails at once, no packet leaves, and the
        // failure is the cue's last send result.
        c.osc_host.clear();
        c.osc_port = 0;
        engine->show().edit_cue_list().push_back(std::move(c));
    }
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    const cue::CueId target = engine->show().cue_list().cues()[count / 2].id;
    for (auto _ : state) {
        testing_view(*engine).playback().arm(target);
        auto result = engine->go();
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(std::to_string(count / 4) + " control cues");
}
BENCHMARK(BM_GoControlCue)->Arg(1000)->Arg(20000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

void BM_LightTimerPass(benchmark::State& state) {
    auto engine = bench::make_bench_engine();
    add_waits(*engine, 50, 3'600'000);
    for (const auto& c : engine->show().cue_list().cues()) bench::start_running(*engine, c);
    for (auto _ : state) testing_view(*engine).process_timers_light();
    state.SetLabel("50 active timers");
}
BENCHMARK(BM_LightTimerPass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
