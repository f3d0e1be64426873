// The LTC output readiness the engine holds: judged again on every refresh,
// with the outcome of the last preflight run kept until the next run.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/engine/components.hpp"
#include "core/engine/engine_fixture.hpp"
#include "diagnostics/capture_sink.hpp"
#include "preflight/preflight_issue.hpp"
#include "timecode/ltc_test_output_request.hpp"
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

// ---- The LTC test output ----------------------------------------------------

using timecode::LtcFrameRate;
using timecode::LtcTestOutputRequest;
using timecode::LtcTestOutputStatus;

TEST(LtcFrameCount, CoversTheDurationWithWholeFrames) {
    struct Case {
        LtcFrameRate rate;
        std::uint64_t duration_ms;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {LtcFrameRate::fps25, 1, 1},
        {LtcFrameRate::fps25, 1000, 25},
        {LtcFrameRate::fps25, 1001, 26},
        {LtcFrameRate::fps24, 1000, 24},
        {LtcFrameRate::fps30, 2000, 60},
        {LtcFrameRate::fps2997_df, 1001, 30},
        {LtcFrameRate::fps2997_ndf, 1000, 30},
        {LtcFrameRate::fps2997_df, 10000, 300},
        // No overflow at the far end of the range.
        {LtcFrameRate::fps30, std::numeric_limits<std::uint64_t>::max(), 553402322211286549u},
    };
    for (const Case& c : cases) {
        auto frames = Engine::compute_ltc_frame_count(c.rate, c.duration_ms);
        ASSERT_TRUE(frames) << c.duration_ms;
        EXPECT_EQ(*frames, c.frames) << c.duration_ms;
    }
    EXPECT_EQ(Engine::compute_ltc_frame_count(LtcFrameRate::fps25, 0).error(),
              "LTC test output duration is too short for the selected frame rate");
}

class EngineLtcOutputs : public EngineTest {
protected:
    EngineLtcOutputs() : EngineTest(true) {}

    void configure(const std::function<void(timecode::LtcOutputPolicy&)>& edit) {
        timecode::TimecodeConfig config = engine->show().timecode_config;
        edit(config.ltc_output_policy);
        ASSERT_TRUE(engine->timecode_configure_full(config));
    }
    // Test output allowed, no preflight asked for.
    void allow_test_output() {
        configure([](timecode::LtcOutputPolicy& p) {
            p.test_output_allowed = true;
            p.require_preflight_pass = false;
        });
    }
    static LtcTestOutputRequest request(std::uint64_t duration_ms, float level_dbfs = -18.0f) {
        LtcTestOutputRequest r;
        r.duration_ms = duration_ms;
        r.level_dbfs = level_dbfs;
        return r;
    }
    std::string start_error(const LtcTestOutputRequest& r) {
        auto started = engine->start_ltc_test_output(r);
        return started ? "<started>" : started.error();
    }
    TestBackend& backend() { return *h.backend_view; }
};

TEST_F(EngineLtcOutputs, TestOutputRefusalsComeInOrder) {
    EXPECT_EQ(start_error(request(1000)), "LTC test output is not allowed by project policy");
    configure([](timecode::LtcOutputPolicy& p) { p.test_output_allowed = true; });
    EXPECT_EQ(start_error(request(1000)), "LTC test output is not ready");  // preflight never run
    // A blocking issue of the planned route blocks the default route too.
    configure([](timecode::LtcOutputPolicy& p) {
        p.require_preflight_pass = false;
        p.planned_output_allowed = true;
    });
    EXPECT_EQ(start_error(request(1000)), "LTC test output is blocked by readiness issues");

    allow_test_output();
    configure([](timecode::LtcOutputPolicy& p) { p.planned_output_allowed = false; });
    const std::pair<LtcTestOutputRequest, std::string> refused[] = {
        {request(0), "LTC test output duration must be greater than zero"},
        {request(30001), "LTC test output duration 30001 ms exceeds policy maximum 30000 ms"},
        {request(1000, -11.5f), "LTC test output level must be between -120 dBFS and -12 dBFS"},
        {request(1000, -121.0f), "LTC test output level must be between -120 dBFS and -12 dBFS"},
        {request(1000, std::numeric_limits<float>::quiet_NaN()),
         "LTC test output level must be between -120 dBFS and -12 dBFS"},
        {request(1000, -std::numeric_limits<float>::infinity()),
         "LTC test output level must be between -120 dBFS and -12 dBFS"},
    };
    for (const auto& [r, message] : refused) EXPECT_EQ(start_error(r), message);
    EXPECT_TRUE(backend().starts.empty());

    // The bounds themselves are accepted; each start replaces the last.
    for (const auto& r : {request(30000), request(1000, -12.0f), request(1000, -120.0f)})
        EXPECT_EQ(start_error(r), "<started>");
    EXPECT_EQ(engine->outputs().synthetic_voices.size(), 1u);
    EXPECT_EQ(backend().playing.size(), 1u);

    engine->set_show_lock(true);
    EXPECT_EQ(start_error(request(1000)), "Show is locked");
    engine->set_show_lock(false);
    engine->outputs().active_cue_ltc_output = timecode::ActiveCueLtcOutput{"c", "v", std::nullopt, 1};
    EXPECT_EQ(start_error(request(1000)), "A cue-owned LTC output is active; stop it before starting a test signal");
}

