// The tick thread of the real binary: cue timing goes out only while cue
// timers exist and at most every 200 ms, meters only when they change, and
// the thread wakes for a cue's deadline instead of its base period, so a
// 300 ms wait completes on time and a paused one resumes where it stopped.
// Time bounds are generous: they tell a missed deadline from a late one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/harness.hpp"
#include "json/json.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Writes a project of wait cues (id, duration) and loads it.
void load_waits(EngineProcess& engine, const std::vector<std::pair<std::string, std::uint64_t>>& waits) {
    const util::SystemClock clock;
    std::vector<cue::Cue> cues;
    for (const auto& [id, duration] : waits) {
        cue::Cue c = cue::Cue::make("Wait " + id, cue::CueType::wait);
        c.id = cue::CueId(id);
        c.pre_wait_ms = 0;
        c.post_wait_ms = 0;
        c.duration_ms = duration;
        cues.push_back(std::move(c));
    }
    project::ProjectFile file;
    file.format_version = std::string(project::kMaximumProjectFormatVersion);
    file.metadata = project::ProjectMetadata::make("Tick", clock);
    file.cue_list = project::SharedCueList(std::move(cues));
    const auto path = engine.root() / "tick.json";
    std::ofstream(path) << project::write_project_file(file);
    const auto reply = engine.request(1, "project.load", R"({"path":")" + path.string() + R"("})");
    ASSERT_TRUE(reply && reply->find(R"("result":null)") != std::string::npos)
        << reply.value_or("no reply") << engine.stderr_text();
    engine.clear_events();
}

bool is_event(const std::string& line, std::string_view type) {
    return line.find(R"("type":")" + std::string(type) + "\"") != std::string::npos;
}

// Reads event lines until one of `type` arrives; the lines read and when
// it came.
struct Waited {
    std::vector<std::string> lines;
    std::optional<Clock::time_point> at;
};
Waited read_until(EngineProcess& engine, std::string_view type, std::chrono::milliseconds limit) {
    Waited out;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        auto line = engine.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        if (!line) break;
        out.lines.push_back(*line);
        if (is_event(*line, type)) {
            out.at = Clock::now();
            break;
        }
    }
    return out;
}

std::size_t count_type(const std::vector<std::string>& lines, std::string_view type) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return is_event(l, type); }));
}

long ms_between(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

TEST(TickThread, NoTimingWithoutTimersAndAtMostOnePer200MsWithThem) {
    EngineProcess engine;
    load_waits(engine, {{"w", 1500}});

    // Idle: nothing comes for a while.
    const Waited idle = read_until(engine, "cue_timing_updated", 700ms);
    EXPECT_FALSE(idle.at.has_value());
    EXPECT_EQ(count_type(idle.lines, "audio_meters_updated"), 0u);

    const auto go_sent = Clock::now();
    ASSERT_TRUE(engine.request(2, "engine.go"));
    const Waited run = read_until(engine, "cue_completed", 10s);
    ASSERT_TRUE(run.at.has_value()) << engine.stderr_text();
    std::vector<std::string> lines = engine.events();
    lines.insert(lines.end(), run.lines.begin(), run.lines.end());
    const std::size_t timing = count_type(lines, "cue_timing_updated");
    // One per 200 ms of a run that lasted this long, plus one at its start.
    const long lasted = ms_between(go_sent, *run.at);
    EXPECT_GE(timing, 2u);
    EXPECT_LE(timing, static_cast<std::size_t>(lasted / 200 + 1)) << lasted << " ms";
    // No audio output here: the meters never change.
    EXPECT_EQ(count_type(lines, "audio_meters_updated"), 0u);

    engine.clear_events();
    const Waited after = read_until(engine, "cue_timing_updated", 600ms);
    EXPECT_FALSE(after.at.has_value());
}

// What the engine's state says is left of a cue's current phase.
std::optional<std::uint64_t> remaining_ms_of(EngineProcess& engine, std::uint64_t id, std::string_view cue_id) {
    const auto reply = engine.request(id, "engine.get_state");
    if (!reply) return std::nullopt;
    const auto parsed = json::parse(*reply);
    if (!parsed) return std::nullopt;
    const json::Value* result = parsed->find("result");
    const json::Value* rows = result ? result->find("cue_runtime") : nullptr;
    if (!rows || !rows->as_array()) return std::nullopt;
    for (const json::Value& row : *rows->as_array()) {
        const json::Value* id_value = row.find("cue_id");
        const json::Value* remaining = row.find("remaining_ms");
        if (id_value && id_value->as_string() && *id_value->as_string() == cue_id && remaining && remaining->as_u64())
            return *remaining->as_u64();
    }
    return std::nullopt;
}

TEST(TickThread, AShortWaitCompletesOnTimeNotAtTheNextBasePeriod) {
    EngineProcess engine;
    load_waits(engine, {{"w", 300}});
    const auto go_sent = Clock::now();
    ASSERT_TRUE(engine.request(2, "engine.go"));
    ASSERT_EQ(count_type(engine.events(), "cue_completed"), 0u);
    const Waited done = read_until(engine, "cue_completed", 5s);
    ASSERT_TRUE(done.at.has_value()) << engine.stderr_text();
    const long took = ms_between(go_sent, *done.at);
    EXPECT_GE(took, 290) << took;
    EXPECT_LE(took, 450) << took;
}

TEST(TickThread, APausedWaitCompletesWhatWasLeftAfterTheResume) {
    EngineProcess engine;
    // Long enough that the pause lands inside the wait even when a loaded
    // machine delays it by most of a second.
    load_waits(engine, {{"w", 1000}});
    ASSERT_TRUE(engine.request(2, "engine.go"));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(engine.request(3, "engine.pause"));
    const Waited paused = read_until(engine, "cue_completed", 1000ms);
    EXPECT_FALSE(paused.at.has_value());
    EXPECT_EQ(count_type(engine.events(), "cue_completed"), 0u);

    // What was left when the pause landed: about 900 ms, less on a loaded
    // machine where the pause came late.
    const std::optional<std::uint64_t> left = remaining_ms_of(engine, 4, "w");
    ASSERT_TRUE(left.has_value()) << engine.stderr_text();
    EXPECT_GT(*left, 0u);
    EXPECT_LT(*left, 1000u);

    const auto resumed = Clock::now();
    ASSERT_TRUE(engine.request(5, "engine.resume"));
    const Waited done = read_until(engine, "cue_completed", 5s);
    ASSERT_TRUE(done.at.has_value()) << engine.stderr_text();
    const long took = ms_between(resumed, *done.at);
    // What was left, not the whole wait again.
    EXPECT_GE(took, static_cast<long>(*left) - 20) << took << " of " << *left;
    EXPECT_LE(took, static_cast<long>(*left) + 400) << took << " of " << *left;
}

}  // namespace
}  // namespace tiberlin::e2e
