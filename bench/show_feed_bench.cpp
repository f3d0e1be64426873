// The show feed of a show of 1,000 cues (groups of ten, audio cues of three
// minutes, 20 of them running): building the snapshot, and building it with
// the change hash that publishing computes; and, at 1,000 and 5,000 cues,
// what a publication holds the engine lock for (taking the show to build
// from) beside what it held before (building the snapshot there).

#include <benchmark/benchmark.h>

#include "core/engine/publish/show_feed_source.hpp"
#include "engine_show.hpp"
#include "showfeed/publisher.hpp"
#include "showfeed/snapshot.hpp"
#include "tests/support/engine_test_view.hpp"

namespace tiberlin::core {
namespace {

std::unique_ptr<Engine> running_show(std::size_t cues = 1000) {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, cues);
    std::size_t started = 0;
    for (const auto& c : engine->show().cue_list().cues()) {
        if (c.cue_type != cue::CueType::audio || started == 20) continue;
        bench::start_running(*engine, c);
        ++started;
    }
    testing_view(*engine).playback().arm(engine->show().cue_list().cues()[500].id);
    return engine;
}

void BM_ShowFeedBuild(benchmark::State& state) {
    auto engine = running_show();
    for (auto _ : state) {
        auto snapshot = showfeed::snapshot::build(testing_view(*engine).show_feed_source());
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetLabel("1000 cues");
}
BENCHMARK(BM_ShowFeedBuild)->Unit(benchmark::kMicrosecond);

void BM_ShowFeedBuildAndHash(benchmark::State& state) {
    auto engine = running_show();
    for (auto _ : state) {
        const auto snapshot = showfeed::snapshot::build(testing_view(*engine).show_feed_source());
        benchmark::DoNotOptimize(showfeed::snapshot_hash(snapshot));
    }
    state.SetLabel("1000 cues");
}
BENCHMARK(BM_ShowFeedBuildAndHash)->Unit(benchmark::kMicrosecond);

// Under the engine lock now: the cue records are shared, the timers copied.
void BM_ShowFeedCaptureUnderLock(benchmark::State& state) {
    auto engine = running_show(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto source = testing_view(*engine).show_feed_source();
        benchmark::DoNotOptimize(source);
    }
}
BENCHMARK(BM_ShowFeedCaptureUnderLock)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Under the engine lock before: the whole snapshot and its hash.
void BM_ShowFeedBuildAndHashFormerlyUnderLock(benchmark::State& state) {
    auto engine = running_show(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto snapshot = showfeed::snapshot::build(testing_view(*engine).show_feed_source());
        benchmark::DoNotOptimize(showfeed::snapshot_hash(snapshot));
    }
}
BENCHMARK(BM_ShowFeedBuildAndHashFormerlyUnderLock)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
