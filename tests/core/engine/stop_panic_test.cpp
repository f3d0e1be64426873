// STOP, pause and resume, PANIC and recovery, arming, TAKE NEXT, stepping and
// memo acknowledgement, driven through the engine with a manual clock.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "support/engine_test_view.hpp"
#include "support/playback_view.hpp"
#include "support/show_document_view.hpp"
#include "timecode/timecode_mode.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;

// One line per event: front-end events as their type and text members;
// runtime events as "rt:" type, source and cue.
std::string describe(const json::Value& event) {
    // An event must carry a string type, since the result is dereferenced unchecked. A runtime
    // event is recognised by this type and keeps its details in a nested "event" object.
    const std::string type = *member(event, "type").as_string();
    if (type == "runtime_event") {
        const json::Value& r = member(event, "event");
        std::string out = "rt:" + *member(r, "event_type").as_string() + " " + *member(r, "source").as_string();
        // The cue is optional because show-wide events carry none: a stop of the show reads
        // "rt:show_stopped operator", while an aborted cue reads "rt:cue_aborted operator a".
        if (const json::Value* id = r.find("cue_id")) out += " " + *id->as_string();
        return out;
    }
    std::string out = type;
    // Strings are appended in the order the object yields its members. Numbers are dropped except
    // fade_out_ms, so a fade of cue a over 2000 ms reads "cue_fade_out_started a 2000", and a
    // timing update shrinks to its bare type.
    for (const auto& [key, value] : *event.as_object()) {
        if (key != "type" && value.is_string()) out += " " + *value.as_string();
        if (key == "fade_out_ms") out += " " + std::to_string(*value.as_u64());
    }
    return out;
}

using Lines = std::vector<std::string>;

// Gives a cue an explicit length, so that a test can work out the exact millisecond at which its
// timer runs out.
cue::Cue timed(std::string id, CueType type, std::uint64_t duration) {
    cue::Cue c = make_cue(std::move(id), type);
    c.duration_ms = duration;
    return c;
}

// Fixture for the transport tests. Most of them seed timers, waits and queues straight into
// playback through testing_view, call one public engine command, then check both the playback
// state and the event lines it produced. No real time passes: the clock moves only when advance is
// called.
class Transport : public EngineTest {
protected:
    // Draining empties the outbox, so each call returns just what was emitted since the previous
    // one. A bare events() call in a test therefore throws away set-up noise before the step under
    // test.
    Lines events() {
        Lines out;
        for (const auto& e : outbox.drain()) out.push_back(describe(e));
        return out;
    }
    // Matches a whole line, not a prefix, so the cue id and fade length have to agree as well.
    static bool has(const Lines& seen, std::string_view line) {
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    }
    // The clock jumps first and the timers are processed once afterwards, so a deadline inside the
    // jump is noticed only at its end. Tests that pin a deadline go to one millisecond before it
    // and then add the last one. advance(0) processes the timers without letting time pass.
    void advance(std::uint64_t ms) {
        h.clock->advance(std::chrono::milliseconds(ms));
        testing_view(*engine).process_timers_light();
    }
    // A timer in `phase` from now, as if GO had started the cue.
    CueTimer& play(std::string_view id, CuePhase phase = CuePhase::running, std::uint64_t duration = 60'000) {
        CueTimer t = timer_at(h.clock->now_mono(), phase, 0, duration, 0);
        t.actual_start = h.clock->now_mono();
        // The reference leads to the timer playback holds, not to the moved-from local, so a
        // caller can edit its phase or fade fields afterwards and the engine sees the change.
        return testing_view(*engine).playback().timers().start_run(CueId(std::string(id)), std::move(t));
    }
    // Publishes the state first, because the rows are read from the published snapshot rather than
    // from the live timers. A missing row is recorded as a failure and yields 0, so the test
    // carries on to its next check.
    std::uint64_t elapsed_row(std::string_view id) {
        engine->sync_state();
        for (const auto& row : engine->published_state().cue_runtime) {
            if (row.cue_id.text == id) return row.elapsed_ms;
        }
        ADD_FAILURE() << "no runtime row for " << id;
        return 0;
    }
};

// ---- STOP -------------------------------------------------------------------

