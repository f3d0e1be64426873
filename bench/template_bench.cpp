// The template library file: loading and saving a 5 MB library of 200 group
// templates in MB/s, beside nlohmann::json's parse and dump(2) of the same
// text; instantiating a group of 10,000 cues; and, per request under the
// engine lock, capturing a cue into that library (with its save) and
// previewing and applying a 500-cue group template on a 2,000-cue show.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "engine_show.hpp"
#include "json/json.hpp"
#include "json/value.hpp"
#include "template/instantiate.hpp"
#include "template/library_file.hpp"
#include "template/preview.hpp"
#include "tests/support/engine_test_view.hpp"
#include "tests/support/test_ids.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

#if TIBERLIN_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace tiberlin::templates::bench {
namespace {

namespace fs = std::filesystem;

// 200 group templates of about 25 kB each: a 5 MB file.
constexpr int kTemplates = 200;
// Together with the root cue this gives 8 cues per template, so the library holds 200 x 8 = 1,600
// cues; changing either number changes the file size that the throughput figures rest on.
constexpr int kChildrenPerTemplate = 7;

// Number 0 makes a group cue and the other numbers audio cues. The id follows from the two numbers
// alone: t = 3 and c = 2 give "t3-c2", so a caller can name a parent by writing its id text,
// without looking the cue up.
cue::Cue bench_cue(int t, int c, std::optional<std::string> parent) {
    cue::Cue cue;
    cue.id = cue::CueId(fmt::format("t{}-c{}", t, c));
    cue.name = fmt::format("Cue {} of template {}", c, t);
    cue.cue_type = c == 0 ? cue::CueType::group : cue::CueType::audio;
    cue.created_at = "2026-01-01T10:00:00.123+00:00";
    cue.updated_at = cue.created_at;
    cue.file_path = fmt::format("/media/show/track-{}-{}.wav", t, c);
    cue.notes = std::string(180, 'n');
    cue.volume = 0.8f;
    cue.parent_id = parent ? std::optional<cue::CueId>(cue::CueId(*parent)) : std::nullopt;
    return cue;
}

// Built on the first call and then shared by the benchmarks for the rest of the process. It is
// handed out const, so a benchmark that needs to change the templates works on a copy.
const TemplateLibrary& library() {
    static const TemplateLibrary lib = [] {
        TemplateLibrary out;
        out.schema_version = std::string(kTemplateFormatVersion);
        for (int t = 0; t < kTemplates; ++t) {
            Template tpl;
            tpl.id = fmt::format("template-{}", t);
            tpl.kind = TemplateKind::group;
            tpl.name = fmt::format("Group {}", t);
            tpl.schema_version = "1.0.0";
            tpl.source_project_schema_version = "0.11.0";
            tpl.source_cue_schema_version = "0.33.0";
            TemplatePayload::Group group;
            group.root_cue = bench_cue(t, 0, std::nullopt);
            for (int c = 1; c <= kChildrenPerTemplate; ++c) {
                // The children all name the root as parent, so these groups are one level deep.
                // The root's id is read here, before the group is moved into the payload.
                group.children.push_back(bench_cue(t, c, group.root_cue.id.text));
            }
            tpl.payload.body = std::move(group);
            tpl.created_at = "2026-01-01T10:00:00+00:00";
            tpl.updated_at = tpl.created_at;
            out.templates.push_back(std::move(tpl));
        }
        return out;
    }();
    return lib;
}

// The library as written once by write_template_library. Its length is the byte count behind the
// MB/s figures of load, save, parse and dump, which keeps the four comparable.
const std::string& library_text() {
    static const std::string text = write_template_library(library());
    return text;
}

// The process id in the name keeps two bench processes apart. Within one process the path is the
// same each time, so two of these must not be alive together: the first to go would delete the
// other's files.
struct BenchFolder {
    fs::path path = fs::temp_directory_path() / fmt::format("tiberlin-template-bench-{}", ::getpid());
    BenchFolder() { fs::create_directories(path); }
    ~BenchFolder() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_TemplateLibraryLoad(benchmark::State& state) {
    BenchFolder folder;
    const fs::path file = folder.path / "templates.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the first load opens the file.
    std::ofstream(file, std::ios::binary) << library_text();
    util::SystemClock clock;
    util::OsIdSource ids;
    for (auto _ : state) {
        auto loaded = load_template_library(file, clock, ids);
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * library_text().size()));
    state.counters["file_bytes"] = static_cast<double>(library_text().size());
}

void BM_TemplateLibrarySave(benchmark::State& state) {
    BenchFolder folder;
    const fs::path file = folder.path / "templates.json";
    for (auto _ : state) {
        auto saved = save_templates_at(library(), file);
        benchmark::DoNotOptimize(saved);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * library_text().size()));
}

#if TIBERLIN_HAVE_NLOHMANN
void BM_TemplateLibraryNlohmannParse(benchmark::State& state) {
    for (auto _ : state) {
        // The parsed tree is destroyed at the end of each round, so freeing it is part of the
        // time, as it is for the loaded library above.
        auto v = nlohmann::json::parse(library_text());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * library_text().size()));
}

