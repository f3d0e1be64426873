// Throughput of the record codec on a generated 20 MB document of nested
// records, beside a plain DOM parse and dump of the same text.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "json/json.hpp"

#if TIBERLIN_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace tiberlin::json::bench {

// Times typed reading, typed writing and untyped parsing over one generated text. The Describe
// specialisations give the codec the names and defaults that map Kind, Route and Item to JSON;
// document() serialises random items through them once, and the benchmarks all start from that
// text. Input is prepared before each timing loop, and rates are reckoned from the document's
// size. The nlohmann pair is compiled only when TIBERLIN_HAVE_NLOHMANN is nonzero.
enum class Kind { audio, video, osc };

struct Route {
    std::uint32_t source_channel = 0;
    double gain_db = 0;
    bool muted = false;
    bool operator==(const Route&) const = default;
};

struct Item {
    std::string id;
    std::string name;
    Kind kind = Kind::audio;
    std::optional<std::string> notes;
    std::uint64_t pre_wait_ms = 0;
    float volume = 1.0f;
    double position = 0;
    std::vector<std::string> tags;
    std::vector<Route> routes;
    bool operator==(const Item&) const = default;
};

}  // namespace tiberlin::json::bench

namespace tiberlin::json {
using namespace std::string_view_literals;
template <>
struct Describe<bench::Kind> {
    static constexpr std::string_view name = "Kind";
    // No values are given here, so position is the only link to Kind: audio 0, video 1, osc 2.
    // Reorder or extend both lists together.
    static constexpr std::array spellings{"audio"sv, "video"sv, "osc"sv};
};
template <>
struct Describe<bench::Route> {
    static constexpr std::string_view name = "Route";
    template <class = void>
    static auto members() {
        return json::members(member("source_channel", &bench::Route::source_channel),
                             member("gain_db", &bench::Route::gain_db).defaulted(),
                             member("muted", &bench::Route::muted).defaulted());
    }
};
template <>
struct Describe<bench::Item> {
    using I = bench::Item;
    static constexpr std::string_view name = "Item";
    template <class = void>
    static auto members() {
        // The fallback for volume repeats the 1.0f of Item's own initialiser, so change both
        // together.
        return json::members(member("id", &I::id), member("name", &I::name), member("kind", &I::kind),
                             member("notes", &I::notes), member("pre_wait_ms", &I::pre_wait_ms).defaulted(),
                             member("volume", &I::volume).default_to(1.0f),
                             member("position", &I::position).defaulted(), member("tags", &I::tags).defaulted(),
                             member("routes", &I::routes).defaulted());
    }
};
}  // namespace tiberlin::json

namespace tiberlin::json::bench {
namespace {

// Builds the text on the first call and returns the same string afterwards. Callers fetch it
// before their loop, which keeps generation out of the timings.
const std::string& document() {
    static const std::string text = [] {
        std::mt19937_64 rng(99);
        std::vector<Item> items;
        std::size_t approx = 0;
        // The size is estimated at 420 bytes an item, not measured: 20,971,520 / 420 rounds up to
        // 49,933 items. The rates use the real text size.
        while (approx < 20u * 1024 * 1024) {
            Item it;
            it.id = fmt::format("{:016x}-{:08x}", rng(), static_cast<std::uint32_t>(rng()));
            // The quotes here and the newline in notes need escaping in JSON, and the accented
            // letter lies outside ASCII, so strings are not plain copies.
            it.name = fmt::format("Cue \"{}\" \u00e9", rng() % 100000);
            it.kind = static_cast<Kind>(rng() % 3);
            if (rng() % 2) it.notes = "Stand by\nthen GO";
            it.pre_wait_ms = rng() % 100000;
            // Dividing by 997, and by 7 below, mostly gives fractions with no short decimal form.
            // Volume can slightly pass 1, as 999/997 does.
            it.volume = static_cast<float>(rng() % 1000) / 997.0f;
            it.position = static_cast<double>(rng() % 1000000) / 7.0;
            for (int t = 0; t < 3; ++t) it.tags.push_back(fmt::format("tag{}", rng() % 50));
            for (int r = 0; r < 4; ++r) it.routes.push_back(Route{static_cast<std::uint32_t>(r), -6.5, r == 3});
            items.push_back(std::move(it));
            approx += 420;
        }
        return to_text(items);
    }();
    return text;
}

void BM_CodecReadTyped(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        // The items are also destroyed inside the loop, so the time covers both building and
        // freeing them.
        auto items = from_text<std::vector<Item>>(text);
        benchmark::DoNotOptimize(items);
        if (!items) state.SkipWithError(items.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CodecWriteText(benchmark::State& state) {
    // Decoded once ahead of the loop, so only to_text and the release of its string are timed.
    const auto items = *from_text<std::vector<Item>>(document());
    for (auto _ : state) {
        auto text = to_text(items);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_CodecParseValue(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_CodecReadTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecWriteText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecParseValue)->Unit(benchmark::kMillisecond);

#if TIBERLIN_HAVE_NLOHMANN
void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
    const auto v = nlohmann::json::parse(document());
    for (auto _ : state) {
        // Indents by two spaces; the rate below still counts the document's bytes, not this
        // output's length.
        auto text = v.dump(2);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace tiberlin::json::bench
