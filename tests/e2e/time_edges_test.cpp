// Times at the far end of the u64 range through the real binary: a wait that
// never ends, moved past the clock's range (about 292 years), keeps running
// and the engine answers every request. The test binary is built with the
// sanitizers and stops at the first overflow, so a missing reply or a
// report on stderr is the failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// One millisecond beyond what the clock can hold.
constexpr std::uint64_t kBeyondClock = 9'223'372'036'855;

// The elapsed time the state shows for the cue, if it shows one.
std::optional<std::uint64_t> elapsed_of(EngineProcess& engine, std::uint64_t id, const std::string& cue_id) {
    const json::Value state = result_of(engine.request(id, "engine.get_state"));
    const json::Value* rows = state.find("cue_runtime");
    if (!rows || !rows->as_array()) return std::nullopt;
    for (const json::Value& row : *rows->as_array()) {
        const json::Value* row_id = row.find("cue_id");
        if (!row_id || !row_id->as_string() || *row_id->as_string() != cue_id) continue;
        const json::Value* elapsed = row.find("elapsed_ms");
        if (!elapsed || !elapsed->as_u64()) return std::nullopt;
        return *elapsed->as_u64();
    }
    return std::nullopt;
}

TEST(TimeEdges, AnEndlessWaitMovedBeyondTheClockRangeKeepsRunning) {
    EngineProcess engine;
    const json::Value created = result_of(engine.request(1, "cue.create", R"({"name":"Hold","cue_type":"wait"})"));
    const json::Value* id_value = created.find("id");
    ASSERT_TRUE(id_value && id_value->as_string()) << engine.stderr_text();
    const std::string cue = *id_value->as_string();
    const std::string id_member = R"({"id":")" + cue + R"(",)";
    ASSERT_EQ(engine.request(2, "cue.update", id_member + R"("duration_ms":)" + std::to_string(kMax) + "}"),
              reply(2, "null"));
    ASSERT_EQ(engine.request(3, "engine.go"), reply(3, "null"));

    std::uint64_t id = 3;
    for (const char* method : {"cue.scrub", "cue.seek"}) {
        for (const std::uint64_t position : {kBeyondClock, kMax - 1, std::uint64_t{1} << 63}) {
            ++id;
            EXPECT_EQ(engine.request(id, method, id_member + R"("position_ms":)" + std::to_string(position) + "}"),
                      reply(id, "null"))
                << method << " " << position << "\n"
                << engine.stderr_text();
        }
    }
    // The cue's own length is the limit.
    ++id;
    EXPECT_EQ(engine.request(id, "cue.seek", id_member + R"("position_ms":)" + std::to_string(kMax) + "}"),
              error(id, -32000, "Seek position exceeds cue duration"));

    // The timer stands at the end of the clock's range and the cue still runs.
    EXPECT_EQ(elapsed_of(engine, ++id, cue), kBeyondClock - 1);
    ++id;
    EXPECT_EQ(engine.request(id, "engine.pause"), reply(id, "null"));
    ++id;
    EXPECT_EQ(engine.request(id, "engine.resume"), reply(id, "null"));
    EXPECT_EQ(elapsed_of(engine, ++id, cue), kBeyondClock - 1);

    // A fade that outlasts the clock: the next cue starts, the faded one stays.
    const json::Value next = result_of(engine.request(++id, "cue.create", R"({"name":"Next","cue_type":"wait"})"));
    const json::Value* next_id = next.find("id");
    ASSERT_TRUE(next_id && next_id->as_string());
    ++id;
    EXPECT_EQ(engine.request(
                  id, "engine.take_next",
                  R"({"next_cue_id":")" + *next_id->as_string() + R"(","fade_out_ms":)" + std::to_string(kMax) + "}"),
              reply(id, "null"));
    EXPECT_EQ(elapsed_of(engine, ++id, cue), kBeyondClock - 1);
    ++id;
    EXPECT_EQ(engine.request(id, "engine.stop"), reply(id, "null"));

    EXPECT_EQ(engine.close_and_wait(), 0);
    const std::string log = engine.stderr_text();
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

}  // namespace
}  // namespace tiberlin::e2e
