// Bulk cue edits at show scale: 100,000 items created into, and then
// deleted, moved, duplicated and pasted within, a show of 5,000 grouped cues.
// Each call also journals the edit and rebuilds the published state, which
// copies every cue; BM_BulkEditRefresh measures that part alone, so that the
// placement's own share is the difference. Goal: under 2 s for create_many,
// whole or in slices, and 0.2 s for the state text of the large show.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/show/cue_batches.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/state/engine_state.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "engine_show.hpp"
#include "json/spliced_text.hpp"
#include "project/schema/project_file.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"

namespace tiberlin::core {
namespace {

constexpr std::size_t kShow = 5'000;
constexpr std::size_t kItems = 100'000;

std::vector<CueCreateItem> memo_items() {
    std::vector<CueCreateItem> items(kItems);
    for (std::size_t i = 0; i < kItems; ++i) {
        items[i].name = "Bulk " + std::to_string(i);
        items[i].cue_type = cue::CueType::memo;
    }
    return items;
}

std::unique_ptr<Engine> make_show() {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, kShow);
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    return engine;
}

// The show with the 100,000 items created behind it; their ids.
std::pair<std::unique_ptr<Engine>, std::vector<cue::CueId>> make_large_show() {
    auto engine = make_show();
    auto created = testing_view(*engine).cue_create_many(memo_items());
    std::vector<cue::CueId> ids;
    ids.reserve(created->size());
    for (const auto& c : *created) ids.push_back(c->cue().id);
    return {std::move(engine), std::move(ids)};
}

void BM_CreateMany(benchmark::State& state) {
    const std::vector<CueCreateItem> items = memo_items();
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = make_show();
        state.ResumeTiming();
        benchmark::DoNotOptimize(testing_view(*engine).cue_create_many(items));
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kItems));
}

// The same as cue.create_many runs it: a slice of items at a time, with the
// state refreshed between two slices as the tick that takes the lock then
// does. What grows with the list per slice shows here and not above.
void BM_CreateManyInSlices(benchmark::State& state) {
    const std::vector<CueCreateItem> items = memo_items();
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = make_show();
        state.ResumeTiming();
        Result<CueCreateBatch> batch = CueCreateBatch::begin(*engine, items);
        while (!batch->done()) {
            batch->apply(*engine, kBatchSliceItems);
            engine->sync_state();
        }
        benchmark::DoNotOptimize(batch->finish(*engine));
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kItems));
}

// A large show's state text made twice by `render` (the first after the edit,
// every cue's text written; then one after it), timed apart.
template <class Render>
void first_and_again(benchmark::State& state, Render render) {
    using Clock = std::chrono::steady_clock;
    const auto ms_since = [](Clock::time_point from) {
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto [engine, ids] = make_large_show();
        state.ResumeTiming();
        auto began = Clock::now();
        const auto first = render(*engine);
        state.counters["first_ms"] = ms_since(began);
        began = Clock::now();
        const auto again = render(*engine);
        state.counters["again_ms"] = ms_since(began);
        benchmark::DoNotOptimize(&first);
        benchmark::DoNotOptimize(&again);
        state.PauseTiming();
        state.SetLabel(std::to_string(first.size()) + " bytes");
        engine.reset();
        state.ResumeTiming();
    }
}

// engine.get_state's text of the show with the 100,000 items behind it.
void BM_LargeShowStateText(benchmark::State& state) {
    first_and_again(state, [](Engine& engine) { return engine_state_to_json(engine.state_for_reply()); });
}

// The same as the reply writes it: the text borrows every cue's text from
// the state, so only the first one writes them.
void BM_LargeShowReplyText(benchmark::State& state) {
    first_and_again(state, [](Engine& engine) {
        return engine_state_text(std::make_shared<const EngineState>(engine.state_for_reply()));
    });
}

// Half of the items inside the show's first group, placed behind it.
void BM_CreateManyIntoAGroup(benchmark::State& state) {
    std::vector<CueCreateItem> items = memo_items();
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = make_show();
        const cue::CueId group = engine->show().cue_list().cues().front().id;
        for (std::size_t i = 0; i < items.size(); i += 2) items[i].parent_id = group;
        items.front().insert_after_id = group;
        state.ResumeTiming();
        benchmark::DoNotOptimize(testing_view(*engine).cue_create_many(items));
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kItems));
}

template <class Edit>
void run_on_large_show(benchmark::State& state, Edit&& edit) {
    for (auto _ : state) {
        state.PauseTiming();
        auto [engine, ids] = make_large_show();
        state.ResumeTiming();
        edit(*engine, ids);
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kItems));
}

void BM_DeleteMany(benchmark::State& state) {
    run_on_large_show(state, [](Engine& e, const std::vector<cue::CueId>& ids) {
        benchmark::DoNotOptimize(testing_view(e).delete_many_cues(ids));
    });
}

void BM_MoveManyToTarget(benchmark::State& state) {
    run_on_large_show(state, [](Engine& e, const std::vector<cue::CueId>& ids) {
        const cue::CueId target = e.show().cue_list().cues()[10].id;
        benchmark::DoNotOptimize(e.move_many_cues_to_target(ids, target, cue::MovePosition::before));
    });
}

void BM_MoveManyUp(benchmark::State& state) {
    run_on_large_show(state, [](Engine& e, const std::vector<cue::CueId>& ids) {
        benchmark::DoNotOptimize(e.move_many_cues(ids, "up"));
    });
}

void BM_DuplicateMany(benchmark::State& state) {
    run_on_large_show(state, [](Engine& e, const std::vector<cue::CueId>& ids) {
        benchmark::DoNotOptimize(testing_view(e).duplicate_many_cues(ids));
    });
}

void BM_Paste(benchmark::State& state) {
    run_on_large_show(state, [](Engine& e, const std::vector<cue::CueId>& ids) {
        std::vector<cue::Cue> clipboard(e.show().cue_list().cues().end() - static_cast<std::ptrdiff_t>(ids.size()),
                                        e.show().cue_list().cues().end());
        const cue::CueId target = e.show().cue_list().cues()[10].id;
        benchmark::DoNotOptimize(testing_view(e).paste_cues(std::move(clipboard), target, cue::MovePosition::after));
    });
}

// What every one of the calls above ends with on a list of 105,000 cues:
// the journal entry (a snapshot of the project) and the state rebuilt with
// every cue copied and the cue tree walked.
void BM_BulkEditRefresh(benchmark::State& state) {
    auto [engine, ids] = make_large_show();
    for (auto _ : state) {
        project::ProjectFile before = testing_view(*engine).project_snapshot();
        engine->show().edit_cue_list().modify_at(kShow + 1, [](cue::Cue& c) { c.name += "!"; });
        testing_view(*engine).record_mutation("bench", "bench", {}, std::move(before));
        ShowDocumentTestView::mark_rows_stale(engine->show());
        engine->sync_state();
    }
}

void BM_SyncStateAfterBulkEdit(benchmark::State& state) {
    auto [engine, ids] = make_large_show();
    for (auto _ : state) {
        ShowDocumentTestView::mark_rows_stale(engine->show());
        engine->sync_state();
    }
}

BENCHMARK(BM_CreateMany)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CreateManyInSlices)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CreateManyIntoAGroup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargeShowStateText)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeShowReplyText)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeleteMany)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MoveManyToTarget)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MoveManyUp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DuplicateMany)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Paste)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BulkEditRefresh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SyncStateAfterBulkEdit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tiberlin::core
