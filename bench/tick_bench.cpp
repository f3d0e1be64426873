// One periodic tick in a show of 1,000 cues (groups of ten, audio cues of
// three minutes) with 20 running cue timers, each cue carrying a timeline
// marker still ahead of it: the light pass, the throttles, the job intake,
// the state synchronisation and the marker and visual stages.

#include <benchmark/benchmark.h>

#include "core/engine/components.hpp"
#include "engine_show.hpp"

namespace tiberlin::core {
namespace {

void BM_TickWithActiveTimers(benchmark::State& state) {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, 1000);
    engine->show().cue_tree_dirty = true;
    std::size_t started = 0;
    for (auto& c : engine->show().cue_list.cues) {
        if (c.cue_type != cue::CueType::audio || started == 20) continue;
        cue::TimelineMarker marker;
        marker.id = "m-" + c.id.text;
        marker.name = "Ahead";
        marker.time_ms = 170'000;
        c.markers.push_back(marker);
        bench::start_running(*engine, c);
        ++started;
    }
    engine->sync_state();
    for (auto _ : state) engine->process_timers();
    state.SetLabel("1000 cues, 20 active timers");
}
BENCHMARK(BM_TickWithActiveTimers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
