// The internal timecode clock's transport, the timecode settings and the
// timecode triggers, driven through the engine with a manual clock.

#include "timecode/timecode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "cue/types/timecode_trigger.hpp"
#include "support/engine_test_view.hpp"
#include "support/playback_view.hpp"
#include "timecode/internal_timecode_clock.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "timecode/timecode_state.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using timecode::TimecodeClockState;
using timecode::TimecodeConfig;
using timecode::TimecodeLockState;
using timecode::TimecodeMode;
using timecode::TimecodeRate;

// A wait cue that runs for a minute once its timecode trigger fires.
cue::Cue triggered(std::string id, std::string timecode) {
    // The name is built while id still holds its text; the next statement moves id away, so
    // swapping the two would give the cue a name without its id.
    std::string name = "Cue " + id;
    cue::Cue c = make_cue(std::move(id), CueType::wait, std::move(name));
    // A full minute outlasts the few seconds of clock time a test spends after a firing, so a
    // launched cue is still running when its timer is looked up.
    c.duration_ms = 60'000;
    // The timecode stays plain text here and is not parsed, which lets a test hand in a malformed
    // one such as "not a timecode".
    c.timecode_trigger = cue::TimecodeTrigger{true, std::move(timecode), cue::TimecodeTriggerPolicy::fire_once};
    return c;
}

// Drives the engine's public timecode calls and reads the results back through the test view.
// Expected frames assume 25 fps, where one frame lasts 40 ms and an hour is 90000 frames. Each
// call to events() takes what has queued up since the last one, so a bare events() discards the
// noise of the setup before a count.
class Timecode : public EngineTest {
protected:
    // Returns a reference to the live clock, so a value that must survive a later command has to
    // be copied out first.
    const timecode::InternalTimecodeClock& clock() const { return testing_view(*engine).playback().timecode().clock(); }
    // A frame from an external source, as its input delivers it.
    Result<void> chase(std::uint64_t frame) {
        // The rate is fixed at the one configure() uses by default, so a chased frame and a
        // trigger's text are counted on the same scale.
        return testing_view(*engine).playback().timecode().chase_external(frame, TimecodeRate::fps25);
    }

    // Applies a whole configuration and drops its events. A failed ASSERT in here returns from
    // this helper alone; the calling test would carry on with the old configuration.
    void configure(TimecodeMode mode, std::string start = "00:00:00:00", std::int64_t offset_ms = 0,
                   TimecodeRate rate = TimecodeRate::fps25) {
        TimecodeConfig config;
        config.mode = mode;
        config.rate = rate;
        config.start_timecode = std::move(start);
        config.offset_ms = offset_ms;
        // Every policy flag is switched on because the default policy refuses to arm triggers;
        // tests about the policy switch one off again or start from a fresh engine.
        config.runtime_policy = {true, true, true, true, true};
        ASSERT_TRUE(engine->timecode_configure_full(config));
        events();
    }
    // Moves the clock on and runs one tick.
    void tick_after(std::uint64_t ms) {
        // Advancing the manual clock does not by itself run the trigger pass; process_timers()
        // does. One call makes one pass, however long the step, so all triggers inside the step
        // are judged together.
        advance(ms);
        testing_view(*engine).process_timers();
    }
    std::uint64_t frame() const { return testing_view(*engine).playback().timecode().clock().current_frame; }
    // The prefix also matches skipped and blocked lines, so an empty result means that no trigger
    // was launched, skipped or refused arming.
    std::vector<std::string> fired(const std::vector<std::string>& seen) {
        std::vector<std::string> out;
        for (const auto& line : seen) {
            if (line.starts_with("timecode_trigger")) out.push_back(line);
        }
        return out;
    }
    // Armed, running from the start, with the baseline taken by a first pass.
    void run_armed(std::vector<cue::Cue> cues, std::string start = "00:00:00:00", std::int64_t offset_ms = 0) {
        // The order matters: the cues and the configuration come first, then arming and the start.
        // The pass at the end only records the start frame as the baseline, so a trigger lying
        // exactly on that frame counts as already behind and does not fire. The closing events()
        // hides all of this from the test.
        load(std::move(cues));
        configure(TimecodeMode::internal, std::move(start), offset_ms);
        engine->timecode_triggers_set_enabled(true);
        ASSERT_TRUE(engine->timecode_start());
        testing_view(*engine).process_timers();
        events();
    }
};

