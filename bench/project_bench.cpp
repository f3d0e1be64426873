// Project files and the undo journal on a 5,000-cue show: saving and loading
// the file, the before-snapshot and journal entry of one edit, and the heap
// the journal holds after 100 edits next to what one unshared copy of the
// show would take.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "engine_show.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "project/schema/shared_cue_list.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/show_document_view.hpp"

namespace tiberlin::core {
namespace {

constexpr std::size_t kCues = 5000;

std::unique_ptr<Engine> make_noted_show(std::size_t cue_count) {
    auto engine = bench::make_bench_engine();
    bench::add_grouped_cues(*engine, cue_count, "Cue notes for the operator, a line or two of text.");
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    return engine;
}

// Heap bytes in use now (glibc's count; a sanitizer build reports nothing).
std::size_t heap_in_use() { return mallinfo2().uordblks; }

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tiberlin-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// One edit as the editing operations make it: snapshot, change, journal.
void edit_one_cue(Engine& engine, std::size_t n) {
    project::ProjectFile before = testing_view(engine).project_snapshot();
    const std::size_t at = (n * 37) % engine.show().cue_list().size();
    engine.show().edit_cue_list().modify_at(at, [&](cue::Cue& c) { c.name = "Edit " + std::to_string(n); });
    testing_view(engine).record_mutation("cue.update", "Update", {engine.show().cue_list().cues()[at].id},
                                         std::move(before));
}

void BM_SaveProject(benchmark::State& state) {
    auto engine = make_noted_show(kCues);
    TempFolder dir;
    const std::string path = (dir.path / "show" / "bench.json").string();
    for (auto _ : state) {
        if (!testing_view(*engine).save_project(path)) state.SkipWithError("save failed");
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_LoadProject(benchmark::State& state) {
    auto engine = make_noted_show(kCues);
    TempFolder dir;
    const std::string path = (dir.path / "bench.json").string();
    if (!testing_view(*engine).save_project(path)) state.SkipWithError("save failed");
    for (auto _ : state) {
        if (!engine->load_project_with_error(path)) state.SkipWithError("load failed");
    }
}

void BM_SnapshotAndRecordOneEdit(benchmark::State& state) {
    auto engine = make_noted_show(kCues);
    std::size_t n = 0;
    for (auto _ : state) edit_one_cue(*engine, n++);
}

// The heap the journal holds after 100 edits of one cue each, and what one
// project copy costs when it shares nothing.
void BM_JournalMemoryAfter100Edits(benchmark::State& state) {
    double journal_mb = 0;
    double copy_mb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = make_noted_show(kCues);
        const std::size_t start = heap_in_use();
        {
            const project::SharedCueList unshared(engine->show().cue_list().cues().to_cues());
            copy_mb = static_cast<double>(heap_in_use() - start) / 1e6;
        }
        const std::size_t before = heap_in_use();
        state.ResumeTiming();
        for (std::size_t i = 0; i < 100; ++i) edit_one_cue(*engine, i);
        state.PauseTiming();
        journal_mb = static_cast<double>(heap_in_use() - before) / 1e6;
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["journal_MB"] = journal_mb;
    state.counters["unshared_copy_MB"] = copy_mb;
}

BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotAndRecordOneEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalMemoryAfter100Edits)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tiberlin::core
