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

}  // namespace
}  // namespace tiberlin::e2e