// Walks the transport through pause, resume, reset and restart. Expected frames are the start,
// 90000, plus 25 for each second spent running: 2 s gives 90050, the 5 s pause adds nothing, and
// one more second gives 90075.
TEST_F(Timecode, ClockCountsRunningTimeOnly) {
    configure(TimecodeMode::internal, "01:00:00:00");
    ASSERT_TRUE(engine->timecode_start());
    EXPECT_EQ(count_prefix(events(), "timecode_updated"), 1u);
    tick_after(2000);
    EXPECT_EQ(frame(), 90050u);
    EXPECT_EQ(engine->published_state().timecode->current_timecode, "01:00:02:00");

    ASSERT_TRUE(engine->timecode_pause());
    tick_after(5000);
    EXPECT_EQ(frame(), 90050u);
    ASSERT_TRUE(engine->timecode_resume());
    tick_after(1000);
    EXPECT_EQ(frame(), 90075u);

    // Reset while paused stays paused at the start, and a later resume counts
    // from there, not from the time before the reset.
    ASSERT_TRUE(engine->timecode_pause());
    // Neither these 3 s nor the 4 s after the reset may count; only the second after the resume
    // does, giving 90000 + 25.
    tick_after(3000);
    ASSERT_TRUE(engine->timecode_reset());
    EXPECT_EQ(clock().state, TimecodeClockState::paused);
    EXPECT_EQ(frame(), 90000u);
    tick_after(4000);
    ASSERT_TRUE(engine->timecode_resume());
    tick_after(1000);
    EXPECT_EQ(frame(), 90025u);

    // Reset while running stops; resume of a stopped clock changes nothing.
    ASSERT_TRUE(engine->timecode_reset());
    EXPECT_EQ(clock().state, TimecodeClockState::stopped);
    ASSERT_TRUE(engine->timecode_resume());
    EXPECT_EQ(clock().state, TimecodeClockState::stopped);
    // Start while paused restarts from the start frame.
    ASSERT_TRUE(engine->timecode_start());
    tick_after(1000);
    ASSERT_TRUE(engine->timecode_pause());
    ASSERT_TRUE(engine->timecode_start());
    // 400 ms is 10 frames. Had start merely resumed the paused clock, the earlier second would be
    // included and the frame would read 90035.
    tick_after(400);
    EXPECT_EQ(frame(), 90010u);
}

TEST_F(Timecode, SeekHoldsWhileRunningOrPausedButStopAndStartReturnToTheStart) {
    configure(TimecodeMode::internal, "01:00:00:00");
    ASSERT_TRUE(engine->timecode_start());
    tick_after(3000);
    // Ten minutes is 600 × 25 = 15000 frames, which lies before the configured start of 90000; a
    // seek is not limited to positions after the start.
    ASSERT_TRUE(engine->timecode_seek("00:10:00:00"));
    EXPECT_EQ(frame(), 15000u);
    tick_after(1000);
    EXPECT_EQ(frame(), 15025u);

    ASSERT_TRUE(engine->timecode_pause());
    ASSERT_TRUE(engine->timecode_seek("00:10:00:00"));
    // While paused, the sought position is held through the 5 s wait and becomes the point from
    // which the resume counts.
    tick_after(5000);
    EXPECT_EQ(frame(), 15000u);
    ASSERT_TRUE(engine->timecode_resume());
    tick_after(1000);
    EXPECT_EQ(frame(), 15025u);

    ASSERT_TRUE(engine->timecode_stop());
    EXPECT_EQ(frame(), 90000u);
    // A stopped clock accepts the seek and shows the new frame, but the position is provisional:
    // the next start goes back to 90000, so a second later the clock reads 90025 and not 15025.
    ASSERT_TRUE(engine->timecode_seek("00:10:00:00"));
    EXPECT_EQ(frame(), 15000u);
    EXPECT_EQ(clock().state, TimecodeClockState::stopped);
    ASSERT_TRUE(engine->timecode_start());
    tick_after(1000);
    EXPECT_EQ(frame(), 90025u);

    // The parser's own message is passed on behind a fixed prefix, and a field out of range is
    // refused instead of being carried over into minutes.
    auto bad = engine->timecode_seek("00:00:75:00");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid timecode: Seconds out of range: 75");
}

