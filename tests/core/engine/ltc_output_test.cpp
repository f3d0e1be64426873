// The LTC output readiness the engine holds: judged again on every refresh,
// with the outcome of the last preflight run kept until the next run.

#include <gtest/gtest.h>
#include <ltc.h>

#include <cmath>
#include <functional>
#include <limits>

#include "audio/bus.hpp"
#include "core/engine/after_unlock.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/ltc_output/frame_count.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/ltc_outputs.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/project_load.hpp"
#include "cue/list.hpp"
#include "cue/types/ltc_output.hpp"
#include "preflight/preflight_issue.hpp"
#include "project/autosave/autosave_file.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "runtime_events/runtime_event.hpp"
#include "support/alloc_counter.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/capture_sink.hpp"
#include "support/engine_test_view.hpp"
#include "support/ltc_outputs_view.hpp"
#include "support/thread_joins.hpp"
#include "timecode/active_cue_ltc_output.hpp"
#include "timecode/cue_ltc_playback_policy_readiness_summary.hpp"
#include "timecode/cue_ltc_runtime_status.hpp"
#include "timecode/ltc_output.hpp"
#include "timecode/ltc_output_policy.hpp"
#include "timecode/ltc_output_readiness_summary.hpp"
#include "timecode/ltc_test_output_request.hpp"
#include "timecode/ltc_test_output_status.hpp"
#include "timecode/ltc_timecode.hpp"
#include "timecode/timecode_config.hpp"

namespace tiberlin::core::testing {
namespace {

// Holds the engine on which the readiness tests edit the policy, buses and cues. Judging happens
// in a refresh, so an edit shows in the readiness after the next sync and not at the edit itself.
class EngineLtcReadiness : public EngineTest {
protected:
    // Syncs before it reads, so each expectation made through it sees the edits before it. Tests
    // that read cue_readiness() directly call this first for the same reason; without it they
    // would see the judgement of the last refresh.
    const timecode::LtcOutputReadinessSummary& summary() {
        engine->sync_state();
        return *engine->outputs().ltc().readiness();
    }
    // Starts from the show's current settings and turns on three permissions. The preflight
    // requirement is left as it was, which is why the test output is still not ready until a
    // preflight has passed.
    void allow_test_output() {
        timecode::TimecodeConfig config = engine->show().timecode_config();
        config.ltc_output_policy.test_output_allowed = true;
        config.ltc_output_policy.cue_ltc_playback_policy.allow_cue_triggered_output = true;
        config.ltc_output_policy.cue_ltc_playback_policy.allow_cue_triggered_default_route = true;
        ASSERT_TRUE(engine->timecode_configure_full(config));
    }
};

// Walks the preflight outcome through never run, passed and failed. Readiness reads the stored
// outcome, so the test changes settings and the lock between runs to prove that nothing but a new
// run replaces it.
TEST_F(EngineLtcReadiness, APassingPreflightHoldsUntilTheNextRun) {
    // A fresh engine shows the default policy's summary and the idle status.
    EXPECT_EQ(summary().warning_issue_count, 2u);
    EXPECT_EQ(engine->outputs().ltc().cue_runtime(), timecode::CueLtcRuntimeStatus{});
    EXPECT_EQ(engine->outputs().ltc().cue_readiness()->status,
              timecode::CueLtcPlaybackPolicyReadinessStatus::policy_disabled);

    allow_test_output();
    EXPECT_FALSE(summary().test_output_ready);  // preflight required, never run
    EXPECT_FALSE(summary().preflight_passing);

    // One memo cue is enough for a preflight without errors. The empty show loaded at the end of
    // the test is what makes the second run fail.
    load({make_cue("a", cue::CueType::memo)});
    ASSERT_TRUE(engine->preflight_check().errors.empty());
    EXPECT_TRUE(summary().test_output_ready);
    EXPECT_TRUE(summary().preflight_passing);
    // Edits and refreshes in between keep the outcome.
    allow_test_output();
    // The lock is one of the things that make a refresh judge again, so the stored outcome has to
    // survive a full judgement here, not just a refresh that finds nothing changed.
    engine->set_show_lock(true);
    EXPECT_TRUE(summary().preflight_passing);
    EXPECT_EQ(engine->outputs().ltc().cue_readiness()->status, timecode::CueLtcPlaybackPolicyReadinessStatus::ready);
    engine->set_show_lock(false);

    // A run with errors takes it away again.
    load({});
    ASSERT_FALSE(engine->preflight_check().errors.empty());
    EXPECT_FALSE(summary().preflight_passing);
    EXPECT_FALSE(summary().test_output_ready);
}

// Planned-route readiness rests on the policy, an LTC bus and a connected device. The test
// supplies the first two and leaves the device missing, then shows how a cue's assignment is
// counted against that gap.
TEST_F(EngineLtcReadiness, FollowsTheBusesAndTheShowsAssignments) {
    timecode::TimecodeConfig config = engine->show().timecode_config();
    config.ltc_output_policy.planned_output_allowed = true;
    // With the preflight requirement off, a planned route that is not ready can be put down to the
    // bus or the device.
    config.ltc_output_policy.require_preflight_pass = false;
    config.ltc_output_policy.cue_ltc_playback_policy.allow_cue_triggered_output = true;
    config.ltc_output_policy.cue_ltc_playback_policy.allow_cue_triggered_planned_route = true;
    ASSERT_TRUE(engine->timecode_configure_full(config));
    // The permission alone does not make the planned route ready.
    EXPECT_FALSE(summary().planned_output_ready);

    audio::AudioBus ltc = audio::AudioBus::make("ltc", "LTC");
    ltc.role = audio::AudioBusRole::ltc;
    ltc.output_device_id = "Interface";
    // Channel map entries count from zero while the labels count from one, so entry 2 is expected
    // as "Ch 3".
    ltc.channel_map = std::vector<std::uint16_t>{2};
    ASSERT_TRUE(engine->update_audio_buses({audio::AudioBus::make("master", "Master"), ltc}));
    EXPECT_EQ(summary().ltc_bus_label, "LTC");
    EXPECT_EQ(summary().ltc_channel_label, "Ch 3");
    EXPECT_FALSE(summary().planned_output_ready);  // "Interface" is not connected

    // A planned assignment added by an edit is counted at the next refresh.
    cue::Cue c = make_cue("a", cue::CueType::memo);
    // An enabled assignment on the planned route is what the missing "Interface" blocks, so
    // exactly one cue is counted as blocked by hardware.
    c.ltc_output = cue::CueLtcOutputAssignment{};
    c.ltc_output->enabled = true;
    c.ltc_output->route_mode = cue::CueLtcRouteMode::planned_ltc_route;
    load({c});
    summary();
    EXPECT_EQ(engine->outputs().ltc().cue_readiness()->blocked_by_hardware_count, 1u);
    // Passing nullopt removes the assignment altogether, and the enabled count falls from 1 to 0
    // at the refresh that follows.
    ASSERT_TRUE(engine->cue_update_ltc_output(cue::CueId("a"), std::nullopt));
    summary();
    EXPECT_EQ(engine->outputs().ltc().cue_readiness()->enabled_assignment_count, 0u);
}

// A loaded show's assignments are counted as it is read, off the lock; the
// counts are the show's and follow the edits made after.
TEST_F(EngineLtcReadiness, ALoadedShowsCountsAreTheShowsAndFollowItsEdits) {
    // The five cues differ so that each count has its own value: c0 and c1 are enabled, c2 has no
    // assignment, c3 is enabled on the planned route and c4 has an assignment that is switched
    // off. Enabled is therefore 3 of 5.
    std::vector<cue::Cue> cues;
    for (int i = 0; i < 5; ++i) {
        cue::Cue c = make_cue("c" + std::to_string(i), cue::CueType::memo);
        if (i != 2) c.ltc_output.emplace().enabled = i != 4;
        // The line before has already made an assignment for c3, so the optional holds a value
        // here. Excluding index 3 there would leave nothing to dereference.
        if (i == 3) c.ltc_output->route_mode = cue::CueLtcRouteMode::planned_ltc_route;
        cues.push_back(c);
    }
    load(cues);
    const std::string project = (dir.path() / "Counted.json").string();
    ASSERT_TRUE(testing_view(*engine).save_project(project).has_value());
    // Emptying the list and refreshing brings the kept counts down before the load. Without this
    // the 3 expected later could be left over from the show that was saved.
    engine->show().edit_cue_list().clear();
    summary();

    // The load runs as three steps in a fixed order: read the file, prepare what was read with the
    // data taken from the engine, then hand it over to the engine by move. After the last step
    // `read` has been given away and must not be used.
    ProjectFileForLoad read = read_project_for_load(project);
    ASSERT_TRUE(read.has_value());
    prepare_project_for_load(*read, project, take_load_preparation(*engine));
    ASSERT_TRUE(finish_project_load(*engine, project, std::move(read)).has_value());
    // Compares the kept counts with a fresh count over the cue list, so counts that drift from the
    // show are caught even when the number of enabled ones happens to match. It returns the kept
    // enabled count for the caller's own expectation.
    const auto counted = [&] {
        summary();
        const timecode::CueLtcAssignmentCounts now = timecode::count_cue_ltc_assignments(engine->show().cue_list());
        const timecode::CueLtcAssignmentCounts& kept = LtcOutputsTestView::assignment_counts(engine->outputs().ltc());
        EXPECT_EQ(std::tie(kept.enabled, kept.planned, kept.incomplete),
                  std::tie(now.enabled, now.planned, now.incomplete));
        return kept.enabled;
    };
    EXPECT_EQ(counted(), 3u);
    // Taking away c0's assignment leaves c1 and c3, hence 2. The kept counts have to follow an
    // edit although they came with the load.
    ASSERT_TRUE(engine->cue_update_ltc_output(cue::CueId("c0"), std::nullopt));
    EXPECT_EQ(counted(), 2u);
}

// ---- The LTC test output ----------------------------------------------------

using timecode::LtcFrameRate;
using timecode::LtcTestOutputRequest;
using timecode::LtcTestOutputStatus;

// The count is rounded up, so the signal is never shorter than the duration asked for.
TEST(LtcFrameCount, CoversTheDurationWithWholeFrames) {
    struct Case {
        LtcFrameRate rate;
        std::uint64_t duration_ms;
        std::uint64_t frames;
    };
    // At 25 fps 1001 ms is 25.025 frames and becomes 26. At 29.97 fps 1001 ms is exactly 30
    // frames, while 1000 ms is 29.97 and also becomes 30; 10000 ms is 299.7 and becomes 300. In
    // the last row, multiplying the duration by 30 before dividing would not fit in 64 bits, so
    // the calculation has to avoid that product.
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
        auto frames = compute_ltc_frame_count(c.rate, c.duration_ms);
        ASSERT_TRUE(frames) << c.duration_ms;
        EXPECT_EQ(*frames, c.frames) << c.duration_ms;
    }
    // A duration of zero is an error and not a count of zero frames, so a caller never has to deal
    // with an empty signal.
    EXPECT_EQ(compute_ltc_frame_count(LtcFrameRate::fps25, 0).error(),
              "LTC test output duration is too short for the selected frame rate");
}

// Base for the tests that look at what reaches the backend: policy edits go in through
// configure(), requests through start_error() or the engine, and the results are read from the
// fake backend's records.
class EngineLtcOutputs : public EngineTest {
protected:
    EngineLtcOutputs() : EngineTest(true) {}

