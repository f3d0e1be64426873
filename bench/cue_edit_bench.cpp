// One journaled edit of one cue (its name, through the engine call the front
// end's full update takes, with the state synchronisation after it) in a
// show of 1,000 and of 5,000 cues; one cue created (as cue.create does),
// deleted, moved up or down, and moved from its group into a group far away
// (each with the synchronisation) in a show of 1,000, 5,000 and 20,000 cues;
// five cues pasted or duplicated, a group duplicated, two cues grouped and
// ungrouped in a show of 20,000; and 100,000 cues created in one call into a
// show of 5,000.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/show/cue_edits.hpp"
#include "cue/id.hpp"
#include "cue/list.hpp"
#include "diagnostics/log_setup.hpp"
#include "engine_show.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"

namespace tiberlin::core {
namespace {

std::unique_ptr<Engine> make_show(std::size_t cue_count) {
    diagnostics::spdlog_logger("tiberlin::core::engine")->set_level(spdlog::level::warn);
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, cue_count, "Cue notes for the operator, a line or two of text.");
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    return engine;
}

void BM_OneJournaledEdit(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = make_show(count);
    const cue::CueId target = engine->show().cue_list().cues()[count / 2 + 1].id;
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
        auto created = testing_view(*engine).cue_create_many({item});
        if (!created) state.SkipWithError("create failed");
        engine->sync_state();
    }
}
BENCHMARK(BM_OneCueCreated)->Arg(1000)->Arg(5000)->Arg(20000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// A cue inside a group in the middle of the show; put back, untimed, after each deletion.
void BM_OneCueDeleted(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = make_show(count);
    const std::size_t at = count / 2 + 1;
    const cue::Cue doomed = engine->show().cue_list().cues()[at];
    for (auto _ : state) {
        auto deleted = engine->cue_delete(doomed.id);
        if (!deleted) state.SkipWithError("delete failed");
        engine->sync_state();
        state.PauseTiming();
        engine->show().edit_cue_list().insert(at, {doomed});
        engine->sync_state();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OneCueDeleted)->Arg(1000)->Arg(5000)->Arg(20000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// Up and down by turns, inside its group.
void BM_OneCueMovedUpOrDown(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = make_show(count);
    const cue::CueId moved = engine->show().cue_list().cues()[count / 2 + 5].id;
    bool up = true;
    for (auto _ : state) {
        auto result = engine->move_many_cues({moved}, up ? "up" : "down");
        if (!result) state.SkipWithError("move failed");
        engine->sync_state();
        up = !up;
    }
}
BENCHMARK(BM_OneCueMovedUpOrDown)->Arg(1000)->Arg(5000)->Arg(20000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// Between its own group in the middle of the show and the second group from
// the top, by turns: every row between the two places moves.
void BM_OneCueMovedIntoAFarGroup(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = make_show(count);
    const auto& cues = engine->show().cue_list().cues();
    const cue::CueId moved = cues[count / 2 + 5].id;
    const cue::CueId home = cues[count / 2].id;
    const cue::CueId far = cues[10].id;
    bool away = true;
    for (auto _ : state) {
        auto result = engine->cue_move_structural(moved, away ? far : home, cue::MovePosition::inside);
        if (!result) state.SkipWithError("move failed");
        engine->sync_state();
        away = !away;
    }
}
BENCHMARK(BM_OneCueMovedIntoAFarGroup)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->ArgName("cues")
    ->Unit(benchmark::kMicrosecond);

// Five cues of a group in the middle of the show pasted after another cue
// there, as roots. The show grows by the copies (by a few percent over a
// run): an undo between would cost far more than the paste, timed or not.
void BM_FiveCuesPasted(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = make_show(count);
    const auto& cues = engine->show().cue_list().cues();
    const std::vector<cue::Cue> clipboard(cues.begin() + static_cast<std::ptrdiff_t>(count / 2 + 1),
                                          cues.begin() + static_cast<std::ptrdiff_t>(count / 2 + 6));
    const cue::CueId target = cues[count / 2 + 20].id;
    for (auto _ : state) {
        auto pasted = testing_view(*engine).paste_cues(clipboard, target, cue::MovePosition::after);
        if (!pasted) state.SkipWithError("paste failed");
        engine->sync_state();
    }
}
BENCHMARK(BM_FiveCuesPasted)->Arg(20000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// Five cues of a group in the middle of the show duplicated, each copy
// after its cue; the show grows as for the paste.
void BM_FiveCuesDuplicated(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = make_show(count);
    const auto& cues = engine->show().cue_list().cues();
    std::vector<cue::CueId> ids;
    for (std::size_t i = count / 2 + 1; i < count / 2 + 6; ++i) ids.push_back(cues[i].id);
    for (auto _ : state) {
        auto copies = testing_view(*engine).duplicate_many_cues(ids);
        if (!copies) state.SkipWithError("duplicate failed");
        engine->sync_state();
    }
}
BENCHMARK(BM_FiveCuesDuplicated)->Arg(20000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// A group of ten in the middle of the show duplicated behind itself; the
// show grows as for the paste.
void BM_OneGroupDuplicated(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = make_show(count);
    const cue::CueId group = engine->show().cue_list().cues()[count / 2].id;
    for (auto _ : state) {
        auto copies = engine->duplicate_cue_subtree(group);
        if (!copies) state.SkipWithError("duplicate failed");
        engine->sync_state();
    }
}
BENCHMARK(BM_OneGroupDuplicated)->Arg(20000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// Two cues of a group in the middle of the show wrapped into a new group,
// which is then dissolved: each timed with its synchronisation.
void BM_TwoCuesGroupedThenUngrouped(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = make_show(count);
    const auto& cues = engine->show().cue_list().cues();
    const std::vector<cue::CueId> ids{cues[count / 2 + 3].id, cues[count / 2 + 4].id};
    for (auto _ : state) {
        auto group = engine->group_from_selection(ids, "Made");
        if (!group) state.SkipWithError("group failed");
        engine->sync_state();
        if (group && !engine->ungroup_cue(group->id)) state.SkipWithError("ungroup failed");
        engine->sync_state();
    }
}
BENCHMARK(BM_TwoCuesGroupedThenUngrouped)->Arg(20000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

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
        auto created = testing_view(*engine).cue_create_many(items);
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
