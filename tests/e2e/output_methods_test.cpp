// The program outputs through the real binary: what the main output shows
// after GO of video, image and timer cues, blackout and safe area, the
// quick test pattern and output commissioning.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMain = "00000000-0000-0000-0000-000000000001";

// A show of a video V, an image I and a 60 s timer T, with media files of
// any bytes under the names the cues play, loaded with request 1.
void load_show(EngineProcess& engine) {
    const auto clip = engine.root() / "clip.mp4";
    const auto still = engine.root() / "still.png";
    std::ofstream(clip) << "not really a video";
    std::ofstream(still) << "not really an image";

    cue::Cue v = cue::Cue::make("V", cue::CueType::video);
    v.id = cue::CueId("V");
    v.video_path = clip.string();
    v.duration_ms = 0;
    cue::Cue i = cue::Cue::make("I", cue::CueType::image);
    i.id = cue::CueId("I");
    i.image_path = still.string();
    i.duration_ms = 0;
    cue::Cue t = cue::Cue::make("T", cue::CueType::timer);
    t.id = cue::CueId("T");
    t.duration_ms = 60000;

    const util::SystemClock clock;
    project::ProjectFile file;
    file.format_version = std::string(project::kMaximumProjectFormatVersion);
    file.metadata = project::ProjectMetadata::make("Outputs", clock);
    file.cue_list = project::SharedCueList(std::vector<cue::Cue>{v, i, t});
    const auto path = engine.root() / "outputs.json";
    std::ofstream(path) << project::write_project_file(file);
    ASSERT_EQ(engine.request(1, "project.load", R"({"path":")" + path.string() + R"("})"), reply(1, "null"))
        << engine.stderr_text();
}

json::Value state(EngineProcess& engine, std::uint64_t id) { return result_of(engine.request(id, "engine.get_state")); }

const json::Value& main_of(const json::Value& state) { return at(at(state, "program_output"), kMain); }

std::string text(const json::Value& object, std::string_view key) {
    const json::Value& v = at(object, key);
    return v.as_string() ? *v.as_string() : json::dump(v);
}

std::uint64_t number(const json::Value& object, std::string_view key) {
    const json::Value& v = at(object, key);
    return v.as_u64() ? *v.as_u64() : 0;
}

void go(EngineProcess& engine, std::uint64_t id, const std::string& cue_id) {
    ASSERT_EQ(engine.request(id, "engine.arm_cue", R"({"id":")" + cue_id + R"("})"), reply(id, "null"));
    ASSERT_EQ(engine.request(id + 1, "engine.go"), reply(id + 1, "null")) << engine.stderr_text();
}