TEST_F(Transport, StopFadesAPlayingAudioCueOrCutsItWhenFadingIsOff) {
    load({make_cue("a", CueType::audio), make_cue("b", CueType::audio)});

    play("a");
    ASSERT_TRUE(engine->stop(CueId("a")));
    EXPECT_EQ(events(), (Lines{"cue_fade_out_started a 2000"}));
    EXPECT_EQ(phase("a"), CuePhase::fading_out);
    // The 2000 ms fade is still running at 1999 and ends exactly at 2000, which fixes the boundary
    // on both sides.
    advance(1999);
    EXPECT_EQ(phase("a"), CuePhase::fading_out);
    advance(1);
    EXPECT_EQ(phase("a"), std::nullopt);
    Lines after = events();
    EXPECT_TRUE(has(after, "cue_stopped a"));
    // A cue that fades to its end is reported as stopped but not as aborted; the runtime abort
    // belongs to the immediate cut further down.
    EXPECT_FALSE(std::any_of(after.begin(), after.end(), [](const auto& l) { return l.starts_with("rt:cue_aborted"); }));

    // The cue's own fade-stop length wins over the engine's.
    engine->show().edit_cue_list().modify_at(1, [](cue::Cue& c) { c.fade_stop_ms = 500; });
    play("b");
    ASSERT_TRUE(engine->stop(CueId("b")));
    EXPECT_EQ(events(), (Lines{"cue_fade_out_started b 500"}));
    // Drops b while it is still fading. Left in place it would count as playing, and the last stop
    // below would not report show_stopped.
    testing_view(*engine).playback().timers().end_all_runs();

    // With a stop fade of 0 and no fade length of its own, the cue is cut inside the stop call:
    // its timer is gone without the clock moving.
    testing_view(*engine).playback().use_stop_fade(0);
    play("a");
    ASSERT_TRUE(engine->stop(CueId("a")));
    EXPECT_EQ(phase("a"), std::nullopt);
    EXPECT_EQ(testing_view(*engine).playback().last_stopped_cue_id(), CueId("a"));
    EXPECT_EQ(events(), (Lines{"cue_stopped a", "rt:cue_aborted operator a", "rt:show_stopped operator"}));
}

TEST_F(Transport, APausedCueIsCutAndAnIdleCueIsRefused) {
    load({make_cue("a", CueType::audio), timed("w", CueType::wait, 5000)});
    CueTimer& t = play("a");
    // Builds the paused state by hand. A pause has to remember the phase it interrupted and the
    // moment it began, as resume works from both.
    t.previous_phase = CuePhase::running;
    t.phase = CuePhase::paused;
    t.paused_at = h.clock->now_mono();
    // The cue is audio and the default fade is in force, yet no fade line appears: a paused cue is
    // removed at once, with the same three events as a cut.
    ASSERT_TRUE(engine->stop(CueId("a")));
    EXPECT_EQ(events(), (Lines{"cue_stopped a", "rt:cue_aborted operator a", "rt:show_stopped operator"}));

    // A cue that exists but is idle and an id that is not in the list get the same error, and
    // neither refusal emits an event.
    EXPECT_EQ(engine->stop(CueId("w")).error(), "Cue not found or not active");
    EXPECT_EQ(engine->stop(CueId("nobody")).error(), "Cue not found or not active");
    EXPECT_EQ(events(), Lines{});
}

TEST_F(Transport, StopOfAGroupWithoutItsOwnTimerStopsThePlayingChildren) {
    cue::Cue g = make_cue("g", CueType::group);
    cue::Cue c1 = timed("c1", CueType::wait, 5000);
    c1.parent_id = CueId("g");
    cue::Cue c2 = timed("c2", CueType::wait, 5000);
    c2.parent_id = CueId("g");
    load({g, c1, c2, timed("other", CueType::wait, 5000)});
    play("c2");
    play("other");
    // c1 is only queued, not running, so stopping the group has to clear its queue entry too.
    // Otherwise the child would start after its group was stopped.
    testing_view(*engine).playback().queue_go(CueId("c1"), 0);

    ASSERT_TRUE(engine->stop(CueId("g")));
    EXPECT_EQ(phase("c2"), std::nullopt);
    EXPECT_EQ(phase("other"), CuePhase::running);
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
    // The group has no timer of its own, so the child that was really cut is recorded as last
    // stopped.
    EXPECT_EQ(testing_view(*engine).playback().last_stopped_cue_id(), CueId("c2"));
    // Something still plays, so the show has not stopped.
    EXPECT_EQ(events(), (Lines{"cue_stopped c2", "rt:cue_aborted operator c2"}));
}