TEST_F(EngineLtcOutputs, TheTestOutputRunsToItsDeadline) {
    allow_test_output();
    // A stop while nothing runs is harmless.
    engine->stop_ltc_test_output_internal();
    EXPECT_EQ(engine->ltc_test_output_status(), LtcTestOutputStatus{});

    LtcTestOutputRequest r = request(5000);
    r.frame_rate = LtcFrameRate::fps2997_df;
    r.start_timecode = *timecode::LtcTimecode::parse("10:00:00;00", LtcFrameRate::fps2997_df);
    auto started = engine->start_ltc_test_output(r);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->active);
    EXPECT_EQ(started->remaining_ms, 5000u);
    EXPECT_EQ(started->started_timecode, "10:00:00;00");
    EXPECT_EQ(started->frame_rate, "29.97 DF");
    EXPECT_EQ(started->route_mode, "default_backend");
    EXPECT_EQ(started->route_label, "Current/default audio output");
    EXPECT_EQ(started->channel_label, std::nullopt);
    const std::string voice = *engine->outputs().ltc_test_voice_id;
    EXPECT_TRUE(backend().playing.contains(voice));
    EXPECT_TRUE(voice.starts_with("_synthetic_ltc_"));

    // Switching the output device waits for the test output.
    EXPECT_EQ(engine->set_output_device(std::string("Virtual Out")).error(),
              "Stop LTC test output before switching output device");

    advance(2000);
    engine->process_timers();
    EXPECT_EQ(engine->ltc_test_output_status().remaining_ms, 3000u);
    ASSERT_TRUE(engine->publication().state.timecode);
    ASSERT_TRUE(engine->publication().state.timecode->ltc_test_output);
    EXPECT_EQ(engine->publication().state.timecode->ltc_test_output->remaining_ms, 3000u);

    advance(3000);
    engine->process_timers();
    EXPECT_EQ(engine->ltc_test_output_status(), LtcTestOutputStatus{});
    EXPECT_FALSE(backend().playing.contains(voice));
    EXPECT_FALSE(engine->outputs().ltc_test_voice_id);
    EXPECT_TRUE(engine->outputs().synthetic_voices.empty());

    // One millisecond at 25 fps is one whole frame.
    ASSERT_TRUE(engine->start_ltc_test_output(request(1)));
    EXPECT_EQ(backend().pcm_frames.at(*engine->outputs().ltc_test_voice_id), 1920u);
}

TEST_F(EngineLtcOutputs, StopAllPanicAndLoadingEndTheTestOutput) {
    allow_test_output();
    const std::function<void()> stops[] = {
        [&] { ASSERT_TRUE(engine->stop(std::nullopt)); },
        [&] { engine->panic(); },
        [&] { engine->stop_all_running_internal(runtime_events::RuntimeEventSource::operator_); },
    };
    for (const auto& stop : stops) {
        auto started = engine->start_ltc_test_output(request(5000));
        ASSERT_TRUE(started) << started.error();
        const std::string voice = *engine->outputs().ltc_test_voice_id;
        stop();
        EXPECT_FALSE(engine->ltc_test_output_status().active);
        EXPECT_FALSE(engine->outputs().ltc_test_voice_id);
        EXPECT_FALSE(backend().playing.contains(voice));
    }
}