    // Lets the caller edit a copy of the current policy and configures the engine with the whole
    // result, so settings the edit does not name carry over from earlier calls. The assertion ends
    // just this helper when it fails; the test itself goes on.
    void configure(const std::function<void(timecode::LtcOutputPolicy&)>& edit) {
        timecode::TimecodeConfig config = engine->show().timecode_config();
        edit(config.ltc_output_policy);
        ASSERT_TRUE(engine->timecode_configure_full(config));
    }
    // Test output allowed, no preflight asked for.
    void allow_test_output() {
        // Turning the preflight requirement off spares each test a preflight run before its first
        // start.
        configure([](timecode::LtcOutputPolicy& p) {
            p.test_output_allowed = true;
            p.require_preflight_pass = false;
        });
    }
    // Route, rate and start timecode keep the request's defaults. The default level of -18 dBFS
    // lies inside the accepted range of -120 to -12, so a test that varies the duration is not
    // refused for its level.
    static LtcTestOutputRequest request(std::uint64_t duration_ms, float level_dbfs = -18.0f) {
        LtcTestOutputRequest r;
        r.duration_ms = duration_ms;
        r.level_dbfs = level_dbfs;
        return r;
    }
    // Turns both outcomes into text so that a table can compare them directly. On "<started>" the
    // test output really is playing and stays so until something ends it.
    std::string start_error(const LtcTestOutputRequest& r) {
        auto started = engine->start_ltc_test_output(r);
        return started ? "<started>" : started.error();
    }
    // Derived fixtures use this from their constructors, so the fake backend has to exist as soon
    // as the base fixture is constructed.
    TestBackend& backend() { return *h.backend_view; }
};

// Clears one obstacle at a time: the policy, then the preflight, then readiness issues, then the
// values in the request. Each expected message shows which check speaks next, so reordering the
// checks breaks this test.
TEST_F(EngineLtcOutputs, TestOutputRefusalsComeInOrder) {
    // The preflight has not run either at this point; the missing permission is reported ahead of
    // it.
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
    // Withdrawing the planned permission removes the blocking issue raised above. While it stands,
    // the request's own values are not what gets reported.
    configure([](timecode::LtcOutputPolicy& p) { p.planned_output_allowed = false; });
    // Each row lies just outside one bound. NaN needs its own row because every ordered comparison
    // with it is false: a check written as "below -120 or above -12" would let it pass. Negative
    // infinity stands for digital silence, which is below the lower bound.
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
    // A refused request must be turned away before anything is handed to the backend.
    EXPECT_TRUE(backend().starts.empty());

    // The bounds themselves are accepted; each start replaces the last.
    for (const auto& r : {request(30000), request(1000, -12.0f), request(1000, -120.0f)})
        EXPECT_EQ(start_error(r), "<started>");
    // Three starts leave one voice in the engine's registry and one in the backend, so the
    // replaced voices were really stopped and not just forgotten.
    EXPECT_EQ(engine->outputs().audio().synthetic_voices().size(), 1u);
    EXPECT_EQ(backend().playing.size(), 1u);

    engine->set_show_lock(true);
    EXPECT_EQ(start_error(request(1000)), "Show is locked");
    engine->set_show_lock(false);
    // Plants a cue-owned output directly, with no stream and no voice in the backend, since
    // ownership is all the refusal depends on. The lock has to be off before this: a locked show
    // gives a different refusal, and switching the lock off ends cue LTC.
    engine->outputs().ltc().start_cue(timecode::ActiveCueLtcOutput{"c", "v", std::nullopt, 1}, nullptr, {});
    EXPECT_EQ(start_error(request(1000)), "A cue-owned LTC output is active; stop it before starting a test signal");
}

// Follows one test output from start to deadline: the status it starts with, the remaining time as
// the clock moves, and the voice and registry entry that go when the time is up.
TEST_F(EngineLtcOutputs, TheTestOutputRunsToItsDeadline) {
    allow_test_output();
    // A stop while nothing runs is harmless.
    engine->stop_ltc_test_output_internal();
    EXPECT_EQ(engine->ltc_test_output_status(), LtcTestOutputStatus{});

    LtcTestOutputRequest r = request(5000);
    // The rate and the start timecode have to agree, so both are set to 29.97 drop frame; the
    // expected label shows it by the semicolon before the frames.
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
    // The id is copied while the output runs, because the engine gives up its record of the voice
    // when the output ends and the checks afterwards still need the name.
    const std::string voice = LtcOutputsTestView::test_voice(engine->outputs().ltc())->voice_id;
    EXPECT_TRUE(backend().playing.contains(voice));
    EXPECT_TRUE(voice.starts_with("_synthetic_ltc_"));

    // Switching the output device waits for the test output.
    EXPECT_EQ(engine->set_output_device(std::string("Virtual Out")).error(),
              "Stop LTC test output before switching output device");

    // 2000 of 5000 ms have passed, so 3000 remain. The state published to the front end has to
    // agree with the engine's own status after the tick.
    advance(2000);
    testing_view(*engine).process_timers();
    EXPECT_EQ(engine->ltc_test_output_status().remaining_ms, 3000u);
    ASSERT_TRUE(engine->published_state().timecode);
    ASSERT_TRUE(engine->published_state().timecode->ltc_test_output);
    EXPECT_EQ(engine->published_state().timecode->ltc_test_output->remaining_ms, 3000u);

    // This brings the clock to exactly 5000 ms. The tick at the deadline ends the output; it does
    // not wait for a millisecond beyond it.
    advance(3000);
    testing_view(*engine).process_timers();
    EXPECT_EQ(engine->ltc_test_output_status(), LtcTestOutputStatus{});
    EXPECT_FALSE(backend().playing.contains(voice));
    EXPECT_FALSE(engine->outputs().ltc().test_playing());
    EXPECT_TRUE(engine->outputs().audio().synthetic_voices().empty());

    // One millisecond at 25 fps is one whole frame.
    ASSERT_TRUE(engine->start_ltc_test_output(request(1)));
    // One frame at 25 fps lasts 48000 / 25 = 1920 samples, so even the shortest request plays a
    // complete LTC frame.
    EXPECT_EQ(backend().pcm_frames.at(LtcOutputsTestView::test_voice(engine->outputs().ltc())->voice_id), 1920u);
}

// Each way of ending everything must also take the test output, in the engine's status and in the
// backend.
TEST_F(EngineLtcOutputs, StopAllPanicAndLoadingEndTheTestOutput) {
    allow_test_output();
    // The round after the panic starts a new test output without any recovery in between, so a
    // panic ends what plays but does not refuse the next start.
    const std::function<void()> stops[] = {
        [&] { ASSERT_TRUE(engine->stop(std::nullopt)); },
        [&] { engine->panic(); },
        [&] { testing_view(*engine).stop_all_running_internal(runtime_events::RuntimeEventSource::operator_); },
    };
    for (const auto& stop : stops) {
        auto started = engine->start_ltc_test_output(request(5000));
        ASSERT_TRUE(started) << started.error();
        // Copied before the stop, as the engine has no test voice to ask once the output is gone.
        const std::string voice = LtcOutputsTestView::test_voice(engine->outputs().ltc())->voice_id;
        stop();
        EXPECT_FALSE(engine->ltc_test_output_status().active);
        EXPECT_FALSE(engine->outputs().ltc().test_playing());
        EXPECT_FALSE(backend().playing.contains(voice));
    }
}

// A planned start must go to the backend of the LTC bus's device and leave the default backend
// alone. The fake installed for "Interface" records what arrives there.
TEST_F(EngineLtcOutputs, ThePlannedRoutePlaysOnTheLtcChannelOfItsDevice) {
    h.devices->add("Interface", 4);
    // The engine judges the route by the devices it has seen, so the new one must be looked up
    // before the start. Without this the planned route would be judged with "Interface" missing.
    testing_view(*engine).look_at_output_devices_now();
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
    // Taken before the pointer is moved into the engine, which owns the backend from then on. The
    // reference is good for as long as the engine keeps that backend, which the count at the end
    // of the test confirms.
    TestBackend& on_interface = *interface;
    AudioOutputsTestView::install_device_backend(engine->outputs().audio(), "Interface", std::move(interface));
    LtcTestOutputRequest r = request(1000);
    r.use_planned_route = true;
    auto started = engine->start_ltc_test_output(r);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->route_mode, "planned_ltc_route");
    EXPECT_EQ(started->route_label, "LTC on Interface (Ch 3)");
    EXPECT_EQ(started->bus_label, "LTC");
    EXPECT_EQ(started->device_label, "Interface");
    EXPECT_EQ(started->channel_label, "Ch 3");
    const std::string voice = LtcOutputsTestView::test_voice(engine->outputs().ltc())->voice_id;
    EXPECT_TRUE(on_interface.playing.contains(voice));
    // 1000 ms at 25 fps are 25 frames of 1920 samples each, 48000 in all.
    EXPECT_EQ(on_interface.pcm_frames.at(voice), 48000u);
    EXPECT_TRUE(backend().starts.empty());