TEST_F(Transport, StopOfAMemoAwaitingAcknowledgementEndsTheWait) {
    load({make_cue("m", CueType::memo)});
    testing_view(*engine).playback().await_acknowledgement(CueId("m"), h.clock->now_mono());
    ASSERT_TRUE(engine->stop(CueId("m")));
    EXPECT_TRUE(testing_view(*engine).playback().memo_acknowledgements().empty());
    EXPECT_EQ(testing_view(*engine).playback().last_stopped_cue_id(), CueId("m"));
    // Stopping a single memo emits no cue_aborted, and since nothing else plays the show is
    // reported as stopped. STOP ALL in the next test reports the same memo the other way round.
    EXPECT_EQ(events(), (Lines{"cue_stopped m", "rt:show_stopped operator"}));
}

TEST_F(Transport, StopAllWhenIdleStillClearsEveryWaitAndQueue) {
    load({timed("w", CueType::wait, 5000), make_cue("m", CueType::memo), make_cue("call", CueType::call)});
    // Every kind of pending work is seeded without starting one timer. This shows that the
    // clean-up does not depend on something playing.
    testing_view(*engine).playback().queue_go(CueId("w"), 0);
    testing_view(*engine).playback().wait_on_condition(CueId("w"), ConditionWaitKind::wait_until);
    testing_view(*engine).playback().wait_for_call(CueId("call"), WaitingCall{CueId("w"), h.clock->now_mono()});
    testing_view(*engine).playback().await_acknowledgement(CueId("m"), h.clock->now_mono());
    testing_view(*engine).playback().hold_take_next(CueId("w"));
    // Any depth other than 0 would do here; it lets the later check tell a reset from a counter
    // that was never touched.
    testing_view(*engine).playback().continue_at_depth(3);

    ASSERT_TRUE(engine->stop(std::nullopt));
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
    EXPECT_TRUE(testing_view(*engine).playback().condition_waits().empty());
    EXPECT_TRUE(testing_view(*engine).playback().waiting_calls().empty());
    EXPECT_TRUE(testing_view(*engine).playback().memo_acknowledgements().empty());
    EXPECT_FALSE(testing_view(*engine).playback().pending_take_next());
    EXPECT_EQ(testing_view(*engine).playback().continue_chain_depth(), 0);
    // No show_stopped: nothing was playing.
    EXPECT_EQ(events(), (Lines{"cue_stopped m", "rt:cue_aborted operator m"}));
}

TEST_F(Transport, StopAllStopsEveryTimerAndResetsTheStopVariables) {
    load({make_cue("a", CueType::audio), timed("w", CueType::wait, 5000)});
    // Default 1 and runtime value 9 differ on purpose: after the stop, 1 means the variable was
    // reset and 9 means it was left alone.
    const auto add = [&](std::string id, variables::VariableResetPolicy policy) {
        variables::RuntimeVariable v;
        v.id = variables::RuntimeVariableId(id);
        v.name = id;
        v.type = variables::RuntimeVariableType::number();
        v.default_value = variables::RuntimeVariableValue::number(1);
        v.runtime_value = variables::RuntimeVariableValue::number(9);
        v.reset_policy = policy;
        testing_view(*engine).runtime().put_variable(v);
    };
    add("on_stop", variables::VariableResetPolicy::stop);
    add("on_either", variables::VariableResetPolicy::stop_or_panic);
    add("on_panic", variables::VariableResetPolicy::panic);
    add("manual", variables::VariableResetPolicy::manual);
    play("a");
    play("w");

    ASSERT_TRUE(engine->stop(std::nullopt));
    EXPECT_EQ(phase("a"), CuePhase::fading_out);  // audio fades
    // A wait cue has nothing to fade, so it is cut immediately even though the same STOP ALL
    // starts a 2000 ms fade on the audio cue.
    EXPECT_EQ(phase("w"), std::nullopt);
    const Lines seen = events();
    EXPECT_TRUE(has(seen, "cue_fade_out_started a 2000"));
    EXPECT_TRUE(has(seen, "rt:cue_aborted operator w"));
    EXPECT_FALSE(has(seen, "rt:show_stopped operator"));  // a still fades

    const auto value = [&](std::string id) {
        return testing_view(*engine).runtime().variables().at(variables::RuntimeVariableId(id)).runtime_value.data;
    };
    // STOP resets the policies stop and stop_or_panic. Variables with the panic or manual policy
    // keep their runtime value of 9.
    EXPECT_TRUE(value("on_stop") == variables::RuntimeVariableValue::number(1).data);
    EXPECT_TRUE(value("on_either") == variables::RuntimeVariableValue::number(1).data);
    EXPECT_TRUE(value("on_panic") == variables::RuntimeVariableValue::number(9).data);
    EXPECT_TRUE(value("manual") == variables::RuntimeVariableValue::number(9).data);
}

