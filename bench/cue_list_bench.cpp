// Tree queries over large cue lists of three shapes: flat, three levels deep
// and long parent chains. The list keeps its index between queries: these
// measure the walks, not the building of the index.

#include <benchmark/benchmark.h>

#include "cue/list.hpp"
#include "cue/records.hpp"
#include "cue/tree_rows.hpp"

namespace tiberlin::cue {
namespace {

enum Shape { flat = 0, depth3 = 1, chains = 2 };

CueList make_list(std::size_t n, Shape shape) {
    std::vector<Cue> cues;
    cues.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Cue c;
        c.id = CueId("cue-" + std::to_string(i));
        c.cue_type = CueType::group;
        if (shape == depth3 && i % 4 != 0) c.parent_id = cues[i - 1].id;
        // Chains of 200: deeper than the walk bound.
        if (shape == chains && i % 200 != 0) c.parent_id = cues[i - 1].id;
        cues.push_back(std::move(c));
    }
    return CueList(std::move(cues));
}

void BM_TraverseCanonical(benchmark::State& state) {
    const CueList list = make_list(static_cast<std::size_t>(state.range(0)), static_cast<Shape>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(list.traverse_canonical());
}

void BM_SubtreeIdsInFlatOrder(benchmark::State& state) {
    const CueList list = make_list(static_cast<std::size_t>(state.range(0)), static_cast<Shape>(state.range(1)));
    const CueId root = list.cues().front().id;
    for (auto _ : state) benchmark::DoNotOptimize(list.subtree_ids_in_flat_order(root));
}

void shapes(benchmark::internal::Benchmark* b) {
    for (const long n : {1000, 5000, 20000}) {
        for (const long shape : {flat, depth3, chains}) b->Args({n, shape});
    }
    b->ArgNames({"cues", "shape"})->Unit(benchmark::kMillisecond);
}

// What showing the list costs after one cue is added in its middle: the
// rows are built again, sharing every row that stays the same. The cue is
// taken out again, untimed, so that the list keeps its size.
void BM_RowsAfterOneInsert(benchmark::State& state) {
    CueList list = make_list(static_cast<std::size_t>(state.range(0)), static_cast<Shape>(state.range(1)));
    std::vector<std::size_t> row_of_position;
    CueTreeRows rows = build_tree_rows(list, CueTreeRows(), row_of_position);
    const CueId added("added");
    for (auto _ : state) {
        state.PauseTiming();
        Cue c;
        c.id = added;
        c.cue_type = CueType::memo;
        list.insert(list.cues().size() / 2, {std::move(c)});
        state.ResumeTiming();
        rows = build_tree_rows(list, rows, row_of_position);
        benchmark::DoNotOptimize(rows);
        state.PauseTiming();
        list.remove_all_with_id(added);
        rows = build_tree_rows(list, rows, row_of_position);
        state.ResumeTiming();
    }
}

// A top-level cue moved from the front to the end and back, as two edits:
// the list's own move, then the rows built again after it.
void BM_MoveToTheEnd(benchmark::State& state) {
    CueList list = make_list(static_cast<std::size_t>(state.range(0)), static_cast<Shape>(state.range(1)));
    std::vector<std::size_t> row_of_position;
    CueTreeRows rows = build_tree_rows(list, CueTreeRows(), row_of_position);
    const CueId first = list.cues().front().id;
    const CueId last = list.cues().back().id;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.move_cue_structural(first, last, MovePosition::after));
        rows = build_tree_rows(list, rows, row_of_position);
        benchmark::DoNotOptimize(list.move_cue_structural(first, list.cues().front().id, MovePosition::before));
        rows = build_tree_rows(list, rows, row_of_position);
    }
}

// One cue put into the middle of the records and taken out again, while a
// copy holds them as the published state and the journal do: the records'
// own part of every structural edit, which should cost the same in any show.
void BM_RecordsInsertAndEraseInTheMiddle(benchmark::State& state) {
    CueRecords records = make_list(static_cast<std::size_t>(state.range(0)), flat).cues();
    Cue c;
    c.id = CueId("added");
    const CueRecordPtr added = make_cue_record(std::move(c));
    for (auto _ : state) {
        const CueRecords held = records;
        const std::size_t at = records.size() / 2;
        records.insert(at, {added});
        records.erase({at});
        benchmark::DoNotOptimize(records);
    }
}

BENCHMARK(BM_TraverseCanonical)->Apply(shapes);
BENCHMARK(BM_RowsAfterOneInsert)->Apply(shapes);
BENCHMARK(BM_MoveToTheEnd)->Apply(shapes);
BENCHMARK(BM_SubtreeIdsInFlatOrder)->Apply(shapes);
BENCHMARK(BM_RecordsInsertAndEraseInTheMiddle)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->ArgName("cues")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::cue
