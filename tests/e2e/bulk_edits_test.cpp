// Edits through the real binary: the state read after any journaled edit,
// undo or redo counts the journal as engine.journal_state does, and a large
// cue.create_many does not hold a running cue up. Time bounds are generous:
// they tell a cue held up by the edit from one on time.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string bulk_text_of(const json::Value& value, std::string_view member) {
    const json::Value* found = value.find(member);
    return found && found->as_string() ? *found->as_string() : std::string("<none>");
}

std::string dump_of(const json::Value& value, std::string_view member) {
    const json::Value* found = value.find(member);
    return found ? json::dump(*found) : std::string("<none>");
}

TEST(BulkEdits, TheStateCountsTheJournalAfterEveryEdit) {
    EngineProcess engine;
    std::uint64_t next_id = 1;
    const auto call = [&](const std::string& method, const std::string& params = "") {
        return result_of(engine.request(next_id++, method, params));
    };
    const std::string first = bulk_text_of(call("cue.create", R"({"name":"One","cue_type":"group"})"), "id");
    const std::string second = bulk_text_of(call("cue.create", R"({"name":"Two","cue_type":"memo"})"), "id");

    struct Step {
        const char* method;
        std::string params;
    };
    const Step steps[] = {
        {"cue.create", R"({"name":"Three","cue_type":"memo"})"},
        {"cue.update", R"({"id":")" + second + R"(","name":"Two renamed"})"},
        {"cue.move", R"({"cue_id":")" + second + R"(","target_id":")" + first + R"(","position":"inside"})"},
        {"cue.delete", R"({"id":")" + second + R"("})"},
        {"variable.create", R"({"name":"Level","type":{"type":"number"},"default_value":{"type":"number","value":5}})"},
        {"project.update_audio_buses",
         R"({"buses":[{"id":"master","name":"Master"},{"id":"mon","name":"Monitor"}]})"},
        {"engine.undo", ""},
        {"engine.undo", ""},
        {"engine.redo", ""},
    };
    for (const Step& step : steps) {
        const auto replied = engine.request(next_id++, step.method, step.params);
        ASSERT_TRUE(replied && replied->find(R"("result")") != std::string::npos)
            << step.method << ": " << replied.value_or("no reply");
        const json::Value state = call("engine.get_state");
        const json::Value journal = call("engine.journal_state");
        EXPECT_EQ(dump_of(state, "can_undo"), dump_of(journal, "can_undo")) << step.method;
        EXPECT_EQ(dump_of(state, "can_redo"), dump_of(journal, "can_redo")) << step.method;
        EXPECT_EQ(dump_of(state, "history_count"), dump_of(journal, "count")) << step.method;
    }
    // The last steps: two undone, one redone, of eight edits.
    EXPECT_EQ(json::dump(call("engine.journal_state")), R"({"can_redo":true,"can_undo":true,"count":8,"cursor":7})");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

bool is_event(const std::string& line, std::string_view type) {
    return line.find(R"("type":")" + std::string(type) + "\"") != std::string::npos;
}

// The edit holds the engine lock while it makes, journals and publishes its
// cues; the reply is written after. Without sanitizers that takes well under
// half a second for 10,000 cues. Under AddressSanitizer every cue copy (the
// list, the journal, the published state, the reply) costs many times more
// and the edit holds the lock for about a second, three on a busy two-core
// machine, so the bound there tells a cue held up by the edit alone from one
// held up by the written reply or by a scan per item (tens of seconds).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kOnTimeMs = 6000;
#else
constexpr long kOnTimeMs = 1000;
#endif

TEST(BulkEdits, ARunningWaitCompletesOnTimeWhileTenThousandCuesAreCreated) {
    EngineProcess engine;
    // A show with one 500 ms wait cue.
    const util::SystemClock clock;
    cue::Cue wait = cue::Cue::make("Wait", cue::CueType::wait);
    wait.id = cue::CueId("w");
    wait.pre_wait_ms = 0;
    wait.post_wait_ms = 0;
    wait.duration_ms = 500;
    project::ProjectFile file;
    file.format_version = std::string(project::kMaximumProjectFormatVersion);
    file.metadata = project::ProjectMetadata::make("Bulk", clock);
    file.cue_list = project::SharedCueList(std::vector<cue::Cue>{wait});
    const auto path = engine.root() / "bulk.json";
    std::ofstream(path) << project::write_project_file(file);
    ASSERT_EQ(engine.request(1, "project.load", R"({"path":")" + path.string() + R"("})"), reply(1, "null"));

    constexpr int kItems = 10'000;
    std::string items;
    for (int i = 0; i < kItems; ++i) items += fmt::format(R"({}{{"name":"Bulk {}","cue_type":"memo"}})", i ? "," : "", i);
    const std::string create_many =
        R"({"jsonrpc":"2.0","id":3,"method":"cue.create_many","params":{"items":[)" + items + "]}}";

    engine.clear_events();
    const auto go_sent = Clock::now();
    ASSERT_TRUE(engine.request(2, "engine.go"));
    engine.send(create_many);

    std::optional<Clock::time_point> completed, replied;
    std::size_t created = 0;
    const auto end = Clock::now() + 120s;
    while ((!completed || !replied) && Clock::now() < end) {
        auto line = engine.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        if (!line) break;
        if (is_event(*line, "cue_completed")) completed = Clock::now();
        if (line->starts_with(R"({"jsonrpc":"2.0","id":3,)")) {
            replied = Clock::now();
            const json::Value result = result_of(line);
            created = result.as_array() ? result.as_array()->size() : 0;
        }
    }
    ASSERT_TRUE(completed.has_value()) << engine.stderr_text();
    ASSERT_TRUE(replied.has_value());
    EXPECT_EQ(created, static_cast<std::size_t>(kItems));
    const auto ms = [&](Clock::time_point at) { return std::chrono::duration_cast<std::chrono::milliseconds>(at - go_sent).count(); };
    fmt::print("[ figures  ] wait of 500 ms completed {} ms after GO; create_many of {} answered after {} ms\n",
               ms(*completed), kItems, ms(*replied));
    EXPECT_LE(ms(*completed), kOnTimeMs);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