    engine->stop_ltc_test_output_internal();
    EXPECT_FALSE(on_interface.playing.contains(voice));
    EXPECT_EQ(AudioOutputsTestView::device_backend_count(engine->outputs().audio()), 1u);

    // Without a planned-route permission the planned start is refused.
    configure([](timecode::LtcOutputPolicy& p) { p.planned_output_allowed = false; });
    EXPECT_EQ(start_error(r), "Planned-route LTC output is not allowed by project policy");
}

// ---- LTC started by cues ------------------------------------------------------

class EngineCueLtc : public EngineLtcOutputs {
protected:
    // Makes a wait cue whose own length and LTC length are set apart, so a test chooses which of
    // them runs out first. The rate is stored twice, in the start timecode and in the assignment;
    // a test that changes one has to change the other as well.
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
    // Lets cue LTC start on the default route whatever the preflight says, and permits the test
    // output too, which the exclusion test needs. The argument chooses whether a second LTC cue
    // takes over or is turned away.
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
    // Ticks once after the GO without moving the clock, so work left to the next tick is done
    // before the test looks. Tests about what the GO itself starts call go_cue_id directly
    // instead.
    void go(std::string_view id) {
        ASSERT_TRUE(testing_view(*engine).go_cue_id(cue::CueId(std::string(id))));
        testing_view(*engine).process_timers();
    }
    // Needs a refresh to have happened: cue_runtime() holds nothing before the first one, and
    // dereferencing it then is not valid.
    const timecode::CueLtcRuntimeStatus& status() { return *engine->outputs().ltc().cue_runtime(); }
    static std::vector<std::string> warnings(diagnostics::CaptureSink& sink) {
        std::vector<std::string> out;
        for (const auto& record : sink.records()) {
            // A loaded machine may add a long lock hold's warning anywhere.
            if (record.level == diagnostics::Level::warn && record.target == "tiberlin::core::engine" &&
                !record.message.starts_with("Engine lock held for"))
                out.push_back(record.message);
        }
        return out;
    }
};

// A refused LTC must not cost the show its cue: the wait cue keeps its timer, and the refusal
// appears as one warning and as the blocked status.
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
    EXPECT_FALSE(engine->outputs().ltc().cue_output());
}

