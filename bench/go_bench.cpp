// GO on the operator's critical path: one GO of a zero-length wait cue in a
// show of 1,000 and of 5,000 cues (the cue starts, completes and hands the
// arming on within the call, with its state synchronisation; info logging
// off), and the same GO as a request runs it, its events held and put into
// lines as the writer does; the lines of one GO's events alone; one GO of an OSC cue in a show where every fourth cue is one (its
// failed send changes its health row); and one light timer pass over 50
// running timers of which none has run out.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/after_unlock.hpp"
#include "cue/id.hpp"
#include "diagnostics/log_setup.hpp"
#include "engine_show.hpp"
#include "ipc/types/event.hpp"
#include "ipc/types/json_rpc.hpp"
#include "runtime_events/runtime_event.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"
#include "tests/support/test_ids.hpp"
#include "util/channel.hpp"

namespace tiberlin::core {
namespace {

void add_waits(Engine& engine, std::size_t count, std::uint64_t duration_ms) {
    const util::SystemClock clock;
    util::SeededIdSource ids(2);
    for (std::size_t i = 0; i < count; ++i) {
        cue::Cue c = cue::Cue::make("Wait " + std::to_string(i), cue::CueType::wait, clock, ids);
        c.duration_ms = duration_ms;
        engine.show().edit_cue_list().push_back(std::move(c));
    }
    ShowDocumentTestView::mark_rows_stale(engine.show());
    engine.sync_state();
}

void BM_GoZeroLengthCue(benchmark::State& state) {
    // The info lines GO writes per cue would measure the terminal.
    diagnostics::spdlog_logger("tiberlin::core::engine")->set_level(spdlog::level::warn);
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = bench::make_bench_engine();
    add_waits(*engine, count, 0);
    const cue::CueId target = engine->show().cue_list().cues()[count / 2].id;
    for (auto _ : state) {
        testing_view(*engine).playback().arm(target);
        auto result = engine->go();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_GoZeroLengthCue)->Arg(1000)->Arg(5000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// The same GO as a request runs it: the front end's link attached and the
// events held for the lock's holder (the GO's cue and runtime events are
// written under the call and queued when it lets go), each queued item then
// put into the batch of lines as the writer thread does.
void BM_GoZeroLengthCueWithEvents(benchmark::State& state) {
    diagnostics::spdlog_logger("tiberlin::core::engine")->set_level(spdlog::level::warn);
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = bench::make_bench_engine();
    add_waits(*engine, count, 0);
    auto [tx, rx] = util::Channel<ipc::OutgoingMessage>::make();
    engine->attach_event_sender(std::move(tx));
    const cue::CueId target = engine->show().cue_list().cues()[count / 2].id;
    std::size_t items = 0;
    std::size_t lines = 0;
    std::string batch;
    for (auto _ : state) {
        {
            AfterUnlock after = AfterUnlock::hold(*engine);
            testing_view(*engine).playback().arm(target);
            auto result = engine->go();
            benchmark::DoNotOptimize(result);
            after.take(*engine);
        }
        batch.clear();
        while (auto message = rx.try_recv()) {
            ipc::append_line(batch, *message);
            batch.push_back('\n');
            ++items;
        }
        lines += static_cast<std::size_t>(std::count(batch.begin(), batch.end(), '\n'));
        benchmark::DoNotOptimize(batch.data());
    }
    const auto per_go = [&](std::size_t n) {
        return benchmark::Counter(static_cast<double>(n) /
                                  static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    };
    state.counters["lines_per_go"] = per_go(lines);
    state.counters["items_per_go"] = per_go(items);
}
BENCHMARK(BM_GoZeroLengthCueWithEvents)->Arg(5000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

// The lines of one GO's events written as a holder's lines are: the cue's
// pre-wait, start, completion and the next arming, and the runtime events of
// the show's start and the cue's start and completion.
void BM_GoEventLines(benchmark::State& state) {
    const auto runtime_event = [](runtime_events::RuntimeEventType type, std::uint64_t sequence) {
        runtime_events::RuntimeEvent record;
        record.id = "e8d694fb-30bd-4725-8820-948341865511-" + std::to_string(sequence) + "-88";
        record.timestamp_ms = 88;
        record.show_id = "Untitled Show";
        if (type != runtime_events::RuntimeEventType::show_started)
            record.cue_id = "fa244e3f-fe60-4a8c-8c99-cd7dff05a0b4";
        record.event_type = type;
        record.source = runtime_events::RuntimeEventSource::cue;
        record.sequence = sequence;
        record.engine_tick = sequence;
        return ipc::events::RuntimeEvent(std::move(record));
    };
    const cue::CueId cue("fa244e3f-fe60-4a8c-8c99-cd7dff05a0b4");
    const std::vector<ipc::Event> events = {
        runtime_event(runtime_events::RuntimeEventType::show_started, 1),
        ipc::events::CuePreWaitStarted{cue},
        ipc::events::CueStarted{cue},
        runtime_event(runtime_events::RuntimeEventType::cue_started, 2),
        ipc::events::CueCompleted{cue},
        runtime_event(runtime_events::RuntimeEventType::cue_completed, 3),
        ipc::events::CueArmed{cue::CueId("6f8ad5ee-f5df-4ba3-829d-76812e7a59c8")},
    };
    std::string lines;
    for (auto _ : state) {
        lines.clear();
        for (const ipc::Event& event : events) {
            if (!lines.empty()) lines.push_back('\n');
            benchmark::DoNotOptimize(ipc::append_event_line(lines, event, std::size_t{64} << 10));
        }
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_GoEventLines)->Unit(benchmark::kMicrosecond);

void BM_GoControlCue(benchmark::State& state) {
    diagnostics::spdlog_logger("tiberlin::core::engine")->set_level(spdlog::level::err);
    const auto count = static_cast<std::size_t>(state.range(0));
    auto engine = bench::make_bench_engine();
    const util::SystemClock clock;
    util::SeededIdSource ids(2);
    for (std::size_t i = 0; i < count; ++i) {
        const bool control = i % 4 == 0;
        cue::Cue c =
            cue::Cue::make("Cue " + std::to_string(i), control ? cue::CueType::osc : cue::CueType::wait, clock, ids);
        // Without a target the send fails at once, no packet leaves, and the
        // failure is the cue's last send result.
        c.osc_host.clear();
        c.osc_port = 0;
        engine->show().edit_cue_list().push_back(std::move(c));
    }
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    const cue::CueId target = engine->show().cue_list().cues()[count / 2].id;
    for (auto _ : state) {
        testing_view(*engine).playback().arm(target);
        auto result = engine->go();
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(std::to_string(count / 4) + " control cues");
}
BENCHMARK(BM_GoControlCue)->Arg(1000)->Arg(20000)->ArgName("cues")->Unit(benchmark::kMicrosecond);

void BM_LightTimerPass(benchmark::State& state) {
    auto engine = bench::make_bench_engine();
    add_waits(*engine, 50, 3'600'000);
    for (const auto& c : engine->show().cue_list().cues()) bench::start_running(*engine, c);
    for (auto _ : state) testing_view(*engine).process_timers_light();
    state.SetLabel("50 active timers");
}
BENCHMARK(BM_LightTimerPass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
