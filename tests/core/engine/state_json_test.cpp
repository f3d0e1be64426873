// The state document written from an engine's published state, with every
// kind of section filled, equals what dumping its value writes.

#include <gtest/gtest.h>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/state/engine_state.hpp"
#include "cue/types/visual_placement.hpp"
#include "json/json.hpp"
#include "json/sorted_json_writer.hpp"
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

}  // namespace
}  // namespace tiberlin::core
