// The state document written from an engine's published state, with every
// kind of section filled, equals what dumping its value writes.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/state/engine_state.hpp"
#include "cue/types/visual_placement.hpp"
#include "json/json.hpp"
#include "json/sorted_json_writer.hpp"
#include "json/spliced_text.hpp"
#include "support/engine_test_view.hpp"
#include "support/visual_program_view.hpp"
#include "variables/conditions.hpp"

namespace tiberlin::core {
namespace {

TEST(EngineStateJson, WritesWhatDumpingTheValueWrites) {
    testing::Harness h;
    auto engine = h.make();
    cue::Cue plain = testing::make_cue("a", cue::CueType::audio, "Tab\there \"quoted\"");
    cue::Cue placed = testing::make_cue("b", cue::CueType::image);
    placed.visual_geometry = cue::VisualGeometry{};
    placed.start_condition = variables::CueCondition{};
    placed.volume = 0.1f;
    engine->show().edit_cue_list().assign({plain, placed, plain});
    testing_view(*engine).playback().timers().start_run(
        cue::CueId("a"), testing::timer_at(h.clock->now_mono(), CuePhase::running, 0, 1000, 0));
    testing_view(*engine).playback().wait_on_condition(cue::CueId("b"), ConditionWaitKind::start);
    engine->outputs().control().install(OutputSenderSet{});
    VisualProgramTestView::put_commissioning(engine->outputs().visual(), "o", output::CommissioningOutputState{});
    engine->sync_state();

    EXPECT_EQ(engine_state_to_json(engine->published_state()),
              json::dump(engine_state_to_value(engine->published_state())));
    // A second document reuses the writer's buffers and orders.
    engine->show().edit_cue_list().change_all([](std::vector<cue::CueRecordPtr>& cues) { cues.pop_back(); });
    engine->sync_state();
    EXPECT_EQ(engine_state_to_json(engine->published_state()),
              json::dump(engine_state_to_value(engine->published_state())));
    EXPECT_EQ(engine_state_to_json(EngineState{}), json::dump(engine_state_to_value(EngineState{})));
}

// The text a reply writes borrows the cues' texts from the state it holds:
// byte for byte the text of the value, on a show large enough for every
// section to be written in runs, with the running cue's time current, and
// still whole after the show it was taken from changed.
TEST(EngineStateJson, TheRepliedTextIsTheValuesTextAndOutlivesTheShow) {
    testing::Harness h;
    auto engine = h.make();
    std::vector<cue::Cue> cues;
    const cue::CueType kinds[] = {cue::CueType::audio, cue::CueType::memo, cue::CueType::group, cue::CueType::wait};
    for (std::size_t i = 0; i < 1500; ++i) {
        cues.push_back(testing::make_cue("c" + std::to_string(i), kinds[i % 4], "Cue \"" + std::to_string(i) + "\""));
    }
    engine->show().edit_cue_list().assign(cues);
    CueTimer& timer = testing_view(*engine).playback().timers().start_run(
        cue::CueId("c1"), testing::timer_at(h.clock->now_mono(), CuePhase::running, 0, 60000, 0));
    engine->sync_state();

    const auto replied = [&] {
        return engine_state_text(std::make_shared<const EngineState>(engine->state_for_reply()));
    };
    const json::SplicedText first = replied();
    const std::string first_expected = json::dump(engine_state_to_value(engine->published_state()));
    EXPECT_TRUE(first == first_expected);
    EXPECT_EQ(first.joined(), engine_state_to_json(engine->published_state()));
    ASSERT_GT(first.max_runs(), 1500u);

    // The clock moves, the cue pauses and the list loses a cue.
    h.clock->advance(std::chrono::milliseconds(1234));
    timer.phase = CuePhase::paused;
    engine->show().edit_cue_list().change_all(
        [](std::vector<cue::CueRecordPtr>& records) { records.erase(records.begin()); });
    engine->sync_state();
    const json::SplicedText second = replied();
    EXPECT_TRUE(second == json::dump(engine_state_to_value(engine->published_state())));
    EXPECT_FALSE(second == first_expected);
    // The first text still holds the cues it was written from.
    EXPECT_TRUE(first == first_expected);
}

}  // namespace
}  // namespace tiberlin::core