TEST_F(Timecode, ExternalModesFollowTheSource) {
    configure(TimecodeMode::external_mtc);
    // Both calls are made while the list is built, before the first check runs. Neither may move
    // the clock, since in an external mode the source alone drives it.
    for (auto refused : {engine->timecode_start(), engine->timecode_resume()}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "External timecode follows the source; use the explicit Timecode Triggers switch");
    }
    ASSERT_TRUE(chase(500));
    engine->timecode_triggers_set_enabled(true);
    ASSERT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
    events();

    // Stop lets the source go: the clock ends up paused, not stopped, the lock counts as lost, and
    // the triggers are disarmed with their baseline dropped. Unlike pause below, it sends no
    // timecode_updated.
    ASSERT_TRUE(engine->timecode_stop());
    EXPECT_EQ(count_prefix(events(), "timecode_updated"), 0u);
    EXPECT_EQ(clock().state, TimecodeClockState::paused);
    EXPECT_EQ(clock().lock_state, TimecodeLockState::lost);
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());
    EXPECT_FALSE(testing_view(*engine).playback().timecode().trigger_baseline());

    // Pause in an external mode disarms too, and still reports the state.
    ASSERT_TRUE(chase(600));
    // Chasing again after a stop does not rearm the triggers, so they have to be switched on
    // explicitly before the pause can be seen to disarm them.
    engine->timecode_triggers_set_enabled(true);
    ASSERT_TRUE(engine->timecode_pause());
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());
    EXPECT_EQ(clock().state, TimecodeClockState::paused);
    // The count covers the new chase, the arming and the pause together, so the single update is
    // the one from the pause.
    EXPECT_EQ(count_prefix(events(), "timecode_updated"), 1u);
}