// A blocked status names a cue of the old show: after a new show the front
// end sees the status the engine started with.
TEST_F(EngineCueLtc, ANewShowShowsNoCueLtcStatusOfTheOldOne) {
    // The sync makes sure there is a published status to take as the reference for all three ways
    // of replacing the show.
    engine->sync_state();
    const std::optional<timecode::CueLtcRuntimeStatus> at_start =
        engine->published_state().timecode->cue_ltc_runtime_status;
    // Both the saved project and the snapshot are taken before any cue is loaded, so each
    // replacement brings in an empty show and cannot produce a blocked status of its own.
    const std::string project = (dir.path() / "next.json").string();
    ASSERT_TRUE(testing_view(*engine).save_project(project).has_value());
    const project::ProjectFile empty_show = testing_view(*engine).project_snapshot();

    const std::pair<const char*, std::function<void()>> replacements[] = {
        {"project.new", [&] { ASSERT_TRUE(engine->project_new(std::nullopt).has_value()); }},
        {"project.load", [&] { ASSERT_TRUE(engine->load_project_with_error(project).has_value()); }},
        {"autosave restore",
         [&] {
             project::AutosaveFile saved;
             saved.project = empty_show;
             restore_autosave_file(*engine, std::move(saved));
         }},
    };
    for (const auto& [what, replace] : replacements) {
        SCOPED_TRACE(what);
        // Every round blocks a cue again, because the replacement before it has cleared the
        // status. The assertion on the published state guards against a round that would pass with
        // nothing to clear.
        load({ltc_cue("a", 20000, 10000)});
        go("a");
        engine->sync_state();
        ASSERT_EQ(engine->published_state().timecode->cue_ltc_runtime_status->state,
                  timecode::CueLtcRuntimeState::blocked);
        // There is no sync between the replacement and the check of the published state, so the
        // replacement itself has to publish the cleared status.
        replace();
        EXPECT_EQ(engine->published_state().timecode->cue_ltc_runtime_status, at_start);
        EXPECT_EQ(status(), timecode::CueLtcRuntimeStatus{});
    }
}

// LTC ends at whichever comes first, its own deadline or the end of the cue's running phase. Cue a
// covers the first with 10 s of LTC in a 20 s cue, cue b the second with 10 s of LTC in a 4 s cue.
TEST_F(EngineCueLtc, PlaysUntilItsDeadlineOrItsCuesEnd) {
    allow_cue_ltc();
    load({ltc_cue("a", 20000, 10000), ltc_cue("b", 4000, 10000)});
    // The lock stays on while cue LTC plays, since switching it off ends the output. Policy and
    // cues are therefore set up beforehand.
    engine->set_show_lock(true);
    go("a");
    ASSERT_TRUE(engine->outputs().ltc().cue_output());
    EXPECT_EQ(status().state, timecode::CueLtcRuntimeState::running);
    EXPECT_EQ(status().state_label, "Running");
    EXPECT_EQ(status().active_cue_id, "a");
    EXPECT_EQ(status().route_mode, "default_test_output");
    EXPECT_EQ(status().timing_mode, "fixedduration");
    EXPECT_EQ(status().start_timecode_label, "01:00:00;00");
    EXPECT_EQ(status().frame_rate_label, "29.97 DF");
    EXPECT_EQ(status().last_blocked_reason, std::nullopt);
    const std::string voice = engine->outputs().ltc().cue_output()->voice_id;
    EXPECT_TRUE(backend().playing.contains(voice));
    // Out of the test signals' registry: stopping those leaves it alone.
    EXPECT_TRUE(engine->outputs().audio().synthetic_voices().empty());
    testing_view(*engine).stop_all_synthetic_signals_internal();
    EXPECT_TRUE(backend().playing.contains(voice));

    // At 9999 ms the voice still plays and one millisecond later it is gone, which pins the
    // deadline to 10000 ms after the GO. The cue's own timer is only halfway and must be left
    // running.
    advance(9999);
    testing_view(*engine).process_timers();
    EXPECT_TRUE(backend().playing.contains(voice));
    advance(1);
    testing_view(*engine).process_timers();
    EXPECT_FALSE(backend().playing.contains(voice));
    EXPECT_EQ(status(), timecode::CueLtcRuntimeStatus{});
    EXPECT_TRUE(has_timer("a"));

    // A cue whose running phase ends first takes its LTC with it.
    go("b");
    ASSERT_TRUE(engine->outputs().ltc().cue_output());
    const std::string b_voice = engine->outputs().ltc().cue_output()->voice_id;
    // The 4 s wait is over while 6 s of its LTC remain, so the voice has to be stopped by the
    // cue's end and not by the deadline.
    advance(4000);
    testing_view(*engine).process_timers();
    EXPECT_FALSE(engine->outputs().ltc().cue_output());
    EXPECT_FALSE(backend().playing.contains(b_voice));
    EXPECT_EQ(status(), timecode::CueLtcRuntimeStatus{});
}

TEST_F(EngineCueLtc, ASecondCueTakesOverOrIsRefused) {
    for (const bool stop_previous : {true, false}) {
        SCOPED_TRACE(stop_previous);
        // In the second round the lock is still on from the first, and it is released so that the
        // new policy and cue list can be put in place.
        engine->set_show_lock(false);
        allow_cue_ltc(stop_previous);
        load({ltc_cue("a", 20000, 10000), ltc_cue("b", 20000, 10000)});
        engine->set_show_lock(true);
        diagnostics::ScopedCapture capture;
        go("a");
        const std::string a_voice = engine->outputs().ltc().cue_output()->voice_id;
        go("b");
        ASSERT_TRUE(engine->outputs().ltc().cue_output());
        // With takeover allowed, b owns the output and a's voice is stopped. Without it, a keeps
        // both, and b's refusal is logged with the reason.
        EXPECT_EQ(engine->outputs().ltc().cue_output()->cue_id, stop_previous ? "b" : "a");
        EXPECT_EQ(backend().playing.contains(a_voice), !stop_previous);
        if (!stop_previous) {
            EXPECT_EQ(warnings(*capture),
                      std::vector<std::string>{"Cue LTC did not start cue_id=b reason=Another cue already owns the LTC "
                                               "output"});
        }
        // Ends the cues and the LTC of this round; otherwise a's output from the first round would
        // still be the owner when the second begins.
        ASSERT_TRUE(engine->stop(std::nullopt));
    }
}

// One LTC signal at a time: whichever kind is already playing keeps the output and the other is
// refused. Both directions are tried on the same engine.
TEST_F(EngineCueLtc, TestOutputAndCueLtcExcludeEachOther) {
    allow_cue_ltc();
    load({ltc_cue("a", 20000, 10000)});
    // Started while the show is unlocked, because a locked show refuses a test output.
    ASSERT_TRUE(engine->start_ltc_test_output(request(5000)));
    engine->set_show_lock(true);
    diagnostics::ScopedCapture capture;
    go("a");
    EXPECT_FALSE(engine->outputs().ltc().cue_output());
    EXPECT_EQ(status().state, timecode::CueLtcRuntimeState::blocked);
    EXPECT_EQ(warnings(*capture).size(), 1u) << ::testing::PrintToString(warnings(*capture));
    EXPECT_TRUE(engine->ltc_test_output_status().active);

    engine->stop_ltc_test_output_internal();
    // The blocked LTC did not stop its cue, so the wait from the first GO is still running and is
    // cleared before the cue is fired again.
    ASSERT_TRUE(engine->stop(std::nullopt));
    go("a");
    ASSERT_TRUE(engine->outputs().ltc().cue_output());
    EXPECT_EQ(start_error(request(1000)), "A cue-owned LTC output is active; stop it before starting a test signal");
    // Switching the show lock off ends cue LTC.
    engine->set_show_lock(false);
    EXPECT_FALSE(engine->outputs().ltc().cue_output());
    EXPECT_EQ(status(), timecode::CueLtcRuntimeStatus{});
}

