// One journaled edit of one cue (its name, through the engine call the front
// end's full update takes, with the state synchronisation after it) and one
// cue created (as cue.create does, with the synchronisation) in a show of
// 1,000 and of 5,000 cues; and 100,000 cues created in one call into a show
// of 5,000.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/components.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "diagnostics/log_setup.hpp"
#include "engine_show.hpp"

namespace tiberlin::core {
namespace {

std::unique_ptr<Engine> make_show(std::size_t cue_count) {
    diagnostics::spdlog_logger("tiberlin::core::engine")->set_level(spdlog::level::warn);
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, cue_count, "Cue notes for the operator, a line or two of text.");
    engine->show().cue_tree_dirty = true;
    engine->sync_state();
    return engine;
}

void BM_OneJournaledEdit(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = make_show(count);
    const cue::CueId target = engine->show().cue_list.cues()[count / 2 + 1].id;
    std::size_t n = 0;
    for (auto _ : state) {
        CueUpdate update;
        update.name = "Edit " + std::to_string(n++);
        auto result = engine->cue_update_full_with_conditions(target, update);
        if (!result) state.SkipWithError("edit failed");
        engine->sync_state();
    }
}
BENCHMARK(BM_OneJournaledEdit)->Arg(1000)->Arg(5000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

void BM_OneCueCreated(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = make_show(count);
    CueCreateItem item;
    item.cue_type = cue::CueType::wait;
    std::size_t n = 0;
    for (auto _ : state) {
        item.name = "New " + std::to_string(n++);
        auto created = engine->cue_create_many({item});
        if (!created) state.SkipWithError("create failed");
        engine->sync_state();
    }
}
BENCHMARK(BM_OneCueCreated)->Arg(1000)->Arg(5000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

void BM_CreateManyIntoShow(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<CueCreateItem> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        items[i].name = "New " + std::to_string(i);
        items[i].cue_type = cue::CueType::wait;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = make_show(5000);
        state.ResumeTiming();
        auto created = engine->cue_create_many(items);
        if (!created) state.SkipWithError("create failed");
        engine->sync_state();
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateManyIntoShow)->Arg(100000)->ArgName("items")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tiberlin::core
