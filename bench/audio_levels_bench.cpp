// The fade update of one tick with 100 running audio cues in a show of
// 1,000 cues: each cue's level from its fades and its bus, and one volume
// per voice handed to the backend (none here, so the arithmetic is what is
// measured).

#include <benchmark/benchmark.h>

#include "engine_show.hpp"
#include "tests/support/engine_test_view.hpp"

namespace tiberlin::core {
namespace {

void BM_AudioFadeUpdate(benchmark::State& state) {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, 1000);
    std::size_t started = 0;
    for (std::size_t i = 0; i < engine->show().cue_list().size() && started < 100; ++i) {
        if (engine->show().cue_list().cues()[i].cue_type != cue::CueType::audio) continue;
        engine->show().edit_cue_list().modify_at(i, [](cue::Cue& c) {
            c.fade_in_ms = 5'000'000;
            c.fade_out_ms = 2000;
        });
        bench::start_running(*engine, engine->show().cue_list().cues()[i]);
        ++started;
    }
    for (auto _ : state) testing_view(*engine).update_audio_fades();
    state.SetLabel("100 running cues fading in");
}
BENCHMARK(BM_AudioFadeUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