// Cue LTC is held to its own policy maximum and not to the 30000 ms of a test signal, so 400000 ms
// may start. A duration that comes out as zero is refused.
TEST_F(EngineCueLtc, DurationsBeyondTheTestSignalLimitAndMissingOnes) {
    allow_cue_ltc();
    // With follow_cue_duration the LTC length comes from the cue, and this cue has a length of 0,
    // so there is no duration to play.
    cue::Cue follow = ltc_cue("f", 0, 0);
    follow.ltc_output->timing_mode = cue::CueLtcTimingMode::follow_cue_duration;
    // Longer than a test signal may be, within the policy's maximum.
    load({ltc_cue("long", 500000, 400000), follow});
    engine->set_show_lock(true);
    go("long");
    ASSERT_TRUE(engine->outputs().ltc().cue_output());
    EXPECT_EQ(status().state, timecode::CueLtcRuntimeState::running);
    ASSERT_TRUE(engine->stop(std::nullopt));

    diagnostics::ScopedCapture capture;
    go("f");
    EXPECT_FALSE(engine->outputs().ltc().cue_output());
    EXPECT_EQ(warnings(*capture).back(),
              "Cue LTC did not start cue_id=f reason=Cue LTC duration must be greater than zero");
}

// ---- Cue LTC made as it plays ---------------------------------------------

class EngineStreamedCueLtc : public EngineCueLtc {
protected:
    // Set during construction, so the first GO of every test already finds a backend that takes
    // streams. The plain EngineCueLtc fixture leaves this off and gets the whole signal in one
    // piece.
    EngineStreamedCueLtc() { backend().streaming = true; }
    // Gives an empty string while no cue owns the output, so a test can assert on the name before
    // it looks the voice up.
    std::string ltc_voice() {
        return engine->outputs().ltc().cue_output() ? engine->outputs().ltc().cue_output()->voice_id : std::string();
    }
    // The first `seconds` of what the LTC voice would play, decoded by
    // libltc as addresses.
    std::vector<timecode::LtcTimecode> decode_voice(const std::string& voice, std::size_t seconds) {
        std::vector<timecode::LtcTimecode> frames;
        auto it = backend().streams.find(voice);
        if (it == backend().streams.end()) {
            ADD_FAILURE() << "no stream for " << voice;
            return frames;
        }
        // 1600 samples per frame is the decoder's starting estimate; at 29.97 fps a frame is
        // really 1601.6 samples, and the decoder adjusts to the signal. Its queue of 64 frames
        // cannot fill up, because it is emptied after each block of 10 ms, well under one frame.
        LTCDecoder* decoder = ltc_decoder_create(48000 / 30, 64);
        std::vector<float> block(480);
        std::size_t read = 0;
        // A limit in real time: if the feeder stalls, the loop ends and the sample count checked
        // at the end fails, where it would otherwise hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (read < seconds * 48000 && std::chrono::steady_clock::now() < until) {
            // The feeder runs a few chunks ahead; a short read waits for it.
            const std::size_t got = it->second.read_samples(block);
            if (got < block.size()) std::this_thread::yield();
            if (got == 0) continue;
            // The last argument is the position of the block's first sample, so `read` is advanced
            // after the write and not before.
            ltc_decoder_write_float(decoder, block.data(), got, static_cast<ltc_off_t>(read));
            read += got;
            LTCFrameExt frame;
            while (ltc_decoder_read(decoder, &frame)) {
                SMPTETimecode t;
                ltc_frame_to_time(&t, &frame.ltc, 0);
                // The decoded address is given a fixed rate of 29.97 drop frame. The helper
                // therefore suits voices at that rate; addresses from another rate would not
                // compare equal to the ones a test expects.
                frames.push_back({t.hours, t.mins, t.secs, t.frame, timecode::LtcFrameRate::fps2997_df});
            }
        }
        ltc_decoder_free(decoder);
        EXPECT_GE(read, seconds * 48000);
        return frames;
    }
};

// The GO must not depend on how long the LTC is, so the allocations for one second and for ten
// minutes are compared. The whole ten minutes would be 600 s at 48000 samples of 4 bytes, about
// 115 MB, and making that under a GO would hold up the show.
TEST_F(EngineStreamedCueLtc, GoCostsTheSameForASecondAndTenMinutesOfLtc) {
    allow_cue_ltc();
    // At 25 fps ten minutes are whole frames: the policy's maximum exactly.
    std::vector<cue::Cue> cues = {ltc_cue("a", 700000, 1000), ltc_cue("b", 700000, 600000), ltc_cue("w", 700000, 5000)};
    // Both copies of the rate are changed to 25 fps. The 600000 ms then make exactly 15000 frames,
    // with no rounding that could set the long cue apart from the short one.
    for (cue::Cue& c : cues) {
        c.ltc_output->start_timecode = timecode::LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps25};
        c.ltc_output->frame_rate = LtcFrameRate::fps25;
    }
    load(cues);
    engine->set_show_lock(true);
    // The first GO opens what every later one finds open.
    go("w");
    // Returns to a silent engine, so both measured rounds start from the same state.
    ASSERT_TRUE(engine->stop(std::nullopt));

    std::size_t counts[2] = {};
    std::size_t bytes[2] = {};
    const char* ids[2] = {"a", "b"};
    // The fake backend's own records grow by doubling: made roomy first, so
    // only the engine's work is counted.
    backend().starts.reserve(64);
    backend().stopped.reserve(64);
    backend().released.reserve(64);
    for (int i = 0; i < 2; ++i) {
        // Drains the events left by earlier steps before counting begins.
        events();
        tiberlin::testing::ThreadAllocations during_go;
        go(ids[i]);
        // Both numbers are read straight after the GO. The counter is still alive below, and the
        // strings built by the checks would be added to it.
        counts[i] = during_go.count();
        bytes[i] = during_go.bytes();
        ASSERT_EQ(status().state, timecode::CueLtcRuntimeState::running) << ids[i];
        EXPECT_EQ(backend().starts.back(), "play_streaming_pcm " + ltc_voice());
        ASSERT_TRUE(engine->stop(std::nullopt));
    }
    EXPECT_EQ(counts[0], counts[1]);
    // The same but for the duration's digits in text ("1000", "600000").
    EXPECT_NEAR(static_cast<double>(bytes[0]), static_cast<double>(bytes[1]), 16.0);
    // Ten minutes made whole would be 115 MB; GO makes one chunk of it.
    EXPECT_LT(bytes[1], 1u << 20);
}

// Decodes what the voice would sound like and checks the addresses, so the chunks made while
// playing must join without a lost or repeated frame.
TEST_F(EngineStreamedCueLtc, TheVoicePlaysTheAssignmentsRunFromItsStart) {
    allow_cue_ltc();
    load({ltc_cue("a", 20000, 10000)});
    engine->set_show_lock(true);
    go("a");
    const std::string voice = ltc_voice();
    ASSERT_FALSE(voice.empty());
    // Out of the test signals' registry, as before.
    EXPECT_TRUE(engine->outputs().audio().synthetic_voices().empty());

    // Three seconds hold 3 × 30000 / 1001, about 89.9 frames, so 89 are complete. One of them may
    // still wait for its closing edge, which leaves 88 that must be there.
    const std::vector<timecode::LtcTimecode> frames = decode_voice(voice, 3);
    // The last frame read completes only with the edge after it.
    ASSERT_GE(frames.size(), 88u);
    EXPECT_EQ(frames.front(), (timecode::LtcTimecode{1, 0, 0, 0, LtcFrameRate::fps2997_df}));
    // Each address has to be its predecessor plus one frame. Three seconds from 01:00:00;00 do not
    // reach a minute boundary, so no drop-frame jump falls inside the run.
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[i - 1].add_frames(1)) << i;
}

