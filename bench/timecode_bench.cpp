// The timecode trigger pass, which runs every 20 ms under the engine lock
// while the clock runs, in shows of 1,000 and 5,000 wait cues that all carry
// a timecode trigger (distinct frames, ten apart): a pass that crosses none
// of them, one that crosses 16 and launches them, and the first pass after
// a cue was edited, which brings the trigger index up to date. Also the timecode
// parser and formatter on their own.

#include <benchmark/benchmark.h>

#include <string>

#include "cue/types/timecode_trigger.hpp"
#include "engine_show.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/playback_view.hpp"
#include "tests/support/show_document_view.hpp"
#include "tests/support/test_ids.hpp"
#include "timecode/internal_timecode_clock.hpp"
#include "timecode/timecode.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "timecode/timecode_state.hpp"

namespace tiberlin::core {
namespace {

constexpr std::uint64_t kFirstTrigger = 1000;
constexpr std::uint64_t kTriggerSpacing = 10;

std::unique_ptr<Engine> make_triggered_show(std::size_t cue_count) {
    auto engine = bench::make_bench_engine();
    const util::SystemClock clock;
    util::SeededIdSource ids(3);
    for (std::size_t i = 0; i < cue_count; ++i) {
        cue::Cue c = cue::Cue::make("Cue " + std::to_string(i), cue::CueType::wait, clock, ids);
        c.duration_ms = 60'000;
        const timecode::Timecode at{kFirstTrigger + kTriggerSpacing * i, timecode::TimecodeRate::fps25};
        c.timecode_trigger = cue::TimecodeTrigger{true, at.format(), cue::TimecodeTriggerPolicy::fire_once};
        engine->show().edit_cue_list().push_back(std::move(c));
    }
    ShowDocumentTestView::mark_rows_stale(engine->show());
    timecode::InternalTimecodeClock& tc = PlaybackTestView::timecode_clock(testing_view(*engine).playback());
    tc.mode = timecode::TimecodeMode::internal;
    tc.state = timecode::TimecodeClockState::running;
    testing_view(*engine).playback().timecode().switch_triggers(true);
    engine->sync_state();
    return engine;
}

// One frame further than the last pass, between two triggers.
void BM_TimecodeTriggerPassNoneCrossed(benchmark::State& state) {
    auto engine = make_triggered_show(static_cast<std::size_t>(state.range(0)));
    const std::uint64_t here = kFirstTrigger + kTriggerSpacing * 100 + 5;
    PlaybackTestView::timecode_clock(testing_view(*engine).playback()).current_frame = here;
    for (auto _ : state) {
        PlaybackTestView::set_trigger_baseline(testing_view(*engine).playback(), here - 1);
        testing_view(*engine).process_timecode_triggers();
    }
    state.SetLabel("triggered cues, none crossed");
}
BENCHMARK(BM_TimecodeTriggerPassNoneCrossed)->Arg(1000)->Arg(5000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// Sixteen triggers crossed and launched; the launched cues are forgotten
// again outside the timing.
void BM_TimecodeTriggerPassSixteenCrossed(benchmark::State& state) {
    auto engine = make_triggered_show(static_cast<std::size_t>(state.range(0)));
    const std::uint64_t from = kFirstTrigger + kTriggerSpacing * 100;
    const std::uint64_t to = from + kTriggerSpacing * 16;
    PlaybackTestView::timecode_clock(testing_view(*engine).playback()).current_frame = to;
    for (auto _ : state) {
        state.PauseTiming();
        testing_view(*engine).playback().timers().end_all_runs();
        testing_view(*engine).playback().timecode().forget_fired_triggers();
        PlaybackTestView::set_trigger_baseline(testing_view(*engine).playback(), from);
        state.ResumeTiming();
        testing_view(*engine).process_timecode_triggers();
    }
    if (testing_view(*engine).playback().timecode().fired_triggers().size() != 16)
        state.SkipWithError("expected 16 launches");
    state.SetLabel("triggered cues, 16 crossed and launched");
}
BENCHMARK(BM_TimecodeTriggerPassSixteenCrossed)->Arg(1000)->Arg(5000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// An edit of one cue (its name) before each pass: the pass takes that cue
// again before it looks.
void BM_TimecodeTriggerPassAfterAnEdit(benchmark::State& state) {
    auto engine = make_triggered_show(static_cast<std::size_t>(state.range(0)));
    const std::uint64_t here = kFirstTrigger + kTriggerSpacing * 100 + 5;
    PlaybackTestView::timecode_clock(testing_view(*engine).playback()).current_frame = here;
    std::size_t edits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine->show().edit_cue_list().modify_at(0, [&](cue::Cue& c) { c.name = "Edited " + std::to_string(++edits); });
        PlaybackTestView::set_trigger_baseline(testing_view(*engine).playback(), here - 1);
        state.ResumeTiming();
        testing_view(*engine).process_timecode_triggers();
    }
    state.SetLabel("triggered cues, none crossed, the edited cue taken again");
}
BENCHMARK(BM_TimecodeTriggerPassAfterAnEdit)->Arg(1000)->Arg(5000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// The tick's job-results stage while the clock runs, between two triggers:
// with the triggers on it also works out what the next ones (16 within
// reach) would start, to have it made ahead; with them off it does not, as
// before anything was made ahead of timecode. Wait cues make nothing, so
// no preload starts: this is the look itself.
void BM_JobResultsStageWhileTimecodeRuns(benchmark::State& state) {
    auto engine = make_triggered_show(static_cast<std::size_t>(state.range(0)));
    PlaybackTestView::timecode_clock(testing_view(*engine).playback()).current_frame =
        kFirstTrigger + kTriggerSpacing * 100 + 5;
    testing_view(*engine).playback().timecode().switch_triggers(state.range(1) != 0);
    for (auto _ : state) testing_view(*engine).take_in_job_results();
    state.SetLabel(state.range(1) != 0 ? "triggers on, the next starts looked at" : "triggers off");
}
BENCHMARK(BM_JobResultsStageWhileTimecodeRuns)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->ArgNames({"cues", "triggers"})
    ->Unit(benchmark::kMicrosecond);

void BM_TimecodeParseAndFormat(benchmark::State& state) {
    const std::string texts[] = {"01:00:00:00", " 10:59:59:24 ", "00:01:00;02", "123:45:06:07"};
    std::size_t at = 0;
    for (auto _ : state) {
        const auto rate = at % 4 == 2 ? timecode::TimecodeRate::fps2997_drop : timecode::TimecodeRate::fps25;
        auto parsed = timecode::Timecode::parse(texts[at % 4], rate);
        std::string text = parsed->format();
        benchmark::DoNotOptimize(text);
        ++at;
    }
    state.SetLabel("one parse and one format");
}
BENCHMARK(BM_TimecodeParseAndFormat)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
