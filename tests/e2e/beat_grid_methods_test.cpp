// The beat-grid methods through the real binary on a click track: the
// analysis result its waveform job sends, parameter errors, cancelling
// nothing, and one analysis from request to enriched result, answered from
// the stored result when asked again.

#include <algorithm>
#include <cmath>
#include <thread>

#include "e2e/engine_reads.hpp"
#include "e2e/replies.hpp"
#include "support/media_fixtures.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

// 30 s at 44.1 kHz, mono: a 10 ms 1 kHz burst at 0.9 every 666.67 ms (90 BPM).
std::vector<std::int16_t> click_track_90() {
    constexpr double rate = 44100.0;
    std::vector<std::int16_t> out(static_cast<std::size_t>(30 * rate), 0);
    for (double start = 0; start < static_cast<double>(out.size()); start += 60.0 / 90.0 * rate) {
        const auto s = static_cast<std::size_t>(std::llround(start));
        for (std::size_t i = 0; i < 441 && s + i < out.size(); ++i)
            out[s + i] = static_cast<std::int16_t>(0.9 * 32767 * std::sin(2.0 * M_PI * 1000.0 * double(i) / rate));
    }
    return out;
}

std::string text_at(const json::Value& v, std::string_view key) {
    const json::Value& m = at(v, key);
    return m.as_string() ? *m.as_string() : std::string();
}

double number_at(const json::Value& v, std::string_view key) {
    double out = std::nan("");
    at(v, key).number(out);
    return out;
}