// ---- Pause and resume -------------------------------------------------------

TEST_F(Transport, APauseFreezesTheRunningPhaseAndResumeContinuesIt) {
    load({timed("w", CueType::wait, 10'000)});
    ASSERT_TRUE(engine->go());
    // GO alone does not finish the start; a timer pass with no time elapsed brings the cue into
    // its running phase, so the 3000 ms that follow count in full.
    advance(0);
    ASSERT_EQ(phase("w"), CuePhase::running);
    advance(3000);
    events();

    ASSERT_TRUE(engine->pause(CueId("w")));
    EXPECT_EQ(events(), (Lines{"cue_paused w"}));
    EXPECT_EQ(elapsed_row("w"), 3000u);
    advance(5000);
    // Five more seconds have passed on the clock, but the elapsed time stays at the 3000 ms
    // reached before the pause.
    EXPECT_EQ(elapsed_row("w"), 3000u);
    EXPECT_EQ(phase("w"), CuePhase::paused);
    EXPECT_TRUE(engine->pause(CueId("w")));  // already paused: no error, no change
    EXPECT_EQ(events(), Lines{});

    ASSERT_TRUE(engine->resume(CueId("w")));
    // The resume runs a whole tick, which publishes the timing of the running timer.
    EXPECT_EQ(events(), (Lines{"cue_resumed w", "cue_timing_updated"}));
    EXPECT_EQ(elapsed_row("w"), 3000u);
    // 10000 ms less the 3000 already played leaves 7000, so the cue still runs after 6999 and
    // completes on the next millisecond. The 5000 ms spent paused are not counted.
    advance(6999);
    EXPECT_EQ(phase("w"), CuePhase::running);
    advance(1);
    EXPECT_EQ(phase("w"), std::nullopt);
    EXPECT_EQ(testing_view(*engine).playback().last_completed_cue_id(), CueId("w"));

    // The cue has completed and its timer is gone, so there is nothing left to resume.
    EXPECT_EQ(engine->resume(CueId("w")).error(), "Cue not found or not paused");
}

TEST_F(Transport, APausedFadeEndsAsLongAfterResumeAsItHadLeft) {
    load({make_cue("a", CueType::audio)});
    play("a");
    ASSERT_TRUE(engine->stop(CueId("a")));
    // Half of the 2000 ms fade is used up before the pause. The 4000 ms wait must not consume the
    // rest, so the fade needs another 999 + 1 ms after resume, and it must come back as a fade
    // rather than as normal playback.
    advance(1000);
    ASSERT_TRUE(engine->pause(std::nullopt));
    advance(4000);
    EXPECT_EQ(phase("a"), CuePhase::paused);
    ASSERT_TRUE(engine->resume(std::nullopt));
    advance(999);
    EXPECT_EQ(phase("a"), CuePhase::fading_out);
    advance(1);
    EXPECT_EQ(phase("a"), std::nullopt);
}

TEST_F(Transport, PauseAndResumeAllReportTheShowOnlyWhenSomethingChanged) {
    load({timed("x", CueType::wait, 5000), timed("y", CueType::wait, 5000)});
    // With nothing playing, pausing or resuming everything succeeds silently, whereas naming an
    // unknown cue is an error.
    ASSERT_TRUE(engine->pause(std::nullopt));
    ASSERT_TRUE(engine->resume(std::nullopt));
    EXPECT_EQ(events(), Lines{});

    play("x");
    play("y");
    ASSERT_TRUE(engine->pause(std::nullopt));
    Lines seen = events();
    // Sorted because the order in which the two cues are handled is not part of what is checked.
    // Sorting also puts the "rt:" line after the "cue_" lines.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Lines{"cue_paused x", "cue_paused y", "rt:show_paused operator"}));
    ASSERT_TRUE(engine->resume(std::nullopt));
    seen = events();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Lines{"cue_resumed x", "cue_resumed y", "rt:show_resumed operator"}));
}

TEST_F(Transport, PauseOfAGroupOrACallReachesWhatActuallyRuns) {
    cue::Cue g = make_cue("g", CueType::group);
    cue::Cue child = timed("child", CueType::wait, 5000);
    child.parent_id = CueId("g");
    load({g, child, make_cue("call", CueType::call), timed("target", CueType::wait, 5000)});
    play("child");
    ASSERT_TRUE(engine->pause(CueId("g")));
    EXPECT_EQ(phase("child"), CuePhase::paused);
    EXPECT_EQ(events(), Lines{});  // the group's own timer is gone: no cue_paused
    // Resume takes the same route as pause: the group id is accepted although only its child has a
    // timer.
    ASSERT_TRUE(engine->resume(CueId("g")));
    EXPECT_EQ(phase("child"), CuePhase::running);

    play("target");
    // Links the call to the cue it waits for. Pausing the call then pauses that target, and the
    // event names the target rather than the call.
    testing_view(*engine).playback().wait_for_call(CueId("call"), WaitingCall{CueId("target"), h.clock->now_mono()});
    events();
    ASSERT_TRUE(engine->pause(CueId("call")));
    EXPECT_EQ(phase("target"), CuePhase::paused);
    EXPECT_EQ(events(), (Lines{"cue_paused target"}));

    EXPECT_EQ(engine->pause(CueId("nobody")).error(), "Cue not found or not active");
}

// ---- PANIC ------------------------------------------------------------------

TEST_F(Transport, PanicCutsEverythingInOrderAndLatchesUntilRecovery) {
    load({make_cue("a", CueType::audio), timed("w", CueType::wait, 5000), make_cue("m", CueType::memo),
          make_cue("call", CueType::call)});
    // Puts a part-way into a 2000 ms fade, so the test also shows that PANIC does not let a
    // running fade finish.
    CueTimer& fading = play("a");
    fading.phase = CuePhase::fading_out;
    fading.fade_started_at = h.clock->now_mono();
    fading.fade_ms = 2000;
    play("w");
    testing_view(*engine).playback().await_acknowledgement(CueId("m"), h.clock->now_mono());
    testing_view(*engine).playback().wait_for_call(CueId("call"), WaitingCall{CueId("w"), h.clock->now_mono()});
    testing_view(*engine).playback().arm(CueId("w"));
    // Gives last_started a value, without which the check that PANIC clears it would prove
    // nothing.
    testing_view(*engine).playback().record_started(CueId("a"));

    engine->panic();
    Lines seen = events();
    // Eight lines leave no room for others: the waiting memo and call are cleared without any
    // event of their own. The aborts carry the source "recovery", not "operator" as with STOP.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], "rt:panic_entered operator");
    EXPECT_EQ(seen[1], "rt:recovery_started recovery");
    // Only the four lines for the two cues are compared sorted, since their relative order is left
    // open. The lines before and after them must stand at exact positions.
    Lines stops(seen.begin() + 2, seen.begin() + 6);
    std::sort(stops.begin(), stops.end());
    EXPECT_EQ(stops, (Lines{"cue_stopped a", "cue_stopped w", "rt:cue_aborted recovery a",
                            "rt:cue_aborted recovery w"}));
    EXPECT_EQ(seen[6], "rt:show_stopped recovery");
    EXPECT_EQ(seen[7], "engine_panic");
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
    EXPECT_TRUE(testing_view(*engine).playback().memo_acknowledgements().empty());
    EXPECT_TRUE(testing_view(*engine).playback().waiting_calls().empty());
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    EXPECT_FALSE(testing_view(*engine).playback().last_started_cue_id());
    // Unlike a STOP, PANIC leaves no last stopped cue behind, even though it has just cut two.
    EXPECT_FALSE(testing_view(*engine).playback().last_stopped_cue_id());
    EXPECT_EQ(engine->published_state().panic_state, "Engine panic \u00b7 all cues stopped");

    EXPECT_EQ(engine->go().error(), "Cannot GO while PANIC is active");
    EXPECT_EQ(engine->stop(std::nullopt).error(), "Cannot STOP while PANIC is active");
    EXPECT_EQ(engine->stop(CueId("w")).error(), "Cannot STOP while PANIC is active");
    EXPECT_EQ(engine->pause(std::nullopt).error(), "Cannot PAUSE while PANIC is active");
    EXPECT_EQ(engine->resume(std::nullopt).error(), "Cannot RESUME while PANIC is active");
    EXPECT_EQ(engine->take_next(std::nullopt, 1000, "overlap", "primary_running").error(),
              "Cannot TAKE NEXT while PANIC is active");
    EXPECT_EQ(events(), Lines{});

    // Arming still works under PANIC; recovery drops it again.
    engine->arm_cue(CueId("w"));
    // Discards the line from arming, so that the next check sees the second PANIC alone.
    events();
    engine->panic();  // a second PANIC runs again, with no timers left
    EXPECT_EQ(events(), (Lines{"rt:panic_entered operator", "rt:recovery_started recovery",
                               "rt:show_stopped recovery", "engine_panic"}));

    ASSERT_TRUE(engine->recover_from_panic());
    EXPECT_EQ(events(), (Lines{"rt:panic_recovered recovery", "rt:recovery_completed recovery", "panic_recovered"}));
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    EXPECT_FALSE(engine->published_state().panic_state);
    // Recovery is valid once per latch: the first call released it, so a repeat is refused and
    // emits nothing.
    EXPECT_EQ(engine->recover_from_panic().error(), "Engine is not in a panic state");
    EXPECT_EQ(events(), Lines{});

    // GO and STOP were both refused above; their success here shows that the latch is really
    // released.
    ASSERT_TRUE(engine->go());
    EXPECT_TRUE(engine->stop(std::nullopt));
}

TEST_F(Transport, PanicResetsThePanicVariablesAndTurnsExternalTimecodeTriggersOff) {
    variables::RuntimeVariable v;
    v.id = variables::RuntimeVariableId("v");
    v.name = "v";
    v.type = variables::RuntimeVariableType::number();
    v.default_value = variables::RuntimeVariableValue::number(1);
    v.runtime_value = variables::RuntimeVariableValue::number(5);
    v.reset_policy = variables::VariableResetPolicy::panic;
    testing_view(*engine).runtime().put_variable(v);
    // Reuses the same struct under a second id. Only the id and the policy change, so both
    // variables start with default 1 and runtime value 5.
    v.id = variables::RuntimeVariableId("s");
    v.reset_policy = variables::VariableResetPolicy::stop;
    testing_view(*engine).runtime().put_variable(v);
    ShowDocumentTestView::timecode_config(engine->show()).mode = timecode::TimecodeMode::external_mtc;
    testing_view(*engine).playback().timecode().switch_triggers(true);

    engine->panic();
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());
    // The variable with the panic policy goes from 5 back to 1, while the one with the stop policy
    // keeps its 5: PANIC does not imply a stop reset.
    EXPECT_TRUE(testing_view(*engine).runtime().variables().at("v").runtime_value.data ==
                variables::RuntimeVariableValue::number(1).data);
    EXPECT_TRUE(testing_view(*engine).runtime().variables().at("s").runtime_value.data ==
                variables::RuntimeVariableValue::number(5).data);

    // A STOP refused during PANIC leaves the timecode triggers as they are.
    testing_view(*engine).playback().timecode().switch_triggers(true);
    EXPECT_FALSE(engine->stop(std::nullopt));
    EXPECT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
}