TEST_F(Timecode, ConfigureRefusesAndJournalsOnlyRealChanges) {
    TimecodeConfig config;
    config.mode = TimecodeMode::internal;
    // An hour of 25 is accepted: hours do not wrap at a day, and the start frame becomes 25 ×
    // 90000 = 2250000.
    config.start_timecode = "25:00:00:00";
    ASSERT_TRUE(engine->timecode_configure_full(config));
    EXPECT_EQ(engine->show().journal().size(), 1u);
    EXPECT_EQ(engine->show().journal().entry_to_undo()->command, "project.update_timecode");
    EXPECT_EQ(engine->show().journal().entry_to_undo()->label, "Update timecode configuration");
    EXPECT_EQ(clock().start_frame, 25u * 90000);
    // Applying an identical configuration succeeds and sends its update again, hence two events,
    // but adds no undo entry.
    ASSERT_TRUE(engine->timecode_configure_full(config));
    EXPECT_EQ(engine->show().journal().size(), 1u);
    EXPECT_EQ(count_prefix(events(), "timecode_updated"), 2u);

    TimecodeConfig bad = config;
    bad.start_timecode = "1:2:3:4:5";
    auto refused = engine->timecode_configure_full(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid start timecode: Invalid timecode format: 1:2:3:4:5");

    ASSERT_TRUE(engine->timecode_start());
    // Even an unchanged configuration is refused while the internal clock runs; the check does not
    // depend on what differs.
    refused = engine->timecode_configure_full(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot configure while running. Stop first.");
    // The clock has to be stopped first, or the next refusal could come from the running clock
    // instead of the lock.
    ASSERT_TRUE(engine->timecode_stop());

    engine->show().set_locked(true);
    refused = engine->timecode_configure_full(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Show is locked");
    EXPECT_EQ(engine->show().journal().size(), 1u);
}

// A configuration must be validated before the external source is released. Otherwise a mistyped
// start timecode would disarm the triggers and drop the lock while leaving the old mode in place.
TEST_F(Timecode, ARefusedConfigureLeavesTheExternalSourceChased) {
    configure(TimecodeMode::external_mtc);
    ASSERT_TRUE(chase(500));
    engine->timecode_triggers_set_enabled(true);
    ASSERT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
    // Copies, because clock() refers to the live object and would otherwise be compared with
    // itself.
    const timecode::TimecodeClockState chasing = clock().state;
    const timecode::TimecodeLockState lock = clock().lock_state;

    // Starting from the show's current configuration keeps the permissive policy, so the disarming
    // at the end comes from leaving the external mode, not from a policy that forbids the new one.
    TimecodeConfig bad = engine->show().timecode_config();
    bad.mode = TimecodeMode::internal;
    bad.start_timecode = "1:2:3:4:5";
    ASSERT_FALSE(engine->timecode_configure_full(bad));
    EXPECT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
    EXPECT_EQ(clock().state, chasing);
    EXPECT_EQ(clock().lock_state, lock);

    // A valid one lets the source go even though the chase keeps the clock running.
    bad.start_timecode = "00:00:00:00";
    ASSERT_TRUE(engine->timecode_configure_full(bad));
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());
    EXPECT_EQ(clock().state, TimecodeClockState::paused);
}

TEST_F(Timecode, ConfigureDisarmsWhenThePolicyNoLongerAllowsTheMode) {
    configure(TimecodeMode::internal);
    engine->timecode_triggers_set_enabled(true);
    ASSERT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
    TimecodeConfig config = engine->show().timecode_config();
    // Withdrawing permission for the mode in use disarms at once, within the configure call. The
    // new start of 10 s also becomes the baseline, 10 × 25 = 250, without any pass having run.
    config.runtime_policy.allow_internal_clock = false;
    config.start_timecode = "00:00:10:00";
    ASSERT_TRUE(engine->timecode_configure_full(config));
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());
    EXPECT_EQ(testing_view(*engine).playback().timecode().trigger_baseline(), std::optional<std::uint64_t>(250));

    // Leaving an external mode lets the chased clock go first.
    configure(TimecodeMode::external_ltc);
    // Chasing first gives the clock a state to let go of; afterwards it is paused and free
    // running, with no trace of the source's lock.
    ASSERT_TRUE(chase(40));
    configure(TimecodeMode::internal);
    EXPECT_EQ(clock().lock_state, TimecodeLockState::free_running);
    EXPECT_EQ(clock().state, TimecodeClockState::paused);
}

TEST_F(Timecode, ArmingFollowsThePolicyAndTheMode) {
    // A fresh engine: triggers are not enabled by the default policy.
    engine->timecode_triggers_set_enabled(true);
    EXPECT_EQ(events(), (std::vector<std::string>{"timecode_trigger_enable_blocked Runtime policy does not allow "
                                                  "timecode-triggered playback for the current mode"}));
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());

    // The helper allows everything in the policy, yet disabled mode still refuses, with the same
    // message as a policy that forbids it.
    configure(TimecodeMode::disabled);
    engine->timecode_triggers_set_enabled(true);
    EXPECT_EQ(count_prefix(events(), "timecode_trigger_enable_blocked Runtime policy"), 1u);

    // An empty show fails preflight, so LTC triggers that need a pass stay
    // off; once the show passes, the same arming goes through.
    configure(TimecodeMode::external_ltc);
    engine->timecode_triggers_set_enabled(true);
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "timecode_trigger_enable_blocked Preflight must pass before arming LTC cue triggers"}));
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());
    load({make_cue("a", CueType::memo)});
    engine->timecode_triggers_set_enabled(true);
    EXPECT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
    EXPECT_EQ(count_prefix(events(), "timecode_trigger_enable_blocked"), 0u);
    engine->timecode_triggers_set_enabled(false);

    configure(TimecodeMode::internal);
    // After a panic, arming is refused under the policy message although the policy itself allows
    // it; recovering is enough to lift that, with no new configuration.
    engine->panic();
    events();
    engine->timecode_triggers_set_enabled(true);
    EXPECT_EQ(count_prefix(events(), "timecode_trigger_enable_blocked Runtime policy"), 1u);
    ASSERT_TRUE(engine->recover_from_panic());
    engine->timecode_triggers_set_enabled(true);
    EXPECT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
    // Disarming is never refused.
    engine->timecode_triggers_set_enabled(false);
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());
}

