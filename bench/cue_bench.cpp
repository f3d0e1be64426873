// Reading and writing generated cues: cues per second for text and value, and
// the heap bytes one read cue holds.

#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"
#include "cue/types/cue.hpp"
#include "json/json.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/test_ids.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::cue {
namespace {

// Builds cues that differ by index, so that optional fields are filled in some and left out in
// others: with 5,000 cues, 1,667 have a file path and 999 have a parent.
std::vector<Cue> generate(std::size_t count) {
    util::ManualClock clock;
    util::SeededIdSource ids(11);
    std::vector<Cue> cues;
    cues.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The type value runs from 0 to 11 and starts over: cue 13 gets value 1.
        Cue c = Cue::make("Cue " + std::to_string(i), static_cast<CueType>(i % 12), clock, ids);
        c.notes = "Standby lights and sound";
        c.pre_wait_ms = i * 10;
        c.semantic_tags = {SemanticTag::intro, SemanticTag::chorus};
        if (i % 3 == 0) c.file_path = "/shows/main/audio/track_" + std::to_string(i) + ".wav";
        // Cue 0 also divides by 5 but has no earlier cue to point to, hence the check for empty;
        // cues 5, 10, 15 and so on become children of cue 0.
        if (i % 5 == 0 && !cues.empty()) c.parent_id = cues.front().id;
        cues.push_back(std::move(c));
    }
    return cues;
}

// Generated at the first call and kept until the program ends, so the benchmarks share the same
// cues.
const std::vector<Cue>& cues() {
    static const auto all = generate(5000);
    return all;
}

void BM_CueReadText(benchmark::State& state) {
    const std::string text = json::to_text(cues());
    for (auto _ : state) {
        auto read = json::from_text<std::vector<Cue>>(text);
        benchmark::DoNotOptimize(read);
    }
    // Counts cues, not passes: 10 iterations are 50,000 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cues().size()));
    state.counters["bytes_per_cue_text"] = static_cast<double>(text.size()) / static_cast<double>(cues().size());
    // Taken when the text already exists, and compared while held is still alive, so the
    // difference covers the read cues with their vector and not the text.
    const std::size_t before = bench::allocated_bytes();
    auto held = json::from_text<std::vector<Cue>>(text);
    const std::size_t heap = bench::allocated_bytes() - before;
    state.counters["bytes_per_cue_memory"] = static_cast<double>(heap) / static_cast<double>(held->size());
}

void BM_CueWriteText(benchmark::State& state) {
    for (auto _ : state) {
        auto text = json::to_text(cues());
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cues().size()));
}

// The value tree is built before the loop, which leaves parsing of text out of the time.
void BM_CueReadValue(benchmark::State& state) {
    const json::Value value = json::to_value(cues());
    for (auto _ : state) {
        auto read = json::from_value<std::vector<Cue>>(value);
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cues().size()));
}

// Stops at the value tree, so no text is written; freeing each tree is part of the time.
void BM_CueWriteValue(benchmark::State& state) {
    for (auto _ : state) {
        auto value = json::to_value(cues());
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cues().size()));
}

BENCHMARK(BM_CueReadText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CueWriteText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CueReadValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CueWriteValue)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tiberlin::cue