TEST_F(Transport, OnlyAStopThatGoesAheadHandsExternalTimecodeBack) {
    load({timed("w", CueType::wait, 5000), timed("idle", CueType::wait, 5000)});
    ShowDocumentTestView::timecode_config(engine->show()).mode = timecode::TimecodeMode::external_ltc;
    // Sets the three pieces of state that a successful stop clears together: the trigger switch,
    // the trigger baseline and the show-completed mark. It arms no cue, and it is called again
    // before STOP ALL because the stop of w has cleared them.
    const auto arm = [&] {
        testing_view(*engine).playback().timecode().switch_triggers(true);
        PlaybackTestView::set_trigger_baseline(testing_view(*engine).playback(), 42);
        testing_view(*engine).playback().report_show_completed();
    };

    arm();
    // Both refusals must leave all three untouched; clearing them before the cue is checked would
    // lose the timecode state on a command that did nothing.
    EXPECT_EQ(engine->stop(CueId("idle")).error(), "Cue not found or not active");
    EXPECT_EQ(engine->stop(CueId("nobody")).error(), "Cue not found or not active");
    EXPECT_TRUE(testing_view(*engine).playback().timecode().triggers_enabled());
    EXPECT_EQ(testing_view(*engine).playback().timecode().trigger_baseline(), std::optional<std::uint64_t>(42));
    EXPECT_TRUE(testing_view(*engine).playback().show_completed_reported());

    play("w");
    ASSERT_TRUE(engine->stop(CueId("w")));
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());
    EXPECT_FALSE(testing_view(*engine).playback().timecode().trigger_baseline());
    EXPECT_FALSE(testing_view(*engine).playback().show_completed_reported());

    // STOP ALL is never refused for an idle show: it hands timecode back.
    arm();
    ASSERT_TRUE(engine->stop(std::nullopt));
    EXPECT_FALSE(testing_view(*engine).playback().timecode().triggers_enabled());
}