// Every way cue LTC can end has to stop the voice, drop its stream and let go of the feeder. The
// join of the feeder's thread must come later, because waiting for a thread while the engine's
// lock is held would stall everyone who needs that lock.
TEST_F(EngineStreamedCueLtc, StopPanicAndTheCuesEndTakeTheVoiceAndItsFeeder) {
    allow_cue_ltc();
    const std::vector<std::pair<std::string, std::function<void(Engine&)>>> ends = {
        {"stop", [](Engine& e) { ASSERT_TRUE(e.stop(cue::CueId("a"))); }},
        {"stop all", [](Engine& e) { ASSERT_TRUE(e.stop(std::nullopt)); }},
        {"panic", [](Engine& e) { e.panic(); }},
        {"deadline",
         [this](Engine& e) {
             // Exactly the LTC's 10000 ms, in a cue of 20000 ms, so the deadline ends the voice
             // and not the cue.
             advance(10000);
             testing_view(e).process_timers();
         }},
        {"show lock off", [](Engine& e) { e.set_show_lock(false); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        engine->set_show_lock(false);
        load({ltc_cue("a", 20000, 10000)});
        engine->set_show_lock(true);
        go("a");
        const std::string voice = ltc_voice();
        ASSERT_FALSE(voice.empty());
        ASSERT_TRUE(LtcOutputsTestView::cue_stream(engine->outputs().ltc()));
        // A weak pointer watches the feeder without keeping it alive. A shared one here would
        // itself stop the feeder from being released and the check at the end could not succeed.
        const std::weak_ptr<audio::LtcStream> feeder = LtcOutputsTestView::cue_stream(engine->outputs().ltc());
        std::vector<std::string> joined;
        {
            // Records the joins made while the output is being ended. The scope closes before the
            // deferred work runs, so the join expected there is not counted.
            const tiberlin::testing::ThreadJoins joins;
            end(*engine);
            joined = joins.seen();
        }
        EXPECT_FALSE(engine->outputs().ltc().cue_output());
        EXPECT_FALSE(backend().playing.contains(voice));
        EXPECT_FALSE(backend().streams.contains(voice));
        // Its feeder is joined by the joiner once the lock's holder has let
        // go, not under the lock.
        EXPECT_EQ(joined, std::vector<std::string>{});
        // The order matters: finishing the deferred work passes the feeder on, and waiting for the
        // joiner lets it complete the join. Checked any earlier, the feeder might still be alive.
        engine->take_after_unlock().finish();
        engine->outputs().audio().joiner()->wait_idle();
        EXPECT_TRUE(feeder.expired());
        EXPECT_EQ(status(), timecode::CueLtcRuntimeStatus{});
        (void)engine->recover_from_panic();
        // The deadline and the lock end the LTC but not the 20 s cue, so what is left of this
        // round is stopped before the next.
        ASSERT_TRUE(engine->stop(std::nullopt));
    }
}

// Sound and timecode have to begin together, so the backend holds the sound until the LTC voice is
// there and then lets both go.
TEST_F(EngineStreamedCueLtc, AnAudioCuesLtcStartsInTheSameGoRightAfterItsSound) {
    allow_cue_ltc();
    // The helper makes a wait cue; type and file are changed here to give it a sound, and the LTC
    // assignment stays as it was made.
    cue::Cue c = ltc_cue("a", 20000, 10000);
    c.cue_type = cue::CueType::audio;
    c.file_path = file("a.wav");
    load({c});
    engine->set_show_lock(true);
    backend().starts.clear();
    ASSERT_TRUE(testing_view(*engine).go_cue_id(cue::CueId("a")));
    // No tick between: the GO itself started both.
    ASSERT_EQ(backend().starts.size(), 2u);
    EXPECT_EQ(backend().starts[0], "play_routed a");
    EXPECT_EQ(backend().starts[1], "play_streaming_pcm " + ltc_voice());
    // And the backend let the two through together.
    EXPECT_FALSE(backend().holding);
    // One release that contains both starts in order. Two separate releases would mean that the
    // sound had gone ahead of its timecode.
    EXPECT_EQ(backend().released, (std::vector<std::vector<std::string>>{backend().starts}));
}

// The LTC is made before its cue's sound starts; a sound that fails takes
// the cue away, and the LTC made for it goes without a trace.
TEST_F(EngineStreamedCueLtc, AnLtcMadeForASoundThatFailsIsDropped) {
    allow_cue_ltc();
    cue::Cue c = ltc_cue("a", 20000, 10000);
    c.cue_type = cue::CueType::audio;
    c.file_path = file("a.wav");
    load({c});
    engine->set_show_lock(true);
    // Makes the backend refuse the cue's sound, by which time the LTC for it already exists and
    // has to be undone.
    backend().play_error = "device gone";
    events();
    diagnostics::ScopedCapture capture;
    std::vector<std::string> joined;
    {
        const tiberlin::testing::ThreadJoins joins;
        // The GO itself still succeeds: the failure arrives as a playback error event and not as a
        // refused GO.
        ASSERT_TRUE(testing_view(*engine).go_cue_id(cue::CueId("a")));
        joined = joins.seen();
    }
    // Its feeder is joined once the lock is let go, not under it.
    EXPECT_EQ(joined, std::vector<std::string>{});
    EXPECT_FALSE(has_timer("a"));
    EXPECT_FALSE(engine->outputs().ltc().cue_output());
    EXPECT_FALSE(LtcOutputsTestView::cue_stream(engine->outputs().ltc()));
    EXPECT_TRUE(backend().streams.empty());
    EXPECT_EQ(*engine->outputs().ltc().cue_runtime(), timecode::CueLtcRuntimeStatus{});
    // The sound's failure is reported; nothing of the LTC is.
    for (const std::string& warning : warnings(*capture)) EXPECT_FALSE(warning.starts_with("Cue LTC")) << warning;
    EXPECT_FALSE(backend().holding);
    // One release with nothing in it: the hold had been opened for the pair and must be closed
    // even though neither voice started, or later sounds would stay held.
    EXPECT_EQ(backend().released, (std::vector<std::vector<std::string>>{{}}));
    const std::vector<std::string> seen = events();
    EXPECT_EQ(count(seen, "cue_playback_error a device gone"), 1u);
    // The cue is announced as started before its sound fails, so one start and one error are
    // expected.
    EXPECT_EQ(count(seen, "cue_started a"), 1u);
}

// Refusals are found before the sound but reported after it, as the start
// found them; nothing is held back for an LTC that will not start.
TEST_F(EngineStreamedCueLtc, RefusalsAreReportedAfterTheSoundAndHoldNothing) {
    struct Case {
        const char* id;
        std::function<void(cue::Cue&)> edit;
        std::string reason;
        bool blocked;  // by readiness, which the status shows
    };
    // The first cue is stopped by the readiness check, as it has no start timecode. The second
    // passes that check but follows a cue length of 0, so it is turned down when the start works
    // out the duration.
    const std::vector<Case> cases = {
        {"blocked", [](cue::Cue& c) { c.ltc_output->start_timecode.reset(); },
         "LTC assignment is missing a start timecode.", true},
        {"refused",
         [](cue::Cue& c) {
             c.duration_ms = 0;
             c.ltc_output->timing_mode = cue::CueLtcTimingMode::follow_cue_duration;
         },
         "Cue LTC duration must be greater than zero", false},
    };
    allow_cue_ltc();
    std::vector<cue::Cue> cues;
    for (const Case& k : cases) {
        cue::Cue c = ltc_cue(k.id, 20000, 10000);
        c.cue_type = cue::CueType::audio;
        c.file_path = file(std::string(k.id) + ".wav");
        k.edit(c);
        cues.push_back(std::move(c));
    }
    load(cues);
    engine->set_show_lock(true);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        // Cleared for each case, so that the records checked below belong to this GO alone.
        backend().released.clear();
        backend().starts.clear();
        diagnostics::ScopedCapture capture;
        ASSERT_TRUE(testing_view(*engine).go_cue_id(cue::CueId(k.id)));
        EXPECT_EQ(backend().starts, std::vector<std::string>{std::string("play_routed ") + k.id});
        // No release at all means that no hold was opened. This differs from a sound that fails
        // after its LTC was made, where one empty release is recorded.
        EXPECT_TRUE(backend().released.empty());
        // Other warnings may be logged during the GO; those about cue LTC are picked out and must
        // be exactly one.
        std::vector<std::string> ltc_warnings;
        for (const std::string& warning : warnings(*capture)) {
            if (warning.starts_with("Cue LTC")) ltc_warnings.push_back(warning);
        }
        EXPECT_EQ(ltc_warnings, std::vector<std::string>{"Cue LTC did not start cue_id=" + std::string(k.id) +
                                                         " reason=" + k.reason});
        EXPECT_FALSE(engine->outputs().ltc().cue_output());
        // The status is checked for a readiness refusal alone; a refusal from the start is seen in
        // the warning.
        if (k.blocked) {
            EXPECT_EQ(status().state, timecode::CueLtcRuntimeState::blocked);
        }
    }
}

TEST_F(EngineStreamedCueLtc, ThePolicysLongestDurationStartsAtEveryRate) {
    // Whole frames run past ten minutes at 29.97 fps (600.032 s) and 24 fps
    // with a duration that is no whole number of frames: still allowed.
    allow_cue_ltc();
    for (const LtcFrameRate rate : {LtcFrameRate::fps24, LtcFrameRate::fps25, LtcFrameRate::fps2997_ndf,
                                    LtcFrameRate::fps2997_df, LtcFrameRate::fps30}) {
        // At 29.97 fps 600000 ms become 17983 frames, which last 600.032 s. At 24 fps 599990 ms
        // are 14399.76 frames and are rounded up to 14400, exactly ten minutes. The limit has to
        // be held against the duration asked for and not against the rounded signal.
        for (const std::uint64_t ltc_ms : {std::uint64_t{600000}, std::uint64_t{599990}}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " " + std::to_string(ltc_ms));
            engine->set_show_lock(false);
            cue::Cue c = ltc_cue("a", 700000, ltc_ms);
            // The start timecode and the assignment each carry a rate, and both must follow the
            // one being tried.
            c.ltc_output->start_timecode->rate = rate;
            c.ltc_output->frame_rate = rate;
            load({c});
            engine->set_show_lock(true);
            diagnostics::ScopedCapture capture;
            go("a");
            EXPECT_EQ(warnings(*capture), std::vector<std::string>{});
            EXPECT_EQ(status().state, timecode::CueLtcRuntimeState::running);
            ASSERT_TRUE(engine->stop(std::nullopt));
        }
    }
    // One millisecond beyond the policy is still refused.
    engine->set_show_lock(false);
    load({ltc_cue("a", 700000, 600001)});
    engine->set_show_lock(true);
    go("a");
    EXPECT_EQ(status().state, timecode::CueLtcRuntimeState::blocked);
}