void BM_TemplateLibraryNlohmannDump(benchmark::State& state) {
    // Parsed once ahead of the loop, so that the time covers the dump alone.
    const auto v = nlohmann::json::parse(library_text());
    for (auto _ : state) {
        auto text = v.dump(2);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * library_text().size()));
}
BENCHMARK(BM_TemplateLibraryNlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateLibraryNlohmannDump)->Unit(benchmark::kMillisecond);
#endif

void BM_InstantiateGroupOf10000(benchmark::State& state) {
    const cue::Cue root = bench_cue(0, 0, std::nullopt);
    std::vector<cue::Cue> children;
    children.reserve(9'999);
    for (int c = 1; c < 10'000; ++c) {
        // Ten levels deep in places: every tenth cue opens a level under the one before.
        const std::string parent = c % 10 == 1 || c < 10 ? root.id.text : fmt::format("t0-c{}", c - 1);
        // Cues 1 to 9 hang from the root and 10 from 9. From 11 on, each run of ten forms a chain:
        // 11 under the root, 12 under 11, and so on to 20 under 19, ten levels below the root. A
        // parent stands before its children in the list.
        children.push_back(bench_cue(0, c, parent));
    }
    util::SystemClock clock;
    util::OsIdSource ids;
    for (auto _ : state) {
        auto made = instantiate_group_template(root, children, std::nullopt, clock, ids);
        // A failure marks the benchmark as failed with this message, so no time is reported for
        // calls that did no work.
        if (!made) state.SkipWithError(made.error().c_str());
        benchmark::DoNotOptimize(made);
    }
}

// An engine whose library file lives in `folder`, holding `templates`.
std::unique_ptr<core::Engine> engine_with_library(const BenchFolder& folder, std::vector<Template> templates) {
    // The lookup answers nothing for any variable, so settings on the machine do not reach the
    // engine through it. The fields set below must be in place before the environment is moved
    // into the engine.
    core::EngineEnvironment env =
        core::EngineEnvironment::from_environment([](std::string_view) { return std::nullopt; });
    env.ids = std::make_shared<util::SeededIdSource>(1);
    env.midi_outputs = std::make_shared<core::NoMidiOutputs>();
    env.templates_path = folder.path / "templates.json";
    auto engine = std::make_unique<core::Engine>(std::move(env));
    // Put straight into memory, without writing the file. The folder has to outlive the engine, so
    // callers declare it first.
    testing_view(*engine).templates().templates = std::move(templates);
    return engine;
}

void BM_TemplateCaptureCueWithSave(benchmark::State& state) {
    BenchFolder folder;
    auto engine = engine_with_library(folder, library().templates);
    core::bench::add_grouped_cues(*engine, 10);
    const cue::CueId source = engine->show().cue_list().cues()[1].id;
    for (auto _ : state) {
        auto made = engine->create_cue_template_from_cue(source, "Captured", std::nullopt, std::nullopt, {});
        if (!made) state.SkipWithError(made.error().c_str());
        json::Value reply = json::to_value(*made);
        benchmark::DoNotOptimize(reply);
        // Takes the captured template off the end again, so each round starts from the same 200
        // and the saved file does not grow from round to round.
        testing_view(*engine).templates().templates.pop_back();
    }
}

// A group template of 500 cues: a root and 499 children below it.
Template group_of_500() {
    // Starts from a library template to keep its kind, versions and times; the id and the payload
    // are replaced.
    Template tpl = library().templates.front();
    TemplatePayload::Group group;
    group.root_cue = bench_cue(0, 0, std::nullopt);
    for (int c = 1; c < 500; ++c) group.children.push_back(bench_cue(0, c, group.root_cue.id.text));
    tpl.id = "group-500";
    tpl.payload.body = std::move(group);
    return tpl;
}

void BM_TemplatePreviewGroup500On2000Cues(benchmark::State& state) {
    BenchFolder folder;
    auto engine = engine_with_library(folder, {group_of_500()});
    core::bench::add_grouped_cues(*engine, 2000);
    const cue::CueId target = engine->show().cue_list().cues()[1000].id;
    for (auto _ : state) {
        auto preview = engine->preview_apply_group_template("group-500", target);
        if (!preview) state.SkipWithError(preview.error().c_str());
        // Turning the result into JSON is timed too, as part of answering a request.
        json::Value reply = json::to_value(*preview);
        benchmark::DoNotOptimize(reply);
    }
}

void BM_TemplateApplyGroup500On2000Cues(benchmark::State& state) {
    BenchFolder folder;
    auto engine = engine_with_library(folder, {group_of_500()});
    core::bench::add_grouped_cues(*engine, 2000);
    // Brings the engine up to date with the 2,000 added cues before the timing starts.
    engine->sync_state();
    // Held by value, since applying and undoing change the cue list it was read from.
    const cue::CueId target = engine->show().cue_list().cues()[1000].id;
    for (auto _ : state) {
        auto ids = engine->apply_group_template("group-500", target);
        if (!ids) state.SkipWithError(ids.error().c_str());
        benchmark::DoNotOptimize(ids);
        // The undo, left out of the time, takes the 500 cues away again; without it the show would
        // grow from 2,000 to 2,500, then 3,000, and later rounds would measure a larger show.
        state.PauseTiming();
        (void)engine->undo();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_TemplateCaptureCueWithSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplatePreviewGroup500On2000Cues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateApplyGroup500On2000Cues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateLibraryLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateLibrarySave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstantiateGroupOf10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tiberlin::templates::bench