TEST_F(Timecode, TriggersFireOnceWhenCrossedInListOrder) {
    // List order differs from time order on purpose. "late" and "also_late" share frame 25 and
    // must launch in list order, "start" sits on the baseline, and "broken" cannot be parsed, so
    // it is passed over without an event.
    run_armed({triggered("late", "00:00:01:00"), triggered("start", "00:00:00:00"), triggered("early", "00:00:00:12"),
               triggered("also_late", "00:00:01:00"), triggered("broken", "not a timecode")});
    tick_after(480);  // frame 12
    EXPECT_EQ(fired(events()),
              (std::vector<std::string>{"timecode_trigger_fired early Cue early 00:00:00:12 00:00:00:12"}));
    tick_after(520);  // frame 25
    // Each line ends with two timecodes: the position at which the pass ran, then the trigger's
    // own. They agree here because the steps land exactly on the trigger frames.
    EXPECT_EQ(fired(events()),
              (std::vector<std::string>{"timecode_trigger_fired late Cue late 00:00:01:00 00:00:01:00",
                                        "timecode_trigger_fired also_late Cue also_late 00:00:01:00 00:00:01:00"}));
    EXPECT_TRUE(has_timer("late"));

    // Back before the triggers: none fires again until the clock starts anew.
    ASSERT_TRUE(engine->timecode_seek("00:00:00:05"));
    // The launched cues are stopped so that a second launch could not be turned down merely
    // because its target is still running. The 2 s then carry the clock from frame 5 to 55, over
    // 12 and 25 again, and what holds the triggers back is the record that they have fired.
    engine->stop(std::nullopt);
    tick_after(2000);
    EXPECT_TRUE(fired(events()).empty());
    ASSERT_TRUE(engine->timecode_stop());
    ASSERT_TRUE(engine->timecode_start());
    testing_view(*engine).process_timers();
    tick_after(1000);
    // Early, late and also_late fire anew. "start" is missing again because the pass right after
    // the start took frame 0 as its baseline.
    EXPECT_EQ(fired(events()).size(), 3u);
}

TEST_F(Timecode, SeekingForwardOverATriggerDoesNotFireIt) {
    run_armed({triggered("a", "00:00:02:00"), triggered("b", "00:00:10:00")});
    // The seek puts the baseline at its target, frame 125, so the trigger at frame 50 is never
    // inside a pass's range. The clock then goes to 130 and 255, and the second trigger, at 250,
    // is reported five frames late as 00:00:10:05.
    ASSERT_TRUE(engine->timecode_seek("00:00:05:00"));
    tick_after(200);
    EXPECT_TRUE(fired(events()).empty());
    tick_after(5000);
    EXPECT_EQ(fired(events()), (std::vector<std::string>{"timecode_trigger_fired b Cue b 00:00:10:05 00:00:10:00"}));
}

TEST_F(Timecode, AtMostSixteenLaunchesPerPass) {
    std::vector<cue::Cue> cues;
    // All twenty share frame 10, which the 400 ms step reaches exactly, so a single pass has to
    // deal with them all. The first sixteen in list order launch; c16 to c19 each get an error.
    for (int i = 0; i < 20; ++i) cues.push_back(triggered("c" + std::to_string(i), "00:00:00:10"));
    run_armed(std::move(cues));
    tick_after(400);
    const std::vector<std::string> seen = events();
    EXPECT_EQ(count_prefix(seen, "timecode_trigger_fired"), 16u);
    EXPECT_EQ(count_prefix(seen, "cue_playback_error"), 4u);
    EXPECT_EQ(count(seen, "cue_playback_error c19 Timecode trigger depth limit exceeded"), 1u);
    EXPECT_EQ(testing_view(*engine).playback().last_error_message(),
              std::optional<std::string>("Timecode trigger depth limit exceeded"));
    EXPECT_FALSE(has_timer("c16"));
    // The baseline moved past them: they are not retried.
    tick_after(400);
    EXPECT_EQ(count_prefix(events(), "timecode_trigger"), 0u);
}

TEST_F(Timecode, ARunningTargetIsSkippedAndMayFireOnALaterCrossing) {
    run_armed({triggered("a", "00:00:01:00")});
    // Started by hand, the cue is still in its minute of waiting when the clock reaches its
    // trigger. The skip does not count as a firing, so after the cue is stopped and the clock
    // sought back, the same fire_once trigger may launch it.
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("a")));
    tick_after(1000);
    EXPECT_EQ(fired(events()), (std::vector<std::string>{"timecode_trigger_skipped a Cue a 00:00:01:00 target "
                                                         "already running 00:00:01:00"}));
    ASSERT_TRUE(engine->stop(CueId("a")));
    tick_after(10);
    ASSERT_TRUE(engine->timecode_seek("00:00:00:00"));
    tick_after(1000);
    EXPECT_EQ(fired(events()), (std::vector<std::string>{"timecode_trigger_fired a Cue a 00:00:01:00 00:00:01:00"}));
}

