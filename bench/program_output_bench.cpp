// The program-output work done under the engine lock on every tick: the
// video sync of the state synchronisation (paused flags and expected media
// times), the main output's timer overlays and the visual transition stage.
// 8 outputs with 16 playing video visuals each, half of them in a fade, and
// 50 running timer cues, in a show of 1,000 other cues.

#include <benchmark/benchmark.h>

#include "core/engine/outputs/engine_outputs.hpp"
#include "cue/types/timeline_marker.hpp"
#include "cue/types/visual_placement.hpp"
#include "cue/types/visual_transition.hpp"
#include "engine_show.hpp"
#include "output/program_output_state.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"
#include "tests/support/test_ids.hpp"

namespace tiberlin::core {
namespace {

void BM_ProgramOutputTickWork(benchmark::State& state) {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, 1000);
    const util::SystemClock clock;
    util::SeededIdSource ids(3);
    // Long fades: none ends while the benchmark runs.
    const cue::VisualTransitionConfig fade{cue::VisualTransitionType::fade, 36'000'000,
                                           cue::VisualTransitionEasing::linear};
    for (int output = 0; output < 8; ++output) {
        const std::string output_id = "output-" + std::to_string(output);
        for (int layer = 0; layer < 16; ++layer) {
            cue::Cue c = cue::Cue::make("Video", cue::CueType::video, clock, ids);
            c.video_path = "/show/media/clip.mp4";
            c.visual_layer = layer;
            c.visual_output_target = cue::VisualOutputTarget::output(output_id);
            if (layer % 2 == 0) c.visual_enter_transition = fade;
            engine->show().edit_cue_list().push_back(c);
            testing_view(*engine).add_visual_instance(output_id, c, output::ProgramVisualVideoState{});
            bench::start_running(*engine, c);
        }
    }
    for (int i = 0; i < 50; ++i) {
        cue::Cue c = cue::Cue::make("Timer", cue::CueType::timer, clock, ids);
        c.duration_ms = 3'600'000;
        cue::TimelineMarker warn;
        warn.time_ms = 60'000;
        warn.trigger_enabled = true;
        warn.time_mode = cue::MarkerTimeMode::remaining;
        c.markers.push_back(warn);
        engine->show().edit_cue_list().push_back(c);
        bench::start_running(*engine, c);
    }
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();

    for (auto _ : state) {
        testing_view(*engine).sync_program_output_video_paused();
        testing_view(*engine).sync_program_output_video_expected_time();
        testing_view(*engine).sync_program_output_overlays();
        testing_view(*engine).process_visual_transitions();
        benchmark::DoNotOptimize(engine->outputs().visual().program_outputs().size());
    }
    state.SetLabel("8 outputs x 16 visuals (64 fading), 50 running timers");
}
BENCHMARK(BM_ProgramOutputTickWork)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
