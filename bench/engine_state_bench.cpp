// The snapshot the front end reads: bringing it up to date (`sync_state`),
// taking the copy engine.get_state takes under the engine lock, and writing
// it as the JSON text of a reply (bytes/s, beside a plain copy of as many
// bytes), for shows of 100, 1,000 and 5,000 cues with 10 cues running.
// Goals: the text at >= 2 GB/s (the reply's: BM_ReplyStateText) and the lock
// held under 100 us at 5,000 cues (Release build).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/publish/publication.hpp"
#include "core/state/engine_state.hpp"
#include "engine_show.hpp"
#include "json/spliced_text.hpp"
#include "json/value.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/playback_view.hpp"
#include "tests/support/publication_view.hpp"
#include "tests/support/show_document_view.hpp"
#include "tests/support/test_ids.hpp"

namespace tiberlin::core {
namespace {

std::unique_ptr<Engine> make_running_show(std::size_t cue_count) {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, cue_count);
    util::SeededIdSource ids(3);
    const util::MonoTime now = engine->environment().clock->now_mono();
    for (std::size_t i = 1; i <= 10 && i < cue_count; ++i) {
        CueTimer t;
        t.instance_id = ids.new_id();
        t.scheduled_start = now;
        t.phase_started_at = now;
        t.actual_start = now;
        t.duration_ms = 180000;
        t.phase = CuePhase::running;
        testing_view(*engine).playback().timers().start_run(engine->show().cue_list().cues()[i].id, t);
    }
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    return engine;
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const long n : {100, 1000, 5000}) b->Arg(n);
    b->ArgName("cues")->Unit(benchmark::kMicrosecond);
}

void BM_SyncState(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) engine->sync_state();
}

// The same with the five control senders a server start makes (all off, so
// none sends): their statuses, unchanged, are not taken again.
void BM_SyncStateWithControlSenders(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    engine->initialize_outputs();
    for (auto _ : state) engine->sync_state();
}

// The text of the state written straight from the records.
void BM_WriteStateText(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = engine_state_to_json(engine->published_state());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(std::to_string(bytes) + " bytes");
}

// The peer of BM_WriteStateText: a plain copy of the same bytes, the speed
// the state text is measured against.
void BM_CopyStateBytes(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    const std::string text = engine_state_to_json(engine->published_state());
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes");
}

// The first text after the cue list changed: every section is taken and
// written afresh (later replies reuse the shared sections' text).
void BM_WriteStateTextAfresh(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PublicationTestView::forget_sources(testing_view(*engine).publication());
        engine->sync_state();
        state.ResumeTiming();
        const std::string text = engine_state_to_json(engine->published_state());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// What engine.get_state does while it holds the engine lock: the copy of
// the state (its large sections shared). The copy is dropped after the lock,
// outside the measured time.
void BM_GetStateLockHeld(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::optional<EngineState> copy(engine->state_for_reply());
        benchmark::DoNotOptimize(&*copy);
        state.PauseTiming();
        copy.reset();
        state.ResumeTiming();
    }
}

// The whole of engine.get_state after a change to the runtime: the
// synchronisation that publishes it, the copy and the text.
void BM_GetStateAfterRuntimeChange(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    CueTimer& timer = PlaybackTestView::timer(testing_view(*engine).playback(),
                                              testing_view(*engine).playback().timers().ids().front());
    for (auto _ : state) {
        timer.phase = timer.phase == CuePhase::running ? CuePhase::paused : CuePhase::running;
        engine->sync_state();
        const EngineState copy = engine->state_for_reply();
        benchmark::DoNotOptimize(engine_state_to_json(copy));
    }
}

// What an engine.get_state reply costs beside its lock: its text, borrowing
// every cue's text from the state it holds, and the one copy of each run
// that writing it to the pipe makes (here into a buffer of its size).
void BM_ReplyStateText(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    std::string out(engine_state_to_json(engine->published_state()).size() + 64, '\0');
    std::size_t bytes = 0;
    for (auto _ : state) {
        const json::SplicedText text =
            engine_state_text(std::make_shared<const EngineState>(engine->state_for_reply()));
        char* at = out.data();
        text.for_each_run([&](std::string_view run) {
            std::memcpy(at, run.data(), run.size());
            at += run.size();
        });
        bytes = text.size();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(std::to_string(bytes) + " bytes");
}

// The same text through a json::Value, the road of every other reply.
void BM_WriteStateThroughValue(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(json::dump(engine_state_to_value(engine->published_state())));
}

// What one engine.get_state costs when only timers moved.
void BM_SyncAndWriteState(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        engine->sync_state();
        benchmark::DoNotOptimize(engine_state_to_json(engine->published_state()));
    }
}

// One runtime change (a running cue paused or resumed) and the
// synchronisation that publishes it.
void BM_SyncStateAfterRuntimeChange(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    CueTimer& timer = PlaybackTestView::timer(testing_view(*engine).playback(),
                                              testing_view(*engine).playback().timers().ids().front());
    for (auto _ : state) {
        timer.phase = timer.phase == CuePhase::running ? CuePhase::paused : CuePhase::running;
        engine->sync_state();
    }
}

// The same after an edit of the cue list, which rebuilds the cue rows.
void BM_SyncAndWriteStateAfterEdit(benchmark::State& state) {
    auto engine = make_running_show(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ShowDocumentTestView::mark_rows_stale(engine->show());
        engine->sync_state();
        benchmark::DoNotOptimize(engine_state_to_json(engine->published_state()));
    }
}

BENCHMARK(BM_SyncState)->Apply(sizes);
BENCHMARK(BM_SyncStateWithControlSenders)->Apply(sizes);
BENCHMARK(BM_SyncStateAfterRuntimeChange)->Apply(sizes);
BENCHMARK(BM_WriteStateText)->Apply(sizes);
BENCHMARK(BM_CopyStateBytes)->Apply(sizes);
BENCHMARK(BM_ReplyStateText)->Apply(sizes);
BENCHMARK(BM_WriteStateTextAfresh)->Apply(sizes);
BENCHMARK(BM_GetStateLockHeld)->Apply(sizes);
BENCHMARK(BM_GetStateAfterRuntimeChange)->Apply(sizes);
BENCHMARK(BM_WriteStateThroughValue)->Apply(sizes);
BENCHMARK(BM_SyncAndWriteState)->Apply(sizes);
BENCHMARK(BM_SyncAndWriteStateAfterEdit)->Apply(sizes);

}  // namespace
}  // namespace tiberlin::core