// Without stream support the signal is made in full before it plays. 2000 ms at 29.97 fps are
// 59.94 frames, rounded up to 60, and each lasts 1601.6 samples. No feeder stream is kept in this
// case.
TEST_F(EngineCueLtc, ABackendWithoutStreamsPlaysTheWholeSignal) {
    allow_cue_ltc();
    load({ltc_cue("a", 20000, 2000)});
    engine->set_show_lock(true);
    go("a");
    const std::string voice = engine->outputs().ltc().cue_output()->voice_id;
    EXPECT_EQ(backend().starts.back(), "play_pcm " + voice);
    // 60 frames at 29.97 fps: 2.002 s at 48 kHz.
    EXPECT_EQ(backend().pcm_frames.at(voice), 96096u);
    EXPECT_FALSE(LtcOutputsTestView::cue_stream(engine->outputs().ltc()));
}

// The LTC outputs alone, without an engine: deadlines at the end of the
// clock's range, which cue's LTC an end takes, the test output's voice
// handed back once, and the assignment counts across a new show.

constexpr std::uint64_t kLtcClockEnd = std::numeric_limits<std::uint64_t>::max();

// A deadline past the end of the clock is clamped to the end. With plain addition, 11 ms added at
// 10 ms before the end would wrap round to 0, and the output would be due at once.
TEST(LtcOutputsAlone, DeadlinesSaturateAtTheEndOfTheClock) {
    struct Case {
        std::uint64_t now;
        std::uint64_t duration;
        std::uint64_t deadline;
    };
    for (const Case& c : std::vector<Case>{
             {0, 0, 0},
             {100, 50, 150},
             {kLtcClockEnd - 10, 10, kLtcClockEnd},
             {kLtcClockEnd - 10, 11, kLtcClockEnd},
             {1, kLtcClockEnd, kLtcClockEnd},
             {kLtcClockEnd, kLtcClockEnd, kLtcClockEnd},
         }) {
        EXPECT_EQ(LtcOutputs::deadline_after(c.now, c.duration), c.deadline) << c.now << " + " << c.duration;
    }
}

// An end names the cue that is over, and the LTC goes only if that cue owns it. With nothing
// playing, neither an end nor the latest possible time yields anything to stop.
TEST(LtcOutputsAlone, AnEndTakesOnlyTheOwningCuesLtc) {
    LtcOutputs ltc;
    EXPECT_FALSE(ltc.end_cue(std::nullopt));
    EXPECT_FALSE(ltc.cue_due(kLtcClockEnd));

    timecode::CueLtcRuntimeStatus running;
    running.state = timecode::CueLtcRuntimeState::running;
    // Cue "a" owns voice "v" with a deadline of 500 and no stream. The deadline counts as reached
    // at 500 itself, not at 499.
    ltc.start_cue(timecode::ActiveCueLtcOutput{"a", "v", std::nullopt, 500}, nullptr, running);
    EXPECT_FALSE(ltc.cue_due(499));
    EXPECT_TRUE(ltc.cue_due(500));

    // Another cue's end leaves it playing and its status as it was.
    EXPECT_FALSE(ltc.end_cue(cue::CueId("b")));
    ASSERT_NE(ltc.cue_output(), nullptr);
    EXPECT_EQ(ltc.cue_runtime(), running);

    // Ending hands the output back so that the caller can stop its voice in the backend. The
    // record and the status are cleared in the same step, so a second end finds nothing.
    const auto ended = ltc.end_cue(cue::CueId("a"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->output.voice_id, "v");
    EXPECT_EQ(ltc.cue_output(), nullptr);
    EXPECT_FALSE(ltc.cue_due(kLtcClockEnd));
    EXPECT_EQ(ltc.cue_runtime(), timecode::CueLtcRuntimeStatus{});
    EXPECT_FALSE(ltc.end_cue(std::nullopt));
}

// stop_test() returns the voice once, together with the key of the device it plays on, so that it
// cannot be stopped twice in the backend.
TEST(LtcOutputsAlone, TheTestVoiceIsHandedBackOnce) {
    LtcOutputs ltc;
    EXPECT_FALSE(ltc.stop_test());
    EXPECT_EQ(ltc.test_status(0), timecode::LtcTestOutputStatus{});

    timecode::LtcTestOutputStatus status;
    status.active = true;
    status.remaining_ms = 3000;
    status.duration_ms = 3000;
    // Remaining time is worked out from the deadline of 4000: 2500 at time 1500 and 0 at 4000. At
    // 9000 it stays 0, where an unsigned subtraction would wrap to a huge number. Passing the
    // deadline makes the output due but does not end it.
    ltc.start_test(status, {"t", std::string("Interface")}, 4000);
    EXPECT_TRUE(ltc.test_playing());
    EXPECT_EQ(ltc.test_status(1500).remaining_ms, 2500u);
    EXPECT_EQ(ltc.test_status(4000).remaining_ms, 0u);
    EXPECT_EQ(ltc.test_status(9000).remaining_ms, 0u);
    EXPECT_FALSE(ltc.test_due(3999));
    EXPECT_TRUE(ltc.test_due(4000));

    const auto voice = ltc.stop_test();
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->voice_id, "t");
    EXPECT_EQ(voice->device_key, "Interface");
    EXPECT_FALSE(ltc.test_playing());
    EXPECT_FALSE(ltc.test_due(kLtcClockEnd));
    EXPECT_EQ(ltc.test_status(0), timecode::LtcTestOutputStatus{});
    EXPECT_FALSE(ltc.stop_test());
}