TEST_F(Timecode, TriggersCompareTheEffectiveFrame) {
    // An offset of 1000 ms is 25 frames. The trigger at frame 50 is therefore due when the clock
    // itself reads 25; at 24 the effective frame is 49, one short. The event reports the effective
    // position, while frame() stays without the offset.
    run_armed({triggered("a", "00:00:02:00")}, "00:00:00:00", 1000);
    tick_after(960);  // clock frame 24, effective 49
    EXPECT_TRUE(fired(events()).empty());
    tick_after(40);
    EXPECT_EQ(frame(), 25u);
    EXPECT_EQ(fired(events()), (std::vector<std::string>{"timecode_trigger_fired a Cue a 00:00:02:00 00:00:02:00"}));
}

TEST_F(Timecode, TriggersAddedWhileRunningAreFound) {
    run_armed({triggered("a", "00:00:01:00")});
    tick_after(200);
    // At frame 5 a trigger is added at 20 and an existing one moved from 25 to 15. Both lie in the
    // next range, above 5 and up to 25, so the pass must see the edited list and not what was
    // there when the clock started.
    engine->show().edit_cue_list().push_back(triggered("b", "00:00:00:20"));
    engine->show().edit_cue_list().modify(CueId("a"),
                                          [](cue::Cue& c) { c.timecode_trigger->timecode = "00:00:00:15"; });
    tick_after(800);
    EXPECT_EQ(fired(events()), (std::vector<std::string>{"timecode_trigger_fired a Cue a 00:00:01:00 00:00:00:15",
                                                         "timecode_trigger_fired b Cue b 00:00:01:00 00:00:00:20"}));
}

TEST_F(Timecode, ChasedTimecodeFiresTriggersButNotAcrossAReseededJump) {
    load({triggered("skipped", "00:00:02:00"), triggered("reached", "00:00:04:05")});
    configure(TimecodeMode::external_mtc);
    engine->timecode_triggers_set_enabled(true);
    ASSERT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
    ASSERT_TRUE(chase(10));
    testing_view(*engine).process_timers();
    // A jump of the source: the position taken is a fresh start.
    ASSERT_TRUE(chase(100));
    // Without the reseed the next pass would cover frames 11 to 100 and fire the trigger at 50.
    // With it, that pass takes 100 as its baseline, and the one after covers 101 to 110, which
    // holds only the trigger at 105.
    testing_view(*engine).playback().timecode().reseed_trigger_baseline();
    testing_view(*engine).process_timers();
    ASSERT_TRUE(chase(110));
    testing_view(*engine).process_timers();
    EXPECT_EQ(fired(events()),
              (std::vector<std::string>{"timecode_trigger_fired reached Cue reached 00:00:04:10 00:00:04:05"}));
}

TEST_F(Timecode, PanicStopsTheClockAtItsStartAndForgetsTheFiredTriggers) {
    run_armed({triggered("a", "01:00:01:00")}, "01:00:00:00");
    tick_after(3000);
    EXPECT_EQ(fired(events()).size(), 1u);
    engine->panic();
    EXPECT_EQ(clock().state, TimecodeClockState::stopped);
    EXPECT_EQ(frame(), 90000u);
    EXPECT_TRUE(testing_view(*engine).playback().timecode().fired_triggers().empty());
    EXPECT_FALSE(testing_view(*engine).playback().timecode().trigger_baseline());
    // Panic sends no timecode_updated of its own, yet the published state already shows the start
    // frame.
    EXPECT_EQ(count_prefix(events(), "timecode_updated"), 0u);
    EXPECT_EQ(engine->published_state().timecode->current_frame, 90000u);
    // Triggers armed in mode internal stay armed; the pass waits for recovery.
    EXPECT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
}

TEST_F(Timecode, LoadingAProjectForgetsTheBaselineAndTheLock) {
    configure(TimecodeMode::external_mtc);
    ASSERT_TRUE(chase(40));
    PlaybackTestView::set_trigger_baseline(testing_view(*engine).playback(), 40);
    // The record goes by cue id, so a mark can be set without a cue of that id being loaded.
    testing_view(*engine).playback().timecode().mark_trigger_fired(CueId("x"));
    // Stopping the chase leaves the lock lost; free_running afterwards therefore comes from the
    // new project and not from the stop.
    ASSERT_TRUE(engine->timecode_stop());
    ASSERT_TRUE(engine->project_new(std::nullopt));
    EXPECT_EQ(clock().lock_state, TimecodeLockState::free_running);
    EXPECT_FALSE(testing_view(*engine).playback().timecode().trigger_baseline());
    EXPECT_TRUE(testing_view(*engine).playback().timecode().fired_triggers().empty());
}

}  // namespace
}  // namespace tiberlin::core::testing
