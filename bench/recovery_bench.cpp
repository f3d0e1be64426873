// Autosave and media recovery on large shows: one autosave of a 1,000- and a
// 5,000-cue show (serialise, write, flush, rotate), the recovery status of a
// 20,000-cue show's two generations, a folder plan over a
// 10,000-file tree next to `find <dir> -maxdepth 7` over the same tree, and
// the automatic relink of 500 missing cues. Milliseconds per iteration.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/engine/show/autosave.hpp"
#include "core/engine/show/media_relink.hpp"
#include "engine_show.hpp"
#include "json/value.hpp"
#include "media/recovery/recovery_plan.hpp"
#include "tests/support/show_file_steps.hpp"
#include "tests/support/test_ids.hpp"

namespace tiberlin::core {
namespace {

namespace fs = std::filesystem;

struct RecoveryFolder {
    fs::path path;
    RecoveryFolder() {
        std::string pattern = (fs::temp_directory_path() / "tiberlin-recovery-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~RecoveryFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::unique_ptr<Engine> engine_with_autosave(const fs::path& folder) {
    EngineEnvironment env = EngineEnvironment::from_environment([](std::string_view) { return std::nullopt; });
    env.ids = std::make_shared<util::SeededIdSource>(1);
    env.midi_outputs = std::make_shared<NoMidiOutputs>();
    env.autosave_dir = folder;
    return std::make_unique<Engine>(std::move(env));
}

void BM_Autosave(benchmark::State& state) {
    RecoveryFolder dir;
    auto engine = engine_with_autosave(dir.path / "autosave");
    bench::add_grouped_cues(*engine, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        engine->show().mark_dirty();
        if (auto written = testing::autosave(*engine); !written || !*written) state.SkipWithError("autosave failed");
    }
}
BENCHMARK(BM_Autosave)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The status of two generations of a 20,000-cue show: what a front end asks
// first after a restart.
void BM_RecoveryStatus(benchmark::State& state) {
    RecoveryFolder dir;
    auto engine = engine_with_autosave(dir.path / "autosave");
    bench::add_grouped_cues(*engine, static_cast<std::size_t>(state.range(0)));
    for (int generation = 0; generation < 2; ++generation) {
        engine->show().mark_dirty();
        if (auto written = testing::autosave(*engine); !written || !*written) state.SkipWithError("autosave failed");
    }
    for (auto _ : state) {
        json::Value status = recovery_status_in(dir.path / "autosave");
        if (const json::Value* available = status.find("available"); !available || *available != json::Value(true))
            state.SkipWithError("no recovery offered");
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_RecoveryStatus)->Arg(20000)->Unit(benchmark::kMillisecond);

// 10,000 files over four levels: 10 × 10 × 10 folders of 10 files each.
void make_tree(const fs::path& root) {
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int c = 0; c < 10; ++c) {
                const fs::path folder = root / std::to_string(a) / std::to_string(b) / std::to_string(c);
                fs::create_directories(folder);
                for (int f = 0; f < 10; ++f) std::ofstream(folder / ("clip-" + std::to_string(f) + ".wav"));
            }
        }
    }
}

struct PlanFixture {
    RecoveryFolder dir;
    std::unique_ptr<Engine> engine = bench::make_bench_engine();
    PlanFixture() {
        make_tree(dir.path / "tree");
        bench::add_grouped_cues(*engine, 1000);
    }
};

void BM_FolderPlan(benchmark::State& state) {
    PlanFixture f;
    const fs::path folder = f.dir.path / "tree";
    for (auto _ : state) {
        // As media.compute_recovery_plan_from_folder builds it beside the lock.
        auto plan = media::build_media_recovery_plan_from_folder(folder, f.engine->show().cue_list().cues(),
                                                                 media_search_context(*f.engine), "bench-anchor");
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_FolderPlan)->Unit(benchmark::kMillisecond);

void BM_FindSameTree(benchmark::State& state) {
    PlanFixture f;
    const std::string command = "find '" + (f.dir.path / "tree").string() + "' -maxdepth 7 > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
    }
}
BENCHMARK(BM_FindSameTree)->Unit(benchmark::kMillisecond);

void BM_ResolveMissingMedia(benchmark::State& state) {
    RecoveryFolder dir;
    auto engine = bench::make_bench_engine();
    for (const char* sub : {"Audio", "Media"}) fs::create_directories(dir.path / "show" / sub);
    engine->show().set_project_path((dir.path / "show" / "bench.json").string());
    // 556 cues: 56 groups and 500 audio cues whose files are all gone.
    bench::add_grouped_cues(*engine, 556);
    for (auto _ : state) {
        auto summary = testing::resolve_missing_media(*engine);
        if (!summary || summary->missing != 500) state.SkipWithError("unexpected summary");
    }
}
BENCHMARK(BM_ResolveMissingMedia)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tiberlin::core