// Gives the cue an assignment even when it is not enabled, so that the tests can tell a disabled
// assignment from none and switch it on later.
cue::Cue ltc_assignment_cue(std::string id, bool enabled) {
    cue::Cue c = cue::Cue::make(id, cue::CueType::wait);
    c.id = cue::CueId(std::move(id));
    c.ltc_output = cue::CueLtcOutputAssignment{};
    c.ltc_output->enabled = enabled;
    return c;
}

// Takes one LtcOutputs through refreshes, an edit and a new show, checking that counts and
// preflight outcome belong to the latest state and that nothing of the old show remains.
TEST(LtcOutputsAlone, PreflightAndCountsFollowTheRefreshesAndANewShow) {
    LtcOutputs ltc;
    EXPECT_EQ(ltc.preflight_outcome(), timecode::PreflightOutcome::unknown);
    ltc.reset_for_new_show();
    EXPECT_FALSE(ltc.cue_runtime());  // none until the first refresh, a new show or not
    // The source stamps are the same empty ones at every call, so what changes between refreshes
    // comes from the preflight flag, the cue list or counts handed over.
    const auto refresh = [&](const cue::CueList& cues, bool preflight_passing) {
        ltc.refresh_readiness(timecode::LtcOutputPolicy{}, {}, {}, preflight_passing, cues, false, {});
    };
    const auto enabled = [&] { return LtcOutputsTestView::assignment_counts(ltc).enabled; };

    cue::CueList first({ltc_assignment_cue("a", true), ltc_assignment_cue("b", true), ltc_assignment_cue("c", false)});
    // The first refresh creates the idle status that was missing before it and turns the unknown
    // outcome into a passed one. Two of the three assignments are enabled.
    refresh(first, true);
    EXPECT_EQ(ltc.preflight_outcome(), timecode::PreflightOutcome::passed);
    EXPECT_TRUE(ltc.preflight_passed());
    EXPECT_EQ(ltc.cue_runtime(), timecode::CueLtcRuntimeStatus{});
    EXPECT_EQ(enabled(), 2u);
    EXPECT_EQ(ltc.cue_readiness()->enabled_assignment_count, 2u);

    // The disabled assignment is switched on through the list, and the kept count has to rise from
    // 2 to 3 at the next refresh.
    first.modify_at(2, [](cue::Cue& c) { c.ltc_output->enabled = true; });
    refresh(first, false);
    EXPECT_EQ(ltc.preflight_outcome(), timecode::PreflightOutcome::not_passed);
    EXPECT_EQ(enabled(), 3u);

    // A new show is counted on its own, whatever the old one held, and shows
    // no cue LTC status of the old one.
    timecode::CueLtcRuntimeStatus blocked;
    blocked.state = timecode::CueLtcRuntimeState::blocked;
    blocked.active_cue_id = "a";
    ltc.show_cue_blocked(blocked);
    // Since a refresh has already happened, the reset leaves an idle status here, unlike the reset
    // at the top of the test, which leaves none.
    ltc.reset_for_new_show();
    EXPECT_EQ(enabled(), 0u);
    EXPECT_EQ(ltc.cue_runtime(), timecode::CueLtcRuntimeStatus{});
    cue::CueList second({ltc_assignment_cue("x", true)});
    refresh(second, false);
    EXPECT_EQ(enabled(), 1u);
    EXPECT_EQ(ltc.cue_readiness()->enabled_assignment_count, 1u);

    // Counts handed over for a loaded show reach the cue readiness at the
    // next refresh, though no source and no cue moved.
    timecode::CueLtcAssignmentCounts handed;
    // The list holds just one enabled assignment, so a 4 in the readiness proves that the handed
    // counts were used and the cues were not counted again.
    handed.enabled = 4;
    ltc.take_counts(second, handed);
    refresh(second, false);
    EXPECT_EQ(ltc.cue_readiness()->enabled_assignment_count, 4u);
}

// A refresh judges again when any one source's stamp moved, the preflight
// outcome or the lock changed, and only then: the stamps stand for what the
// sources hold.
TEST(LtcOutputsAlone, ReadinessIsJudgedAgainWhenASourceMoved) {
    using Stamps = LtcOutputs::ReadinessStamps;
    // Each row changes at most one input against the first refresh, so a missed source shows up
    // under its own name.
    struct Case {
        const char* what;
        Stamps stamps;
        bool preflight_passing;
        bool show_locked;
        bool judged_again;
    };
    const Stamps first{1, 2, 3};
    const Case cases[] = {
        {"nothing moved", first, true, false, false},         {"the timecode settings", {9, 2, 3}, true, false, true},
        {"the buses", {1, 9, 3}, true, false, true},          {"the devices", {1, 2, 9}, true, false, true},
        {"the preflight outcome", first, false, false, true}, {"the lock", first, true, true, true},
    };
    const cue::CueList cues({ltc_assignment_cue("a", true)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for every row, so that no judgement made for an earlier row can hide or
        // cause one in this row.
        LtcOutputs ltc;
        timecode::LtcOutputPolicy policy;
        ltc.refresh_readiness(policy, {}, {}, true, cues, false, first);
        // The policy is changed without telling the stamps. If the second refresh judges again,
        // the summaries pick up 1234 and 4321; if it does not, they keep the old limits. The
        // values thus show whether the judgement ran.
        policy.max_test_duration_ms = 1234;
        policy.cue_ltc_playback_policy.max_cue_ltc_duration_ms = 4321;
        ltc.refresh_readiness(policy, {}, {}, c.preflight_passing, cues, c.show_locked, c.stamps);
        EXPECT_EQ(ltc.readiness()->max_test_duration_ms == 1234, c.judged_again);
        EXPECT_EQ(ltc.cue_readiness()->policy.max_cue_ltc_duration_ms == 4321, c.judged_again);
        // Judging readiness again must leave the runtime status alone, in every row.
        EXPECT_EQ(ltc.cue_runtime(), timecode::CueLtcRuntimeStatus{});
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
