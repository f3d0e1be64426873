// An operator's drag of a mapping surface: one "update surface" request
// (name, region and opacity, each journaled on its own with the state
// synchronisation after it) in shows of 500, 2,000 and 10,000 cues, which
// at 50 Hz must stay under 5 ms at 2,000 cues; and a cut Take of a prepared
// video Next in a show of 1,000 cues.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cue/id.hpp"
#include "diagnostics/log_setup.hpp"
#include "engine_show.hpp"
#include "output/output_registry.hpp"
#include "tests/support/show_document_view.hpp"
#include "tests/support/test_ids.hpp"

namespace tiberlin::core {
namespace {

const std::string kMappedOutput(output::kMainOutputId);

std::unique_ptr<Engine> make_mapping_show(std::size_t cue_count) {
    diagnostics::spdlog_logger("tiberlin::core::engine")->set_level(spdlog::level::warn);
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, cue_count, "Cue notes for the operator, a line or two of text.");
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    return engine;
}

void BM_MappingSurfaceUpdate(benchmark::State& state) {
    auto engine = make_mapping_show(static_cast<std::size_t>(state.range(0)));
    output::MappingSurface surface;
    surface.id = "s1";
    surface.name = "Surface";
    if (!engine->output_mapping_add_surface(kMappedOutput, surface)) state.SkipWithError("add failed");
    std::uint64_t n = 0;
    for (auto _ : state) {
        ++n;
        const double step = static_cast<double>(n % 100) / 200.0;
        bool ok = engine->output_mapping_rename_surface(kMappedOutput, "s1", "Surface " + std::to_string(n)).has_value();
        ok = ok && engine->output_mapping_update_surface_source_region(kMappedOutput, "s1", {step, step, 0.5, 0.5});
        ok = ok && engine->output_mapping_update_surface_opacity(kMappedOutput, "s1", 1.0 - step);
        if (!ok) state.SkipWithError("update failed");
    }
    state.SetLabel("3 journaled updates per request");
}
BENCHMARK(BM_MappingSurfaceUpdate)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_CutTake(benchmark::State& state) {
    auto engine = make_mapping_show(1000);
    const util::SystemClock clock;
    util::SeededIdSource ids(5);
    // Two muted clips taken in turn; the files only need to exist.
    const std::string clip = std::filesystem::temp_directory_path() / "tiberlin_bench_take.mp4";
    std::ofstream(clip) << "x";
    cue::CueId takes[2];
    for (auto& id : takes) {
        cue::Cue c = cue::Cue::make("Video", cue::CueType::video, clock, ids);
        c.video_path = clip;
        c.video_muted = true;
        id = c.id;
        engine->show().edit_cue_list().push_back(c);
    }
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    std::size_t n = 0;
    for (auto _ : state) {
        const cue::CueId& next = takes[n++ % 2];
        state.PauseTiming();
        const bool prepared = engine->prepare_video_next(next, std::nullopt, std::nullopt).has_value();
        state.ResumeTiming();
        if (!prepared || !engine->take_video_next()) state.SkipWithError("take failed");
    }
    std::filesystem::remove(clip);
    state.SetLabel("1,000 cues");
}
BENCHMARK(BM_CutTake)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::core