TEST(OutputMethods, TheMainOutputShowsWhatGoStartsAndWhatTheOperatorSets) {
    EngineProcess engine;
    load_show(engine);

    go(engine, 2, "V");
    const json::Value first = state(engine, 4);
    EXPECT_EQ(text(main_of(first), "display_mode"), "video");
    EXPECT_EQ(text(at(first, "video_program"), "cue_id"), "V");
    const json::Value& first_visual = at(main_of(first), "visuals").as_array()->at(0);
    const std::uint64_t first_media = number(at(first_visual, "video_state"), "expected_media_time_ms");
    std::this_thread::sleep_for(50ms);
    const json::Value second = state(engine, 5);
    const json::Value& second_visual = at(main_of(second), "visuals").as_array()->at(0);
    EXPECT_GT(number(second, "engine_monotonic_ms"), number(first, "engine_monotonic_ms"));
    EXPECT_GT(number(at(second_visual, "video_state"), "expected_media_time_ms"), first_media);

    EXPECT_EQ(engine.request(6, "output.blackout"), reply(6, "null"));
    EXPECT_EQ(json::dump(at(main_of(state(engine, 7)), "blacked_out")), "true");
    go(engine, 8, "I");
    const json::Value image = state(engine, 10);
    EXPECT_EQ(text(main_of(image), "display_mode"), "image");
    EXPECT_EQ(text(main_of(image), "source_cue_id"), "I");
    EXPECT_EQ(json::dump(at(main_of(image), "blacked_out")), "false");
    EXPECT_EQ(engine.request(11, "output.blackout"), reply(11, "null"));
    EXPECT_EQ(engine.request(12, "output.clear_blackout"), reply(12, "null"));
    EXPECT_EQ(json::dump(at(main_of(state(engine, 13)), "blacked_out")), "false");

    const struct {
        const char* params;
        const char* enabled;
    } safe_area[] = {{"{}", "true"}, {R"({"enabled":false})", "false"}, {R"({"enabled":"no"})", "true"}};
    std::uint64_t id = 20;
    for (const auto& c : safe_area) {
        EXPECT_EQ(engine.request(id, "output.set_safe_area_enabled", c.params), reply(id, "null"));
        EXPECT_EQ(json::dump(at(main_of(state(engine, id + 1)), "safe_area_enabled")), c.enabled) << c.params;
        id += 2;
    }
    const json::Value latest = state(engine, 30);
    EXPECT_EQ(latest.find("video_next"), nullptr);
    EXPECT_EQ(latest.find("video_transition"), nullptr);

    go(engine, 31, "T");
    const json::Value timer = state(engine, 33);
    const json::Value& overlays = at(main_of(timer), "overlays");
    ASSERT_TRUE(overlays.is_array() && overlays.as_array()->size() == 1) << json::dump(overlays);
    const std::uint64_t remaining = number(overlays.as_array()->at(0), "remaining_ms");
    EXPECT_GT(remaining, 59000u);
    EXPECT_LE(remaining, 60000u);
    EXPECT_EQ(json::dump(overlays),
              R"([{"contrast":"normal","cue_id":"T","finished":false,"label":"","overlay_type":"timer",)"
              R"("position":"center","remaining_ms":)" +
                  std::to_string(remaining) + R"(,"size":"large","warning":false}])");

    ASSERT_EQ(engine.request(34, "engine.pause", R"({"cue_id":"T"})"), reply(34, "null"));
    // The overlays are rebuilt by the tick; wait for one to have run.
    bool gone = false;
    for (std::uint64_t poll = 100; poll < 200 && !gone; ++poll) {
        gone = main_of(state(engine, poll)).find("overlays") == nullptr;
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
}

TEST(OutputMethods, CommissioningAndTheQuickTestPattern) {
    EngineProcess engine;
    load_show(engine);

    EXPECT_EQ(engine.request(2, "output.commissioning.start", R"({"output_id":"side","pattern":"colour-grid"})"),
              error(2, -32602,
                    "Invalid commissioning pattern: unknown variant `colour-grid`, expected one of `alignment_grid`, "
                    "`keystone_corners`, `geometry_circles`, `overscan_borders`, `centre_crosshair`, "
                    "`checkerboard`, `focus`, `grayscale`, `colour_grid`, `gradient`, `moving_sweep`"));
    EXPECT_EQ(engine.request(3, "output.commissioning.start", R"({"output_id":"side"})"),
              error(3, -32602, "Missing pattern"));
    EXPECT_EQ(engine.request(4, "output.commissioning.set_pattern", R"({"output_id":7,"pattern":"focus"})"),
              error(4, -32602, "Missing output_id"));
    EXPECT_EQ(engine.request(5, "output.commissioning.stop", "{}"), error(5, -32602, "Missing output_id"));
    EXPECT_EQ(engine.request(6, "output.commissioning.set_pattern", R"({"output_id":"side","pattern":"focus"})"),
              reply(6, "null"));
    EXPECT_EQ(state(engine, 7).find("commissioning_output"), nullptr);

    const auto start_focus = [&](std::uint64_t id) {
        EXPECT_EQ(engine.request(id, "output.commissioning.start", R"({"output_id":"side","pattern":"focus"})"),
                  reply(id, "null"));
        return number(at(at(state(engine, id + 1), "commissioning_output"), "side"), "started_at_engine_ms");
    };
    const std::uint64_t first_start = start_focus(8);
    std::this_thread::sleep_for(5ms);
    const std::uint64_t second_start = start_focus(40);
    EXPECT_GT(second_start, first_start);
    const json::Value started = state(engine, 10);
    const json::Value& entries = at(started, "commissioning_output");
    ASSERT_EQ(entries.as_object()->size(), 1u);
    EXPECT_EQ(json::dump(at(entries, "side")),
              R"({"active":true,"pattern":"focus","started_at_engine_ms":)" + std::to_string(second_start) + "}");

    go(engine, 11, "V");
    EXPECT_EQ(engine.request(13, "output.test_pattern"), reply(13, "null"));
    const json::Value pattern = state(engine, 14);
    EXPECT_EQ(text(main_of(pattern), "display_mode"), "test_pattern");
    EXPECT_EQ(main_of(pattern).find("visuals"), nullptr);
    EXPECT_EQ(text(at(at(pattern, "commissioning_output"), kMain), "pattern"), "colour_grid");
    EXPECT_EQ(json::dump(at(pattern, "running_cue_ids")), R"(["V"])");

    EXPECT_EQ(engine.request(15, "output.stop_test_pattern"), reply(15, "null"));
    const json::Value stopped = state(engine, 16);
    EXPECT_EQ(text(main_of(stopped), "display_mode"), "black");
    std::vector<std::string> ids;
    for (const auto& [key, value] : *at(stopped, "commissioning_output").as_object()) ids.push_back(key);
    EXPECT_EQ(ids, std::vector<std::string>{"side"});

    EXPECT_FALSE(result_of(engine.request(17, "project.new")).is_null());
    EXPECT_EQ(state(engine, 18).find("commissioning_output"), nullptr);
}

}  // namespace
}  // namespace tiberlin::e2e
