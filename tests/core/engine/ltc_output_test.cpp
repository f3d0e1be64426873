// The LTC output readiness the engine holds: judged again on every refresh,
// with the outcome of the last preflight run kept until the next run.

#include <gtest/gtest.h>

#include "core/engine/components.hpp"
#include "core/engine/engine_fixture.hpp"
#include "preflight/preflight_issue.hpp"
#include "timecode/timecode_config.hpp"

namespace tiberlin::core::testing {
namespace {

class EngineLtcReadiness : public EngineTest {
protected:
    const timecode::LtcOutputReadinessSummary& summary() {
        engine->sync_state();
        return *engine->outputs().ltc_output_readiness;
    }
    void allow_test_output() {
        timecode::TimecodeConfig config = engine->show().timecode_config;
        config.ltc_output_policy.test_output_allowed = true;
        config.ltc_output_policy.cue_ltc_playback_policy.allow_cue_triggered_output = true;
        config.ltc_output_policy.cue_ltc_playback_policy.allow_cue_triggered_default_route = true;
        ASSERT_TRUE(engine->timecode_configure_full(config));
    }
};

TEST_F(EngineLtcReadiness, APassingPreflightHoldsUntilTheNextRun) {
    // A fresh engine shows the default policy's summary and the idle status.
    EXPECT_EQ(summary().warning_issue_count, 2u);
    EXPECT_EQ(engine->outputs().cue_ltc_runtime, timecode::CueLtcRuntimeStatus{});
    EXPECT_EQ(engine->outputs().cue_ltc_readiness->status,
              timecode::CueLtcPlaybackPolicyReadinessStatus::policy_disabled);

    allow_test_output();
    EXPECT_FALSE(summary().test_output_ready);  // preflight required, never run
    EXPECT_FALSE(summary().preflight_passing);

    load({make_cue("a", cue::CueType::memo)});
    ASSERT_TRUE(engine->preflight_check().errors.empty());
    EXPECT_TRUE(summary().test_output_ready);
    EXPECT_TRUE(summary().preflight_passing);
    // Edits and refreshes in between keep the outcome.
    allow_test_output();
    engine->set_show_lock(true);
    EXPECT_TRUE(summary().preflight_passing);
    EXPECT_EQ(engine->outputs().cue_ltc_readiness->status, timecode::CueLtcPlaybackPolicyReadinessStatus::ready);
    engine->set_show_lock(false);

    // A run with errors takes it away again.
    load({});
    ASSERT_FALSE(engine->preflight_check().errors.empty());
    EXPECT_FALSE(summary().preflight_passing);
    EXPECT_FALSE(summary().test_output_ready);
}

TEST_F(EngineLtcReadiness, FollowsTheBusesAndTheShowsAssignments) {
    timecode::TimecodeConfig config = engine->show().timecode_config;
    config.ltc_output_policy.planned_output_allowed = true;
    config.ltc_output_policy.require_preflight_pass = false;
    config.ltc_output_policy.cue_ltc_playback_policy.allow_cue_triggered_output = true;
    config.ltc_output_policy.cue_ltc_playback_policy.allow_cue_triggered_planned_route = true;
    ASSERT_TRUE(engine->timecode_configure_full(config));
    EXPECT_FALSE(summary().planned_output_ready);

    audio::AudioBus ltc = audio::AudioBus::make("ltc", "LTC");
    ltc.role = audio::AudioBusRole::ltc;
    ltc.output_device_id = "Interface";
    ltc.channel_map = std::vector<std::uint16_t>{2};
    ASSERT_TRUE(engine->update_audio_buses({audio::AudioBus::make("master", "Master"), ltc}));
    EXPECT_EQ(summary().ltc_bus_label, "LTC");
    EXPECT_EQ(summary().ltc_channel_label, "Ch 3");
    EXPECT_FALSE(summary().planned_output_ready);  // "Interface" is not connected

    // A planned assignment added by an edit is counted at the next refresh.
    cue::Cue c = make_cue("a", cue::CueType::memo);
    c.ltc_output = cue::CueLtcOutputAssignment{};
    c.ltc_output->enabled = true;
    c.ltc_output->route_mode = cue::CueLtcRouteMode::planned_ltc_route;
    load({c});
    summary();
    EXPECT_EQ(engine->outputs().cue_ltc_readiness->blocked_by_hardware_count, 1u);
    ASSERT_TRUE(engine->cue_update_ltc_output(cue::CueId("a"), std::nullopt));
    summary();
    EXPECT_EQ(engine->outputs().cue_ltc_readiness->enabled_assignment_count, 0u);
}

}  // namespace
}  // namespace tiberlin::core::testing
