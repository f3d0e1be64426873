// One periodic tick in a show of 1,000 and of 5,000 cues (groups of ten,
// audio cues of three minutes) with 20 running cue timers, each cue carrying
// a timeline marker still ahead of it, and the 3 groups that hold the first
// of them running too: the light pass, the throttles, the job intake, the
// state synchronisation and the marker and visual stages. Then the tick
// between the slices of a large batch.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/cue_edits.hpp"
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

// The tick that comes between the slices of a cue.create_many: 2,500 memo
// cues (ten slices) put in at the end since the last tick, on a show of
// 5,000 and of 100,000 grouped cues (the show grows by that much at each
// iteration). What follows the cues (their health rows, the LTC counts)
// takes in the cues added; the rows wait for the batch's end. Beside it, a
// full synchronisation after the same slices, as the batch's end makes it
// (and as the tick made it before it left the rows).
template <bool kFullSync>
void between_batch_slices(benchmark::State& state) {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, static_cast<std::size_t>(state.range(0)));
    engine->sync_state();
    constexpr std::size_t kAdded = 2500;
    std::vector<CueCreateItem> items(kAdded);
    for (std::size_t i = 0; i < kAdded; ++i) {
        items[i].name = "Added " + std::to_string(i);
        items[i].cue_type = cue::CueType::memo;
    }
    for (auto _ : state) {
        state.PauseTiming();
        {
            Result<CueCreateBatch> batch = CueCreateBatch::begin(*engine, items);
            while (!batch->done()) batch->apply(*engine, kBatchSliceItems);
        }
        state.ResumeTiming();
        if (kFullSync) {
            engine->sync_state();
        } else {
            testing_view(*engine).process_timers();
        }
    }
    state.SetLabel("2500 cues added since the last refresh");
}

void BM_TickBetweenBatchSlices(benchmark::State& state) { between_batch_slices<false>(state); }
void BM_FullSyncBetweenBatchSlices(benchmark::State& state) { between_batch_slices<true>(state); }

void slice_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(5000)->Arg(100000)->ArgName("cues")->Iterations(10)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_TickBetweenBatchSlices)->Apply(slice_sizes);
BENCHMARK(BM_FullSyncBetweenBatchSlices)->Apply(slice_sizes);

}  // namespace
}  // namespace tiberlin::core