TEST_F(EngineLtcOutputs, ThePlannedRoutePlaysOnTheLtcChannelOfItsDevice) {
    h.devices->add("Interface", 4);
    engine->look_at_output_devices_now();
    configure([](timecode::LtcOutputPolicy& p) {
        p.test_output_allowed = true;
        p.planned_output_allowed = true;
        p.require_preflight_pass = false;
    });
    audio::AudioBus ltc = audio::AudioBus::make("ltc", "LTC");
    ltc.role = audio::AudioBusRole::ltc;
    ltc.output_device_id = "Interface";
    ltc.channel_map = std::vector<std::uint16_t>{2};
    ASSERT_TRUE(engine->update_audio_buses({audio::AudioBus::make("master", "Master"), ltc}));

    // The device's backend is opened once and kept across test outputs.
    auto interface = std::make_unique<TestBackend>();
    TestBackend& on_interface = *interface;
    engine->outputs().device_backends["Interface"] = std::move(interface);
    LtcTestOutputRequest r = request(1000);
    r.use_planned_route = true;
    auto started = engine->start_ltc_test_output(r);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->route_mode, "planned_ltc_route");
    EXPECT_EQ(started->route_label, "LTC on Interface (Ch 3)");
    EXPECT_EQ(started->bus_label, "LTC");
    EXPECT_EQ(started->device_label, "Interface");
    EXPECT_EQ(started->channel_label, "Ch 3");
    const std::string voice = *engine->outputs().ltc_test_voice_id;
    EXPECT_TRUE(on_interface.playing.contains(voice));
    EXPECT_EQ(on_interface.pcm_frames.at(voice), 48000u);
    EXPECT_TRUE(backend().starts.empty());

    engine->stop_ltc_test_output_internal();
    EXPECT_FALSE(on_interface.playing.contains(voice));
    EXPECT_EQ(engine->outputs().device_backends.size(), 1u);

    // Without a planned-route permission the planned start is refused.
    configure([](timecode::LtcOutputPolicy& p) { p.planned_output_allowed = false; });
    EXPECT_EQ(start_error(r), "Planned-route LTC output is not allowed by project policy");
}

// ---- LTC started by cues ------------------------------------------------------

class EngineCueLtc : public EngineLtcOutputs {
protected:
    static cue::Cue ltc_cue(std::string id, std::uint64_t cue_ms, std::uint64_t ltc_ms) {
        cue::Cue c = make_cue(std::move(id), cue::CueType::wait, "LTC " + std::to_string(cue_ms));
        c.duration_ms = cue_ms;
        c.ltc_output = cue::CueLtcOutputAssignment{};
        c.ltc_output->enabled = true;
        c.ltc_output->start_timecode = timecode::LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps2997_df};
        c.ltc_output->frame_rate = LtcFrameRate::fps2997_df;
        c.ltc_output->duration_ms = ltc_ms;
        return c;
    }
    void allow_cue_ltc(bool stop_previous = true) {
        configure([&](timecode::LtcOutputPolicy& p) {
            p.cue_ltc_playback_policy.allow_cue_triggered_output = true;
            p.cue_ltc_playback_policy.allow_cue_triggered_default_route = true;
            p.cue_ltc_playback_policy.block_cue_ltc_when_preflight_warnings = false;
            p.cue_ltc_playback_policy.stop_previous_ltc_on_new_ltc_cue = stop_previous;
            p.test_output_allowed = true;
            p.require_preflight_pass = false;
        });
    }
    void go(std::string_view id) {
        ASSERT_TRUE(engine->go_cue_id(cue::CueId(std::string(id))));
        engine->process_timers();
    }
    const timecode::CueLtcRuntimeStatus& status() { return *engine->outputs().cue_ltc_runtime; }
    static std::vector<std::string> warnings(diagnostics::CaptureSink& sink) {
        std::vector<std::string> out;
        for (const auto& record : sink.records()) {
            if (record.level == diagnostics::Level::warn && record.target == "tiberlin::core::engine")
                out.push_back(record.message);
        }
        return out;
    }
};

TEST_F(EngineCueLtc, TheDefaultPolicyBlocksButTheCueRuns) {
    load({ltc_cue("a", 20000, 10000)});
    diagnostics::ScopedCapture capture;
    go("a");
    EXPECT_TRUE(has_timer("a"));
    EXPECT_EQ(status().state, timecode::CueLtcRuntimeState::blocked);
    EXPECT_EQ(status().last_blocked_reason, "Cue-triggered LTC playback policy is disabled.");
    EXPECT_EQ(status().start_timecode_label, "01:00:00:00");
    EXPECT_EQ(warnings(*capture), std::vector<std::string>{"Cue LTC did not start cue_id=a reason=Cue-triggered LTC "
                                                           "playback policy is disabled."});
    EXPECT_FALSE(engine->outputs().active_cue_ltc_output);
}

