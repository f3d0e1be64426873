// cue.create_many of 1,000 and of 16,000 memo cues into a show of 5,000, as
// the request layer applies it: the checks and the first slice in one hold
// of the engine lock, each further slice in one, then the journal entry and
// the state refresh in one; the reply is written after the lock is let go. Reported per batch: the longest hold (goal: at most 5 ms), the number
// of holds, the reply's writing outside the lock; the time is the whole
// batch, holds and reply. cue.delete_many of the same cues likewise.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/show/cue_batches.hpp"
#include "cue/id.hpp"
#include "diagnostics/log_setup.hpp"
#include "engine_show.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"

namespace tiberlin::core {
namespace {

using BatchClock = std::chrono::steady_clock;

std::unique_ptr<Engine> make_batch_show() {
    diagnostics::spdlog_logger("tiberlin::core::engine")->set_level(spdlog::level::warn);
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, 5'000);
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    return engine;
}

std::vector<CueCreateItem> batch_items(std::size_t count) {
    std::vector<CueCreateItem> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        items[i].name = "Batch " + std::to_string(i);
        items[i].cue_type = cue::CueType::memo;
    }
    return items;
}

// The holds of one batch run as the request layer runs it.
struct Holds {
    double longest_ms = 0;
    std::size_t count = 0;
    BatchClock::time_point began = BatchClock::now();

    void end_hold() {
        const auto now = BatchClock::now();
        longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - began).count());
        ++count;
        began = now;
    }
};

template <class Batch, class Begin, class Finish>
Holds run_batch(Engine& engine, Begin&& begin, Finish&& finish) {
    Holds holds;
    auto batch = begin(engine);
    if (!batch) return holds;
    std::size_t slices = 0;
    while (!batch->done()) {
        if (slices++ > 0) holds.end_hold();
        batch->apply(engine, kBatchSliceItems);
    }
    if (slices > 1) holds.end_hold();
    finish(*batch);
    holds.end_hold();
    return holds;
}

void report(benchmark::State& state, double longest_ms, std::size_t holds, double reply_ms) {
    state.counters["longest_hold_ms"] = longest_ms;
    state.counters["holds"] = static_cast<double>(holds);
    state.counters["reply_ms"] = reply_ms;
}

void BM_CreateManyBatch(benchmark::State& state) {
    const std::vector<CueCreateItem> items = batch_items(static_cast<std::size_t>(state.range(0)));
    double longest_ms = 0, reply_ms = 0;
    std::size_t holds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = make_batch_show();
        state.ResumeTiming();
        std::vector<cue::CueRecordPtr> created;
        const Holds h = run_batch<CueCreateBatch>(
            *engine, [&](Engine& e) { return CueCreateBatch::begin(e, items); },
            [&](CueCreateBatch& b) { created = b.finish(*engine); });
        // The reply's text, as the request layer writes it without the lock.
        const auto reply_began = BatchClock::now();
        std::size_t size = 0;
        for (const cue::CueRecordPtr& record : created) size += record->state_text().size();
        benchmark::DoNotOptimize(size);
        reply_ms = std::max(reply_ms, std::chrono::duration<double, std::milli>(BatchClock::now() - reply_began).count());
        longest_ms = std::max(longest_ms, h.longest_ms);
        holds = h.count;
        state.PauseTiming();
        created.clear();
        engine.reset();
        state.ResumeTiming();
    }
    report(state, longest_ms, holds, reply_ms);
}
BENCHMARK(BM_CreateManyBatch)->Arg(1'000)->Arg(16'000)->ArgName("items")->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeleteManyBatch(benchmark::State& state) {
    const std::vector<CueCreateItem> items = batch_items(static_cast<std::size_t>(state.range(0)));
    double longest_ms = 0;
    std::size_t holds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = make_batch_show();
        std::vector<cue::CueId> ids;
        const auto created = testing_view(*engine).cue_create_many(items);
        for (const auto& record : *created) ids.push_back(record->cue().id);
        state.ResumeTiming();
        const Holds h = run_batch<CueDeleteBatch>(
            *engine, [&](Engine& e) { return CueDeleteBatch::begin_many(e, ids); },
            [&](CueDeleteBatch& b) { b.finish(*engine); });
        longest_ms = std::max(longest_ms, h.longest_ms);
        holds = h.count;
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    report(state, longest_ms, holds, 0);
}
BENCHMARK(BM_DeleteManyBatch)->Arg(1'000)->Arg(16'000)->ArgName("items")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tiberlin::core
