// One periodic tick in a show of 1,000 and of 5,000 cues (groups of ten,
// audio cues of three minutes) with 20 running cue timers, each cue carrying
// a timeline marker still ahead of it, and the 3 groups that hold the first
// of them running too: the light pass, the throttles, the job intake, the
// state synchronisation and the marker and visual stages.

#include <benchmark/benchmark.h>

#include "cue/types/timeline_marker.hpp"
#include "engine_show.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"

namespace tiberlin::core {
namespace {

void BM_TickWithActiveTimers(benchmark::State& state) {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, static_cast<std::size_t>(state.range(0)));
    ShowDocumentTestView::mark_rows_stale(engine->show());
    std::size_t started = 0;
    std::size_t groups = 0;
    for (std::size_t i = 0; i < engine->show().cue_list().size(); ++i) {
        const cue::Cue& c = engine->show().cue_list().cues()[i];
        if (c.cue_type == cue::CueType::group && groups < 3) {
            // A running group lasts while a cue inside it runs.
            bench::start_running(*engine, c);
            ++groups;
            continue;
        }
        if (c.cue_type != cue::CueType::audio || started == 20) continue;
        cue::TimelineMarker marker;
        marker.id = "m-" + c.id.text;
        marker.name = "Ahead";
        marker.time_ms = 170'000;
        engine->show().edit_cue_list().modify_at(i, [&](cue::Cue& changed) { changed.markers.push_back(marker); });
        bench::start_running(*engine, engine->show().cue_list().cues()[i]);
        ++started;
    }
    engine->sync_state();
    for (auto _ : state) testing_view(*engine).process_timers();
    state.SetLabel("20 active timers, 3 running groups");
}
BENCHMARK(BM_TickWithActiveTimers)->Arg(1000)->Arg(5000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