// ---- Arming, TAKE NEXT, stepping, memos -------------------------------------

TEST_F(Transport, ArmingTakesAnyIdAndTheNeighboursFollowTheList) {
    load({timed("a", CueType::wait, 1000), timed("b", CueType::wait, 1000), timed("c", CueType::wait, 1000)});
    // Arming does not look the id up in the cue list, so an unknown one is stored and announced
    // like any other.
    engine->arm_cue(CueId("ghost"));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("ghost"));
    EXPECT_EQ(events(), (Lines{"cue_armed ghost"}));
    EXPECT_EQ(testing_view(*engine).resolve_adjacent_cue_id(true), CueId("a"));  // unknown reference: the first
    EXPECT_EQ(testing_view(*engine).resolve_adjacent_cue_id(false), CueId("a"));

    // Clearing the armed cue emits no event, in contrast to setting one.
    engine->arm_cue(std::nullopt);
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    EXPECT_EQ(events(), Lines{});
    // With no cue to start from, the search enters the list from its ends: forward gives the first
    // row, backward gives the last.
    EXPECT_EQ(testing_view(*engine).resolve_adjacent_cue_id(true), CueId("a"));
    EXPECT_EQ(testing_view(*engine).resolve_adjacent_cue_id(false), CueId("c"));

    engine->arm_cue(CueId("b"));
    EXPECT_EQ(testing_view(*engine).resolve_adjacent_cue_id(true), CueId("c"));
    EXPECT_EQ(testing_view(*engine).resolve_adjacent_cue_id(false), CueId("a"));
    engine->arm_cue(CueId("c"));
    // The list does not wrap round: there is no next cue after the last row.
    EXPECT_EQ(testing_view(*engine).resolve_adjacent_cue_id(true), std::nullopt);
}