TEST_F(EngineCueLtc, PlaysUntilItsDeadlineOrItsCuesEnd) {
    allow_cue_ltc();
    load({ltc_cue("a", 20000, 10000), ltc_cue("b", 4000, 10000)});
    engine->set_show_lock(true);
    go("a");
    ASSERT_TRUE(engine->outputs().active_cue_ltc_output);
    EXPECT_EQ(status().state, timecode::CueLtcRuntimeState::running);
    EXPECT_EQ(status().state_label, "Running");
    EXPECT_EQ(status().active_cue_id, "a");
    EXPECT_EQ(status().route_mode, "default_test_output");
    EXPECT_EQ(status().timing_mode, "fixedduration");
    EXPECT_EQ(status().start_timecode_label, "01:00:00;00");
    EXPECT_EQ(status().frame_rate_label, "29.97 DF");
    EXPECT_EQ(status().last_blocked_reason, std::nullopt);
    const std::string voice = engine->outputs().active_cue_ltc_output->voice_id;
    EXPECT_TRUE(backend().playing.contains(voice));
    // Out of the test signals' registry: stopping those leaves it alone.
    EXPECT_TRUE(engine->outputs().synthetic_voices.empty());
    engine->stop_all_synthetic_signals_internal();
    EXPECT_TRUE(backend().playing.contains(voice));

    advance(9999);
    engine->process_timers();
    EXPECT_TRUE(backend().playing.contains(voice));
    advance(1);
    engine->process_timers();
    EXPECT_FALSE(backend().playing.contains(voice));
    EXPECT_EQ(status(), timecode::CueLtcRuntimeStatus{});
    EXPECT_TRUE(has_timer("a"));

    // A cue whose running phase ends first takes its LTC with it.
    go("b");
    ASSERT_TRUE(engine->outputs().active_cue_ltc_output);
    const std::string b_voice = engine->outputs().active_cue_ltc_output->voice_id;
    advance(4000);
    engine->process_timers();
    EXPECT_FALSE(engine->outputs().active_cue_ltc_output);
    EXPECT_FALSE(backend().playing.contains(b_voice));
    EXPECT_EQ(status(), timecode::CueLtcRuntimeStatus{});
}

TEST_F(EngineCueLtc, ASecondCueTakesOverOrIsRefused) {
    for (const bool stop_previous : {true, false}) {
        SCOPED_TRACE(stop_previous);
        engine->set_show_lock(false);
        allow_cue_ltc(stop_previous);
        load({ltc_cue("a", 20000, 10000), ltc_cue("b", 20000, 10000)});
        engine->set_show_lock(true);
        diagnostics::ScopedCapture capture;
        go("a");
        const std::string a_voice = engine->outputs().active_cue_ltc_output->voice_id;
        go("b");
        ASSERT_TRUE(engine->outputs().active_cue_ltc_output);
        EXPECT_EQ(engine->outputs().active_cue_ltc_output->cue_id, stop_previous ? "b" : "a");
        EXPECT_EQ(backend().playing.contains(a_voice), !stop_previous);
        if (!stop_previous) {
            EXPECT_EQ(warnings(*capture),
                      std::vector<std::string>{"Cue LTC did not start cue_id=b reason=Another cue already owns the LTC "
                                               "output"});
        }
        ASSERT_TRUE(engine->stop(std::nullopt));
    }
}

TEST_F(EngineCueLtc, TestOutputAndCueLtcExcludeEachOther) {
    allow_cue_ltc();
    load({ltc_cue("a", 20000, 10000)});
    ASSERT_TRUE(engine->start_ltc_test_output(request(5000)));
    engine->set_show_lock(true);
    diagnostics::ScopedCapture capture;
    go("a");
    EXPECT_FALSE(engine->outputs().active_cue_ltc_output);
    EXPECT_EQ(status().state, timecode::CueLtcRuntimeState::blocked);
    EXPECT_EQ(warnings(*capture).size(), 1u);
    EXPECT_TRUE(engine->ltc_test_output_status().active);

    engine->stop_ltc_test_output_internal();
    ASSERT_TRUE(engine->stop(std::nullopt));
    go("a");
    ASSERT_TRUE(engine->outputs().active_cue_ltc_output);
    EXPECT_EQ(start_error(request(1000)), "A cue-owned LTC output is active; stop it before starting a test signal");
    // Switching the show lock off ends cue LTC.
    engine->set_show_lock(false);
    EXPECT_FALSE(engine->outputs().active_cue_ltc_output);
    EXPECT_EQ(status(), timecode::CueLtcRuntimeStatus{});
}

TEST_F(EngineCueLtc, DurationsBeyondTheTestSignalLimitAndMissingOnes) {
    allow_cue_ltc();
    cue::Cue follow = ltc_cue("f", 0, 0);
    follow.ltc_output->timing_mode = cue::CueLtcTimingMode::follow_cue_duration;
    // Longer than a test signal may be, within the policy's maximum.
    load({ltc_cue("long", 500000, 400000), follow});
    engine->set_show_lock(true);
    go("long");
    ASSERT_TRUE(engine->outputs().active_cue_ltc_output);
    EXPECT_EQ(status().state, timecode::CueLtcRuntimeState::running);
    ASSERT_TRUE(engine->stop(std::nullopt));

    diagnostics::ScopedCapture capture;
    go("f");
    EXPECT_FALSE(engine->outputs().active_cue_ltc_output);
    EXPECT_EQ(warnings(*capture).back(),
              "Cue LTC did not start cue_id=f reason=Cue LTC duration must be greater than zero");
}

}  // namespace
}  // namespace tiberlin::core::testing
