// Tree queries over large cue lists of three shapes: flat, three levels deep
// and long parent chains. The list keeps its index between queries: these
// measure the walks, not the building of the index.

#include <benchmark/benchmark.h>

#include "cue/list.hpp"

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

BENCHMARK(BM_TraverseCanonical)->Apply(shapes);
BENCHMARK(BM_SubtreeIdsInFlatOrder)->Apply(shapes);

}  // namespace
}  // namespace tiberlin::cue
