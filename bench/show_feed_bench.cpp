// The show feed of a show of 1,000 cues (groups of ten, audio cues of three
// minutes, 20 of them running): building the snapshot, and building it with
// the change hash that publishing computes.

#include <benchmark/benchmark.h>

#include "core/engine/components.hpp"
#include "engine_show.hpp"
#include "showfeed/publisher.hpp"
#include "showfeed/snapshot.hpp"

namespace tiberlin::core {
namespace {

std::unique_ptr<Engine> running_show() {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, 1000);
    std::size_t started = 0;
    for (const auto& c : engine->show().cue_list.cues()) {
        if (c.cue_type != cue::CueType::audio || started == 20) continue;
        bench::start_running(*engine, c);
        ++started;
    }
    engine->playback().armed_cue_id = engine->show().cue_list.cues()[500].id;
    return engine;
}

void BM_ShowFeedBuild(benchmark::State& state) {
    auto engine = running_show();
    for (auto _ : state) {
        auto snapshot = showfeed::snapshot::build(*engine);
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetLabel("1000 cues");
}
BENCHMARK(BM_ShowFeedBuild)->Unit(benchmark::kMicrosecond);

void BM_ShowFeedBuildAndHash(benchmark::State& state) {
    auto engine = running_show();
    for (auto _ : state) {
        const auto snapshot = showfeed::snapshot::build(*engine);
        benchmark::DoNotOptimize(showfeed::snapshot_hash(snapshot));
    }
    state.SetLabel("1000 cues");
}
BENCHMARK(BM_ShowFeedBuildAndHash)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