TEST_F(Transport, TakeNextFadesWhatRunsAndStartsTheNextCue) {
    load({make_cue("a", CueType::audio), make_cue("b", CueType::audio), timed("c", CueType::wait, 5000)});
    // With nothing running, the call succeeds and has no effect, even though no next cue was
    // given.
    EXPECT_TRUE(engine->take_next(std::nullopt, 1000, "overlap", "primary_running"));  // nothing runs
    EXPECT_EQ(events(), Lines{});

    play("a");
    play("b");
    // A next cue that does not exist is refused before any fade starts.
    EXPECT_EQ(engine->take_next(CueId("ghost"), 1000, "overlap", "all_running").error(),
              "Armed cue not found in cue list");
    EXPECT_EQ(phase("a"), CuePhase::running);
    EXPECT_EQ(phase("b"), CuePhase::running);
    EXPECT_EQ(events(), Lines{});

    // The primary target is the first running cue in list order; the next
    // row after it is b, which already runs, so GO skips it.
    ASSERT_TRUE(engine->take_next(CueId("c"), 700, "whatever", "no-such-target"));
    EXPECT_EQ(phase("a"), CuePhase::fading_out);
    EXPECT_EQ(phase("b"), CuePhase::running);
    EXPECT_TRUE(testing_view(*engine).playback().timers().has(CueId("c")));
    Lines seen = events();
    // Only the ends of the sequence are pinned, as starting c adds lines of its own between the
    // fade and the completion.
    EXPECT_EQ(seen.front(), "cue_fade_out_started a 700");
    EXPECT_EQ(seen.back(), "cue_take_next_completed c");
    advance(0);
    ASSERT_EQ(phase("c"), CuePhase::running);
    events();

    // all_running leaves a fade that runs alone.
    ASSERT_TRUE(engine->take_next(CueId("c"), 300, "sequential", "all_running"));
    seen = events();
    // Cue a is already fading and gets no second fade line; b and c, both running, do. In
    // sequential mode c is held as the pending next cue instead of being started now.
    EXPECT_EQ(seen, (Lines{"cue_fade_out_started b 300", "cue_fade_out_started c 300"}));
    EXPECT_EQ(testing_view(*engine).playback().pending_take_next(), CueId("c"));

    // A take-next fade completes rather than stops.
    advance(700);
    seen = events();
    EXPECT_TRUE(has(seen, "cue_completed a"));
    EXPECT_FALSE(has(seen, "cue_stopped a"));
}