// Pings until `count` events of `type` (with `status`, when given) have
// arrived. Each event line is parsed once: the waveform events are large,
// and a wait that fails must end at its deadline, not minutes later.
bool wait_for_events(EngineProcess& engine, std::uint64_t& id, std::string_view type, std::size_t count = 1,
                     std::string_view status = {}) {
    std::size_t seen = 0;
    std::size_t read = 0;
    for (int i = 0; i < 600; ++i) {
        for (const auto& lines = engine.events(); read < lines.size(); ++read) {
            auto message = json::parse(lines[read]);
            const json::Value* params = message ? message->find("params") : nullptr;
            const json::Value* t = params ? params->find("type") : nullptr;
            if (t && t->as_string() && *t->as_string() == type && (status.empty() || text_at(*params, "status") == status))
                ++seen;
        }
        if (seen >= count) return true;
        engine.request(id++, "engine.ping");
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The types of the analysis events seen since the last clear, in order.
std::vector<std::string> event_types(const EngineProcess& engine) {
    std::vector<std::string> out;
    for (const auto& line : engine.events()) {
        auto message = json::parse(line);
        const json::Value* params = message ? message->find("params") : nullptr;
        const json::Value* type = params ? params->find("type") : nullptr;
        if (!type || !type->as_string()) continue;
        if (type->as_string()->starts_with("beat_grid_") || type->as_string()->starts_with("audio_analysis_"))
            out.push_back(*type->as_string());
    }
    return out;
}

TEST(BeatGridMethods, AClickTrackFromWaveformToEnrichedBeatGrid) {
    tiberlin::testing::MediaFixtures fx("e2e-beat-grid");
    const std::string sound = fx.wav_s16("click90.wav", 44100, 1, click_track_90()).string();
    EngineProcess engine;
    std::uint64_t id = 1;
    const std::string cue_params =
        R"({"cue_type":"audio","name":"Click","file_path":)" + json::dump(json::Value(sound)) + "}";
    const std::string cue = text_at(result_of(engine.request(id++, "cue.create", cue_params)), "id");
    ASSERT_FALSE(cue.empty());
    const std::string on_cue = R"({"cue_id":")" + cue + R"("})";

    // Creating the cue started its waveform job, which ends with the file's
    // analysis result: level-only buckets first, then the coloured ones.
    ASSERT_TRUE(wait_for_events(engine, id, "waveform_ready", 2, "ready")) << engine.stderr_text();
    ASSERT_TRUE(wait_for_events(engine, id, "audio_analysis_complete")) << engine.stderr_text();
    const json::Value first = events_of(engine, "audio_analysis_complete").back();
    EXPECT_TRUE(at(first, "cue_id").is_null());
    EXPECT_EQ(text_at(first, "file_path"), sound);
    const json::Value& result = at(first, "result");
    EXPECT_EQ(number_at(at(result, "metadata"), "analysis_version"), 7.0);
    const json::Value& provenance = at(result, "provenance");
    for (const auto& [key, want] : {std::pair{"result_version", 1.0},
                                    {"substrate_version", 7.0},
                                    {"onset_version", 1.0},
                                    {"bpm_detection_version", 1.0},
                                    {"first_beat_version", 1.0}})
        EXPECT_EQ(number_at(provenance, key), want) << key;
    const std::string analysis_id = text_at(result, "analysis_id");
    ASSERT_EQ(analysis_id.size(), 16u);
    EXPECT_EQ(analysis_id.find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(engine.request(id, "beat_grid.suggest_first_beat", on_cue), error(id, -32602, "Missing bpm"));
    ++id;
    EXPECT_EQ(engine.request(id, "beat_grid.suggest_first_beat", R"({"cue_id":")" + cue + R"(","bpm":"90"})"),
              error(id, -32602, "Invalid or missing bpm"));
    ++id;
    EXPECT_EQ(engine.request(id, "beat_grid.analyze", "{}"), error(id, -32602, "Missing cue_id"));
    ++id;

    engine.clear_events();
    EXPECT_EQ(engine.request(id, "beat_grid.cancel_analysis", on_cue), reply(id, "null"));
    ++id;
    EXPECT_EQ(event_types(engine), std::vector<std::string>{"beat_grid_analysis_cancelled"});

    engine.clear_events();
    // Asked twice at once, as a double click would: the second finds the
    // first running however soon a fast machine (or a slow test) would
    // otherwise see it completed.
    engine.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"beat_grid.analyze","params":)" +
                on_cue + "}");
    EXPECT_EQ(engine.request(id + 1, "beat_grid.analyze", on_cue), reply(id + 1, R"({"status":"running"})"));
    EXPECT_NE(std::find(engine.events().begin(), engine.events().end(), reply(id, R"({"status":"started"})")),
              engine.events().end());
    id += 2;
    ASSERT_TRUE(wait_for_events(engine, id, "beat_grid_analysis_complete")) << engine.stderr_text();
    std::vector<std::string> stages;
    for (const json::Value& e : events_of(engine, "audio_analysis_progress")) {
        if (text_at(e, "cue_id") != cue) continue;
        EXPECT_TRUE(at(e, "file_path").is_null());
        stages.push_back(text_at(e, "stage"));
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"cache_lookup", "onset", "bpm"}));
    const auto types = event_types(engine);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "beat_grid_analysis_started");
    const auto enriched_at = std::find(types.begin(), types.end(), "audio_analysis_complete");
    const auto complete_at = std::find(types.begin(), types.end(), "beat_grid_analysis_complete");
    EXPECT_LT(enriched_at, complete_at);
    const json::Value enriched = events_of(engine, "audio_analysis_complete").at(0);
    EXPECT_EQ(text_at(enriched, "cue_id"), cue);
    EXPECT_EQ(text_at(at(enriched, "result"), "analysis_id"), analysis_id);
    EXPECT_TRUE(at(at(enriched, "result"), "beat_grid").is_object());

    const json::Value suggestion = at(events_of(engine, "beat_grid_analysis_complete").at(0), "suggestion");
    EXPECT_NEAR(number_at(suggestion, "bpm"), 90.0, 1.0);
    EXPECT_TRUE(text_at(suggestion, "algorithm").starts_with("spectral_flux_reuse_"))
        << text_at(suggestion, "algorithm");
    EXPECT_EQ(number_at(suggestion, "first_beat_ms"), 0.0);
    EXPECT_EQ(text_at(at(suggestion, "candidates").as_array()->at(0), "label"), "Primary");
    EXPECT_EQ(at(at(suggestion, "v2_diagnostic"), "available"), json::Value(true));

    // Asked again: the stored result, with the analysis result for this cue, before the reply.
    engine.clear_events();
    EXPECT_EQ(engine.request(id, "beat_grid.analyze", on_cue), reply(id, R"({"status":"completed"})"));
    ++id;
    EXPECT_EQ(event_types(engine),
              (std::vector<std::string>{"beat_grid_analysis_complete", "audio_analysis_complete"}));
    EXPECT_EQ(text_at(events_of(engine, "audio_analysis_complete").at(0), "cue_id"), cue);

    // A tempo of 0 is no reference, so the stored answer still fits; a manual
    // 120 is another question.
    const std::string with = R"({"cue_id":")" + cue + R"(","reference_bpm":)";
    EXPECT_EQ(engine.request(id, "beat_grid.analyze", with + R"(0,"reference_source":"tap_tempo"})"),
              reply(id, R"({"status":"completed"})"));
    ++id;
    EXPECT_EQ(engine.request(id, "beat_grid.analyze", with + R"(120,"reference_source":"Manual"})"),
              reply(id, R"({"status":"started"})"));
    ++id;
    EXPECT_EQ(engine.request(id, "beat_grid.cancel_analysis", on_cue), reply(id, "null"));
    ++id;
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

}  // namespace
}  // namespace tiberlin::e2e
