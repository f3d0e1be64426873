// Seek, scrub, cue restart and the media reports through the real binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e/harness.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

std::string error_reply(std::uint64_t id, int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":")" + message + R"("}})";
}

std::string null_reply(std::uint64_t id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":null})"; }

std::size_t events_containing(const EngineProcess& engine, std::string_view text) {
    return static_cast<std::size_t>(std::count_if(engine.events().begin(), engine.events().end(),
                                                  [&](const std::string& e) { return e.find(text) != std::string::npos; }));
}

TEST(PlaybackMethods, ParametersAndUnknownCues) {
    EngineProcess engine;
    struct Case {
        const char* method;
        const char* params;
        std::string reply;  // for id 0; the id is filled in below
        int code;
    };
    const Case cases[] = {
        {"cue.seek", R"({"position_ms":10})", "Missing id", -32602},
        {"cue.scrub", R"({"id":5})", "Missing id", -32602},
        {"cue.seek", R"({"id":"X","position_ms":10})", "Cue not found", -32000},
        {"cue.scrub", R"({"id":"X"})", "Cue not found", -32000},
        {"engine.restart_cue", R"({"correlation_id":"c-1"})", "Missing id parameter", -32602},
        {"engine.restart_cue", R"({"id":"X","correlation_id":"c-2"})", "Cue X not found", -32000},
        {"engine.report_media_loaded", R"({"message":"x"})", "Missing cue_id", -32602},
        {"engine.report_media_loaded", R"({"cue_id":"X"})", "Cue not found: X", -32000},
        {"engine.report_media_error", R"({"message":"x"})", "Missing cue_id", -32602},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        ++id;
        EXPECT_EQ(engine.request(id, c.method, c.params), error_reply(id, c.code, c.reply)) << c.method << c.params;
    }
    // An error report accepts any id and answers null.
    ++id;
    EXPECT_EQ(engine.request(id, "engine.report_media_error", R"({"cue_id":"X"})"), null_reply(id));

    // The restart opened its correlated command before it read the id.
    EXPECT_EQ(events_containing(engine, R"("detail":"restart_cue")"), 2u);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(PlaybackMethods, SeekScrubAndRestartARunningCue) {
    EngineProcess engine;
    const auto created = engine.request(1, "cue.create", R"({"name":"Countdown","cue_type":"timer"})");
    ASSERT_TRUE(created.has_value()) << engine.stderr_text();
    auto reply = json::parse(*created);
    ASSERT_TRUE(reply.has_value()) << *created;
    const json::Value* result = reply->find("result");
    ASSERT_NE(result, nullptr) << *created;
    const json::Value* cue_id = result->find("id");
    ASSERT_NE(cue_id, nullptr) << *created;
    const std::string cue = *cue_id->as_string();
    const json::Value* duration = result->find("duration_ms");
    ASSERT_NE(duration, nullptr);
    const std::string length = json::dump(*duration);

    EXPECT_EQ(engine.request(2, "engine.go"), null_reply(2));
    EXPECT_EQ(engine.request(3, "cue.seek", R"({"id":")" + cue + R"(","position_ms":)" + length + "}"),
              error_reply(3, -32000, "Seek position exceeds cue duration"));
    EXPECT_EQ(engine.request(4, "cue.seek", R"({"id":")" + cue + R"(","position_ms":1000})"), null_reply(4));

    engine.clear_events();
    EXPECT_EQ(engine.request(5, "cue.scrub", R"({"id":")" + cue + R"(","position_ms":2000})"), null_reply(5));
    // The tick publishes timing too, every 200 ms while a cue runs: on a slow
    // machine one may land in the same window (the exact count is an engine test's).
    EXPECT_GE(events_containing(engine, R"("type":"cue_timing_updated")"), 1u);

    engine.clear_events();
    EXPECT_EQ(engine.request(6, "engine.restart_cue", R"({"id":")" + cue + R"(","correlation_id":"r-1"})"),
              null_reply(6));
    EXPECT_EQ(events_containing(engine, R"("type":"cue_restarted")"), 1u);
    EXPECT_EQ(events_containing(engine, R"("event_type":"show_restarted")"), 1u);
    // Stopped by the restart: nothing left to seek.
    EXPECT_EQ(engine.request(7, "cue.seek", R"({"id":")" + cue + R"(","position_ms":10})"),
              error_reply(7, -32000, "Cue is not running"));

    EXPECT_EQ(engine.request(8, "engine.report_media_loaded", R"({"cue_id":")" + cue + R"("})"), null_reply(8));
    engine.clear_events();
    EXPECT_EQ(engine.request(9, "engine.report_media_loaded", R"({"cue_id":")" + cue + R"("})"), null_reply(9));
    EXPECT_EQ(events_containing(engine, "cue_media_loaded"), 0u);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