TEST_F(Transport, TakeNextWithoutANextCueUsesTheRowAfterTheFirstRunningCue) {
    load({timed("a", CueType::wait, 5000), timed("b", CueType::wait, 5000)});
    play("b");
    // b is the last row, so there is nothing to take. The refusal comes before any fade, and b
    // plays on.
    EXPECT_EQ(engine->take_next(std::nullopt, 1000, "overlap", "primary_running").error(), "No next cue to take");
    EXPECT_EQ(phase("b"), CuePhase::running);
    // Removes b, so that a becomes the first running cue and b is free to be the row after it.
    testing_view(*engine).playback().timers().end_all_runs();
    play("a");
    ASSERT_TRUE(engine->take_next(std::nullopt, 1000, "sequential", "primary_running"));
    EXPECT_EQ(testing_view(*engine).playback().pending_take_next(), CueId("b"));
    EXPECT_EQ(events(), (Lines{"cue_fade_out_started a 1000"}));
}

TEST_F(Transport, StepAdvanceAndMemoAcknowledgementRefusals) {
    cue::Cue video = make_cue("v", CueType::video);
    load({timed("w", CueType::wait, 1000), video, make_cue("m", CueType::memo)});
    // The three refusals follow the order of the checks: the cue must exist, must be a video cue,
    // and must be in stepped mode.
    EXPECT_EQ(engine->step_advance_cue(CueId("nobody")).error(), "Cue not found");
    EXPECT_EQ(engine->step_advance_cue(CueId("w")).error(), "Step advance only supported for Video cues");
    EXPECT_EQ(engine->step_advance_cue(CueId("v")).error(), "Cue is not in stepped playback mode");

    testing_view(*engine).playback().await_acknowledgement(CueId("m"), h.clock->now_mono());
    ASSERT_TRUE(engine->acknowledge_memo(CueId("m")));
    // Acknowledging completes the memo rather than stopping it, with one front-end line and one
    // runtime line whose source is "cue".
    EXPECT_EQ(events(), (Lines{"cue_completed m", "rt:cue_completed cue m"}));
    EXPECT_EQ(testing_view(*engine).playback().last_completed_cue_id(), CueId("m"));
    // The first acknowledgement used up the wait entry, so a second one finds nothing to
    // acknowledge.
    EXPECT_EQ(engine->acknowledge_memo(CueId("m")).error(), "Memo cue is not awaiting acknowledgement");
}

}  // namespace
}  // namespace tiberlin::core::testing
