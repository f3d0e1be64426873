// GO, the cue timers, the light timer pass, the starts by cue type and the
// armed-cue advance, driven through the engine with a manual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "cue/types/audio_route.hpp"
#include "cue/types/visual_placement.hpp"
#include "cue/types/visual_transition.hpp"
#include "json/describe.hpp"
#include "outputs/http/loopback_http_server.hpp"
#include "outputs/midi/midi_sender.hpp"
#include "outputs/osc/udp_receiver.hpp"
#include "runtime_events/runtime_event.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/midi_sender_view.hpp"
#include "support/playback_view.hpp"
#include "support/runtime_records_view.hpp"
#include "variables/actions.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;

// The lengths are given in the order the phases run: pre-wait, running length, post-wait. All
// three have the same integer type, so swapped arguments still compile and only shift the phase
// boundaries a test relies on.
cue::Cue timed(std::string id, CueType type, std::uint64_t pre, std::uint64_t duration, std::uint64_t post) {
    cue::Cue c = make_cue(std::move(id), type);
    c.pre_wait_ms = pre;
    c.duration_ms = duration;
    c.post_wait_ms = post;
    return c;
}

// With the defaults each phase lasts 0 ms, so wait("w") can run its whole course inside one GO.
// Tests that need to look at a running cue give a duration such as 5000, which is not reached
// unless the clock is advanced that far.
cue::Cue wait(std::string id, std::uint64_t pre = 0, std::uint64_t duration = 0, std::uint64_t post = 0) {
    return timed(std::move(id), CueType::wait, pre, duration, post);
}

// Adds nothing to EngineTest and only gives these tests their own suite name. The tests use
// events() as a drain: a call returns what was reported since the one before, so a bare events()
// in a test discards earlier reports ahead of the next check.
class Go : public EngineTest {};

// ---- Timers ---------------------------------------------------------------

TEST_F(Go, NextDeadlineIsTheNearestPhaseEndBetweenOneAndAHundredMs) {
    // No run exists yet, so there is no phase end to be near and the upper bound of 100 ms comes
    // back.
    EXPECT_EQ(testing_view(*engine).next_timer_deadline_ms(), 100u);

    const util::MonoTime start = h.clock->now_mono();
    // A pre-wait of 0 ms is already over when it starts. The remaining time is 0, and the lower
    // bound lifts it to 1.
    testing_view(*engine).playback().timers().start_run(CueId("zero"),
                                                        timer_at(start, CuePhase::pre_waiting, 0, 1000, 0));
    EXPECT_EQ(testing_view(*engine).next_timer_deadline_ms(), 1u);
    // The nearest phase end wins, so the expired run has to go. Left in place, it would hold the
    // result at 1 and hide what the later runs contribute.
    testing_view(*engine).playback().timers().end_all_runs();

    // This run and the two after it must not count towards the deadline: one is paused, one fades
    // without a fade start, one is completed. If the paused run or the unstarted fade counted with
    // its 10 ms, the result would be 10 instead of 100.
    CueTimer paused = timer_at(start, CuePhase::paused, 0, 10, 0);
    paused.previous_phase = CuePhase::running;
    paused.paused_at = start;
    testing_view(*engine).playback().timers().start_run(CueId("paused"), paused);
    testing_view(*engine).playback().timers().start_run(CueId("fade-without-start"),
                                                        timer_at(start, CuePhase::fading_out, 0, 10, 0));
    testing_view(*engine).playback().timers().start_run(CueId("done"), timer_at(start, CuePhase::completed, 0, 0, 0));
    EXPECT_EQ(testing_view(*engine).next_timer_deadline_ms(), 100u);

    // At 30 ms into a 70 ms run, 40 ms are left. That is under the 100 ms bound, so it is returned
    // as it is.
    testing_view(*engine).playback().timers().start_run(CueId("run"), timer_at(start, CuePhase::running, 0, 70, 0));
    advance(30);
    EXPECT_EQ(testing_view(*engine).next_timer_deadline_ms(), 40u);
    // A fade is timed by fade_started_at and fade_ms, not by the cue's duration, which is 0 here.
    // It is dated back to start, so 30 of its 45 ms are gone and the 15 left beat the 40 of the
    // other run.
    CueTimer fading = timer_at(start, CuePhase::fading_out, 0, 0, 0);
    fading.fade_started_at = start;
    fading.fade_ms = 45;
    testing_view(*engine).playback().timers().start_run(CueId("fade"), fading);
    EXPECT_EQ(testing_view(*engine).next_timer_deadline_ms(), 15u);
    // The clock now stands 130 ms after start, past both the 70 ms run and the 45 ms fade. No
    // timer pass has removed them, so the deadline has to cope with phases that are overdue.
    advance(100);
    EXPECT_EQ(testing_view(*engine).next_timer_deadline_ms(), 1u);  // expired: never 0
}

TEST_F(Go, ElapsedTimeLeavesPausesOut) {
    const util::MonoTime start = h.clock->now_mono();
    CueTimer t = timer_at(start, CuePhase::running, 0, 10000, 0);
    advance(1500);
    // The pause is written by hand as three fields: the phase, the phase to return to, and the
    // moment it began. While paused_at is set, time is measured up to that moment, so the 4000 ms
    // that follow add nothing to the 1500.
    t.phase = CuePhase::paused;
    t.previous_phase = CuePhase::running;
    t.paused_at = h.clock->now_mono();
    advance(4000);
    EXPECT_EQ(timer_elapsed_ms(t, h.clock->now_mono()), 1500u);  // frozen at the pause
    // Resuming moves the length of the pause into total_paused and clears paused_at; both steps
    // belong together. The clock is then 5750 ms past the start, and 5750 - 4000 gives the
    // expected 1750.
    t.total_paused += std::chrono::milliseconds(4000);
    t.paused_at.reset();
    t.phase = CuePhase::running;
    advance(250);
    EXPECT_EQ(timer_elapsed_ms(t, h.clock->now_mono()), 1750u);
}

TEST_F(Go, ACueWalksThroughItsPhasesAsTheClockRuns) {
    // The cue lasts 500 + 1000 + 200 ms, and the clock is moved exactly onto each boundary. The
    // second cue gives the arming somewhere to go and keeps the show from ending when the first
    // one completes.
    load({wait("w", 500, 1000, 200), wait("next", 0, 5000, 0)});
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(phase("w"), CuePhase::pre_waiting);
    // 500 ms of pre-wait are left, but the result is capped at 100.
    EXPECT_EQ(testing_view(*engine).next_timer_deadline_ms(), 100u);
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("next"));  // the start consumed the armed place
    events();

    // One millisecond short of the boundary, a pass must change nothing. The next advance reaches
    // exactly 500, which already counts as the end of the pre-wait.
    advance(499);
    testing_view(*engine).process_timers_light();
    EXPECT_EQ(phase("w"), CuePhase::pre_waiting);
    EXPECT_EQ(testing_view(*engine).next_timer_deadline_ms(), 1u);
    advance(1);
    testing_view(*engine).process_timers_light();
    EXPECT_EQ(phase("w"), CuePhase::running);
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_started w", "rt:cue_started cue w"}));

    // The running length ends here, but the cue is not complete: only the start of the post-wait
    // is reported. Completion follows after the post-wait's 200 ms, together with the removal of
    // the timer.
    advance(1000);
    testing_view(*engine).process_timers_light();
    EXPECT_EQ(phase("w"), CuePhase::post_waiting);
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_post_wait_started w"}));

    advance(200);
    testing_view(*engine).process_timers_light();
    EXPECT_FALSE(has_timer("w"));
    EXPECT_EQ(testing_view(*engine).playback().last_completed_cue_id(), CueId("w"));
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_completed w", "rt:cue_completed cue w"}));
}

TEST_F(Go, IsCueActiveCoversTimersWaitsAndTheQueue) {
    // Each id below is made busy in one way only: a paused timer, a queued GO, an open memo
    // acknowledgement, a condition wait, or a waiting Call. If one source were dropped from the
    // check, exactly one id in the loop would fail.
    const util::MonoTime start = h.clock->now_mono();
    CueTimer paused = timer_at(start, CuePhase::paused, 0, 10, 0);
    paused.previous_phase = CuePhase::running;
    testing_view(*engine).playback().timers().start_run(CueId("paused"), paused);
    testing_view(*engine).playback().timers().start_run(CueId("done"), timer_at(start, CuePhase::completed, 0, 0, 0));
    testing_view(*engine).playback().queue_go(CueId("queued"), 0);
    testing_view(*engine).playback().await_acknowledgement(CueId("memo"), start);
    testing_view(*engine).playback().wait_on_condition(CueId("held"), ConditionWaitKind::start);
    testing_view(*engine).playback().wait_for_call(CueId("call"),
                                                   WaitingCall{CueId("x"), start, cue::CallMode::wait_for_completion});

    for (const char* busy : {"paused", "queued", "memo", "held", "call"})
        EXPECT_TRUE(testing_view(*engine).is_cue_active(CueId(busy)));
    // This cue does have an entry among the timers, but in the completed phase. Having a timer is
    // therefore not enough to be active; its phase matters too.
    EXPECT_FALSE(testing_view(*engine).is_cue_active(CueId("done")));
    EXPECT_FALSE(testing_view(*engine).is_cue_active(CueId("other")));
}

// ---- GO -------------------------------------------------------------------

TEST_F(Go, AZeroLengthWaitRunsItsWholeCourseInsideOneGo) {
    // Nothing is armed by the test. The GO arms the top of the list itself, which is why
    // "cue_armed w" comes first in the expected events.
    load({wait("w")});
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "cue_armed w",
                            "rt:show_started operator",
                            "cue_pre_wait_started w",
                            "cue_started w",
                            "rt:cue_started cue w",
                            "cue_completed w",
                            "rt:cue_completed cue w",
                            "rt:show_completed engine",
                        }));
    // The events alone do not show what stays behind. After the single GO the timer must be gone,
    // nothing may be armed, and the end of the show must be marked as reported, since the next GO
    // depends on that state.
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
    EXPECT_EQ(testing_view(*engine).playback().last_completed_cue_id(), CueId("w"));
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    EXPECT_TRUE(testing_view(*engine).playback().show_completed_reported());
    EXPECT_EQ(engine->published_state().last_completed_cue_id, CueId("w"));

    // The show ran out: GO only arms the top again.
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_armed w"}));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("w"));
    EXPECT_FALSE(testing_view(*engine).playback().show_completed_reported());

    // The next GO starts it, and the show starts and ends once more.
    ASSERT_TRUE(engine->go());
    // Only the first event and two counts are checked here, because the full order was compared
    // above. A count of 1 catches both a missing report and a repeated one.
    const auto again = events();
    EXPECT_EQ(again.front(), "rt:show_started operator");
    EXPECT_EQ(count(again, "cue_started w"), 1u);
    EXPECT_EQ(count(again, "rt:show_completed engine"), 1u);

    // Passes of a finished show report nothing more.
    testing_view(*engine).process_timers_light();
    EXPECT_TRUE(events().empty());
}

TEST_F(Go, RefusalsAndTheirStateAfterwards) {
    // This has to come before load(): an empty list is refused for its own reason.
    EXPECT_EQ(engine->go(), fail("No cues in show"));

    load({wait("w", 0, 1000)});
    // The armed cue and the list are in order at this point, so the latch alone causes the
    // refusal. It is released afterwards, or the lookups below would be refused for the panic
    // instead.
    testing_view(*engine).playback().latch_panic("PANIC");
    EXPECT_EQ(engine->go(), fail("Cannot GO while PANIC is active"));
    EXPECT_TRUE(events().empty());
    testing_view(*engine).playback().release_panic();

    // The armed cue is gone from the list: the error, with the queue behind
    // it kept and the chain depth back at its resting value.
    testing_view(*engine).playback().arm(CueId("ghost"));
    // The next three lines set marks that a GO which got going would disturb: a resting continue
    // depth of 3, a jump depth of 2, and the show already reported as completed. All three must
    // read the same after the refusal.
    testing_view(*engine).playback().continue_at_depth(3);
    PlaybackTestView::set_jump_chain_depth(testing_view(*engine).playback(), 2);
    testing_view(*engine).playback().report_show_completed();
    EXPECT_EQ(engine->go(), fail("Armed cue not found in cue list"));
    EXPECT_EQ(testing_view(*engine).playback().continue_chain_depth(), 3u);
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
    // Refused before anything moved: no show start reported, nothing reset.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(testing_view(*engine).playback().jump_chain_depth(), 2u);
    EXPECT_TRUE(testing_view(*engine).playback().show_completed_reported());
    // Takes the jump depth and the completed mark back, so that the queue part below starts
    // without them. The continue depth stays at 3, because it is checked again.
    PlaybackTestView::set_jump_chain_depth(testing_view(*engine).playback(), 0);
    testing_view(*engine).playback().rearm_show_completed();

    testing_view(*engine).playback().clear_go_queue();
    // The missing cue is queued ahead of a good one, both at depth 9. The GO takes the missing one
    // off and stops at the error, leaving "w" in the queue. The continue depth must return to 3
    // and not stay at 9.
    testing_view(*engine).playback().queue_go(CueId("ghost"), 9);
    testing_view(*engine).playback().queue_go(CueId("w"), 9);
    EXPECT_EQ(engine->go(), fail("Armed cue not found in cue list"));
    EXPECT_EQ(testing_view(*engine).playback().continue_chain_depth(), 3u);
    ASSERT_EQ(testing_view(*engine).playback().go_queue().size(), 1u);
    EXPECT_EQ(testing_view(*engine).playback().go_queue().front().cue_id, CueId("w"));

    // The next GO works off what stayed queued, without a show start.
    events();
    // "ghost" was the last cue armed by the test, yet this GO succeeds and starts "w". A filled
    // queue is worked off before the armed place is looked at.
    ASSERT_TRUE(engine->go());
    EXPECT_TRUE(has_timer("w"));
    EXPECT_EQ(count(events(), "rt:show_started operator"), 0u);
}

TEST_F(Go, AnArmedCueThatAlreadyRunsIsNotStartedTwice) {
    load({wait("w", 0, 5000), wait("x", 0, 5000)});
    ASSERT_TRUE(engine->go());
    // The instance id tells one run of a cue from another. Comparing it before and after the
    // second GO shows that the run was kept, which the presence of a timer alone would not prove.
    const std::string instance = testing_view(*engine).cue_timer(CueId("w"))->instance_id;
    // The first GO moved the arming on to "x", so "w" has to be armed again by hand to aim a
    // second GO at the running cue.
    testing_view(*engine).playback().arm(CueId("w"));
    events();
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(testing_view(*engine).cue_timer(CueId("w"))->instance_id, instance);
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_started w"), 0u);
    EXPECT_EQ(count(seen, "cue_pre_wait_started w"), 0u);
}

TEST_F(Go, AFailingRuntimeActionCommitsNothingAndTheCueDoesNotStart) {
    variables::RuntimeVariable level;
    level.id = "level";
    level.name = "Level";
    level.type = variables::RuntimeVariableType::number();
    // Default and current value both start at 1, so the later check for 1 can only hold if the 5
    // of the first action was not kept.
    level.default_value = level.runtime_value = variables::RuntimeVariableValue::number(1);
    testing_view(*engine).runtime().put_variable(level);

    // The first action is valid and would set the level to 5; the second asks for a toggle on a
    // Number and fails. With the bad action last, the test shows that the actions are taken as a
    // whole: the valid one must not take effect either.
    cue::Cue c = wait("w", 0, 1000);
    c.runtime_actions = {variables::RuntimeAction{variables::RuntimeAction::NumberSet{"level", 5}},
                         variables::RuntimeAction{variables::RuntimeAction::BooleanToggle{"level"}}};
    load({c});
    ASSERT_TRUE(engine->go());

    const std::string text = "Action Toggle requires a Boolean variable, but 'Level' is Number";
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_playback_error w " + text), 1u);
    EXPECT_EQ(count(seen, "rt:error engine w | " + text), 1u);
    EXPECT_EQ(count(seen, "cue_started w"), 0u);
    EXPECT_FALSE(has_timer("w"));
    EXPECT_EQ(testing_view(*engine).runtime().variables().at("level").runtime_value,
              variables::RuntimeVariableValue::number(1));
    EXPECT_TRUE(testing_view(*engine).runtime().runtime_actions().empty());
    EXPECT_EQ(testing_view(*engine).playback().last_error_cue_id(), CueId("w"));
    EXPECT_EQ(testing_view(*engine).playback().last_error_message(), text);
    // The failure must also stand in the raised runtime events, as the latest entry and with the
    // result "failed", besides the error text that playback keeps.
    const auto& raised = RuntimeRecordsTestView::events(testing_view(*engine).runtime());
    EXPECT_EQ(raised.back()->result, runtime_events::RuntimeEventResult::failed);
}

TEST_F(Go, GoCueIdKeepsTheOperatorsPlaceExceptForGroups) {
    // The list holds two plain waits, a sequential group with one child, and a memo. The waits
    // last 5000 ms, so "b" is still running when it is asked for a second time.
    load({wait("a", 0, 5000), wait("b", 0, 5000), group("g", cue::GroupMode::sequential),
          child_of(wait("g1"), "g"), make_cue("memo", CueType::memo)});
    testing_view(*engine).playback().arm(CueId("a"));

    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("b")));
    EXPECT_TRUE(has_timer("b"));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("a"));

    // Running, waiting Calls and unacknowledged memos are left alone.
    events();
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("b")));
    // The open acknowledgement is put in place directly, without starting the memo. The events
    // must then stay empty after both calls: one for the running "b", one for this memo.
    testing_view(*engine).playback().await_acknowledgement(CueId("memo"), h.clock->now_mono());
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("memo")));
    EXPECT_TRUE(events().empty());

    // Starting a sequential group means arming its first child, so here the operator's place does
    // move, from "a" to "g1".
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("g")));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("g1"));
}

// ---- Starts by type ---------------------------------------------------------

// Every type of the list reaches its own start: each, GOed as it is made
// (control cues refused before anything is sent, a memo that asks for an
// acknowledgement), ends as only its own start leaves it.
TEST_F(Go, EveryCueTypeReachesItsOwnStart) {
    // The expected ending for each type. The texts are chosen so that an ending points at the
    // start that produced it: a MIDI cue handled by the OSC start, for example, would show a
    // different error.
    const std::map<CueType, std::string> expected{
        {CueType::group, "completed after pre-wait"},  // no children: runs as a wait of its own length
        {CueType::audio, "completed after pre-wait"},  // no file: nothing to play
        {CueType::memo, "awaiting acknowledgement"},
        {CueType::wait, "completed after pre-wait"},
        {CueType::stop, "completed"},
        {CueType::osc, "error: OSC host cannot be empty"},
        {CueType::midi, "error: No MIDI output device selected"},
        {CueType::http, "error: refused here"},
        {CueType::image, "error: No image file selected"},
        {CueType::video, "error: No video file selected"},
        {CueType::call, "error: Call Cue has no target"},
        {CueType::timer, "running"},
    };
    // Ties the table to the enumeration: a newly added cue type fails here until it gets an entry,
    // instead of failing at expected.at() below.
    ASSERT_EQ(expected.size(), json::variant_count<CueType>());
    // Makes the validation of HTTP cues fail with this text, so the type's own start is reached
    // without a request going out.
    h.validation->http_error = "refused here";
    for (std::size_t i = 0; i < json::variant_count<CueType>(); ++i) {
        const auto type = static_cast<CueType>(i);
        const std::string id(json::spelling(type));
        cue::Cue c = make_cue(id, type);
        c.osc_host.clear();
        c.memo_requires_ack = true;
        // All types run through the same engine, so the traces of the previous one are cleared
        // first: its timer, its open memo, the arming and the last error. Without
        // clear_outcomes(), the error of one type would be read below as the outcome of the next.
        testing_view(*engine).playback().timers().end_all_runs();
        testing_view(*engine).playback().clear_memo_acknowledgements();
        testing_view(*engine).playback().disarm();
        testing_view(*engine).playback().clear_outcomes();
        load({c});
        ASSERT_TRUE(engine->go()) << id;
        const auto seen = events();
        std::string outcome;
        // The order of these checks matters. An error decides first, then a timer still in place,
        // then an open memo, and a completed cue comes last. If none applies, the outcome stays
        // empty and matches no entry.
        if (const auto& error = testing_view(*engine).playback().last_error_message()) {
            outcome = "error: " + *error;
        } else if (const auto p = phase(id)) {
            outcome = std::string(json::spelling(*p));
        } else if (testing_view(*engine).playback().memo_acknowledgements().contains(c.id)) {
            outcome = "awaiting acknowledgement";
        } else if (count(seen, "cue_completed " + id) == 1) {
            // A pre-wait event shows that the cue went through the timer phases, if only for 0 ms.
            // A stop cue completes without one, and that tells the two kinds of completion apart.
            outcome = count(seen, "cue_pre_wait_started " + id) == 1 ? "completed after pre-wait" : "completed";
        }
        EXPECT_EQ(outcome, expected.at(type)) << id;
    }
}

TEST_F(Go, VisualCuesAreCheckedBeforeTheyGoOnTheirOutput) {
    struct Case {
        std::string file;  // created when not empty
        std::string path;  // used as the cue's path when set, else the file
        // Empty when the cue is expected to run.
        std::string error;
    };
    // The first two cases use files that exist, so they fail on the extension alone, wrong or
    // missing. The third has a good extension but no file behind it. The last shows that
    // upper-case extensions are accepted.
    const std::vector<Case> cases{
        {"clip.avi", "", "Unsupported video format. Use MP4, MOV, WebM, or M4V."},
        {"clip", "", "Unsupported video format. Use MP4, MOV, WebM, or M4V."},
        {"", "/x.mp4", "Video file not found: /x.mp4"},
        {"", "", "No video file selected"},
        {"clip.MOV", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + c.path);
        cue::Cue v = timed("v", CueType::video, 0, 0, 0);
        // The cue needs sound for the last check of the good case, where its audio is held back
        // until the picture has loaded.
        v.video_muted = false;
        if (!c.file.empty()) v.video_path = file(c.file);
        if (!c.path.empty()) v.video_path = c.path;
        // The id "v" is used again in each case. A run left over from the case before would make
        // the GO leave the cue alone, and an old error could pass for a new one.
        testing_view(*engine).playback().timers().end_all_runs();
        testing_view(*engine).playback().disarm();
        testing_view(*engine).playback().clear_outcomes();
        load({v});
        ASSERT_TRUE(engine->go());
        const auto seen = events();
        if (c.error.empty()) {
            EXPECT_EQ(phase("v"), CuePhase::running);  // no duration: holds until stopped
            EXPECT_TRUE(testing_view(*engine).cue_timer(CueId("v"))->holds_until_stopped);
            EXPECT_EQ(main_output().source_cue_id, CueId("v"));
            EXPECT_TRUE(
                testing_view(*engine).media().visual_loads().awaiting(CueId("v")));  // sound waits for the picture
        } else {
            // The check belongs to the start itself, so the cue is first reported as started and
            // then as failed. Searching for the error from the found position onwards proves that
            // order, which two counts would not.
            const auto started = std::find(seen.begin(), seen.end(), "cue_started v");
            ASSERT_NE(started, seen.end());
            EXPECT_NE(std::find(started, seen.end(), "cue_playback_error v " + c.error), seen.end());
            EXPECT_FALSE(has_timer("v"));
            EXPECT_EQ(testing_view(*engine).playback().last_error_message(), c.error);
        }
    }
}

TEST_F(Go, AVisualCueForNoOutputRunsAsATimedCue) {
    cue::Cue v = timed("v", CueType::video, 0, 1000, 0);
    v.video_path = file("clip.mp4");
    // Without an output, the video lasts by its own duration of 1000 ms and does not hold until
    // stopped. The main output must stay untouched, although the file itself is valid.
    v.visual_output_target = cue::VisualOutputTarget::none();
    cue::Cue i = timed("i", CueType::image, 0, 0, 0);
    load({v, i});
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(phase("v"), CuePhase::running);
    EXPECT_FALSE(testing_view(*engine).cue_timer(CueId("v"))->holds_until_stopped);
    EXPECT_FALSE(main_output().source_cue_id);

    // The first start moved the arming on to "i", so this GO takes the image. Its missing file is
    // reported as an error.
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(testing_view(*engine).playback().last_error_message(), "No image file selected");
}

TEST_F(Go, AVisualExitEndingAfterTheCueCompletedLeavesOnlyTheRemoval) {
    cue::Cue v = timed("v", CueType::video, 0, 1000, 0);
    v.video_path = file("clip.mp4");
    v.video_muted = true;
    v.continue_mode = cue::ContinueMode::auto_continue;
    // The exit fade takes 500 ms, but the cue completes at 1000 ms without waiting for it. For
    // that time the picture is still on the output while the cue has no timer any more.
    cue::VisualTransitionConfig fade;
    fade.transition_type = cue::VisualTransitionType::fade;
    fade.duration_ms = 500;
    v.visual_exit_transition = fade;
    load({v, wait("after", 0, 5000)});
    ASSERT_TRUE(engine->go());
    events();

    advance(1000);
    testing_view(*engine).process_timers_light();
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_completed v"), 1u);
    EXPECT_EQ(count(seen, "cue_auto_continued after v"), 1u);
    EXPECT_FALSE(has_timer("v"));
    // The visual is still listed, now with an exit transition running. This is the state in which
    // the end of the exit arrives in the next step.
    const auto& visuals = main_output().visuals;
    ASSERT_EQ(visuals.size(), 1u);
    ASSERT_TRUE(visuals[0].transition);
    EXPECT_EQ(visuals[0].transition->kind, cue::VisualTransitionKind::exit);

    // The exit ends later: the cue does not complete a second time.
    testing_view(*engine).complete_cue_after_visual_exit(CueId("v"));
    EXPECT_TRUE(events().empty());
    // One queued GO is the one from the completion above. A second entry would mean the
    // auto-continue had been handed over twice.
    EXPECT_EQ(testing_view(*engine).playback().go_queue().size(), 1u);
}

TEST_F(Go, AVisualExitEndingWhileTheCueStillHasATimerCompletesIt) {
    // Unlike the case before, a post-wait of 300 ms keeps the timer alive after the running
    // length. The end of the exit therefore meets a cue that has not completed yet.
    cue::Cue v = timed("v", CueType::video, 0, 1000, 300);
    v.video_path = file("clip.mp4");
    v.video_muted = true;
    v.continue_mode = cue::ContinueMode::auto_continue;
    load({v, wait("after", 0, 5000)});
    ASSERT_TRUE(engine->go());
    advance(1000);
    testing_view(*engine).process_timers_light();
    ASSERT_EQ(phase("v"), CuePhase::post_waiting);
    events();

    // The clock is not moved on, so the post-wait has not elapsed. The call itself completes the
    // cue, removes its timer and hands over to the next cue.
    testing_view(*engine).complete_cue_after_visual_exit(CueId("v"));
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_completed v"), 1u);
    EXPECT_EQ(count(seen, "cue_auto_continued after v"), 1u);
    EXPECT_EQ(testing_view(*engine).playback().last_completed_cue_id(), CueId("v"));
    EXPECT_FALSE(has_timer("v"));
}

TEST_F(Go, ASceneGroupQueuesItsChildrenAheadAtItsOwnDepth) {
    // A timer cue with a manual start is left out when its scene starts, while the timer "t" next
    // to it is started.
    cue::Cue manual_timer = child_of(timed("t-manual", CueType::timer, 0, 0, 0), "scene");
    manual_timer.timer_start_mode = cue::TimerStartMode::manual;
    cue::Cue last = child_of(wait("w"), "scene");
    last.continue_mode = cue::ContinueMode::auto_continue;  // shows the depth it ran at
    // The scene has direct children of several kinds. "inner" and its child are there to be passed
    // over: a scene starts neither a nested group nor what lies in it. The two cues after it serve
    // to check the arming and the queue order.
    load({
        group("scene", cue::GroupMode::scene),
        child_of(timed("a", CueType::audio, 0, 0, 0), "scene"),
        child_of(group("inner", cue::GroupMode::sequential), "scene"),
        child_of(wait("grandchild", 0, 5000), "inner"),
        child_of(timed("t", CueType::timer, 0, 0, 0), "scene"),
        manual_timer,
        last,
        wait("after", 0, 5000),
        wait("queued-before", 0, 5000),
    });
    testing_view(*engine).playback().clear_go_queue();
    // Depth 64 is one at which a further auto-continue is refused. If the children were queued at
    // 0 instead of at the depth of their group, "w" would continue normally and the blocked event
    // below would be missing.
    testing_view(*engine).playback().queue_go(CueId("scene"), 64);
    // This entry already waits behind the scene. The children have to be put in front of it, not
    // at the end of the queue.
    testing_view(*engine).playback().queue_go(CueId("queued-before"), 0);
    ASSERT_TRUE(engine->go());

    std::vector<std::string> pre_waits;
    const auto seen = events();
    for (const auto& e : seen) {
        // 21 is the length of "cue_pre_wait_started " with its trailing space, so what is kept is
        // the bare cue id.
        if (e.starts_with("cue_pre_wait_started ")) pre_waits.push_back(e.substr(21));
    }
    EXPECT_EQ(pre_waits, (std::vector<std::string>{"a", "t", "w", "queued-before"}));
    EXPECT_EQ(count(seen, "cue_started scene"), 1u);
    EXPECT_EQ(count(seen, "cue_started inner"), 0u);
    EXPECT_EQ(count(seen, "cue_started grandchild"), 0u);
    EXPECT_EQ(count(seen, "cue_started t-manual"), 0u);
    // The children ran at the group's depth, so the last one's continue is refused there.
    EXPECT_EQ(count(seen, "cue_auto_flow_blocked Chain depth limit exceeded w"), 1u);
    // The cue after the group is armed.
    EXPECT_EQ(count(seen, "cue_armed after"), 1u);
}

TEST_F(Go, ASequentialGroupOnlyArmsItsFirstChild) {
    load({group("seq", cue::GroupMode::sequential), child_of(wait("s1", 0, 5000), "seq"),
          child_of(wait("s2", 0, 5000), "seq"), wait("after", 0, 5000)});
    // Arming the group again must give the same result. The group keeps no memory of how far it
    // was stepped through, and a GO on it arms "s1" without starting a timer.
    for (int round = 0; round < 2; ++round) {
        testing_view(*engine).playback().arm(CueId("seq"));
        ASSERT_TRUE(engine->go());
        EXPECT_EQ(events(), (std::vector<std::string>{"rt:show_started operator", "cue_armed s1"}));
        EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
        EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("s1"));
    }
    // Stepping through: each child moves the arming to the next one, the
    // last past the group.
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("s2"));
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("after"));
}

TEST_F(Go, ControlCuesSendDuringGo) {
    // A real UDP socket whose port the cue is given below, so the OSC message actually travels
    // over loopback and can be read back.
    outputs::osc::test::UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    cue::Cue o = make_cue("osc", CueType::osc);
    o.osc_host = "127.0.0.1";
    o.osc_port = receiver.port();
    o.osc_address = "/cue/fire";
    // The three MIDI cues fail for different reasons: no device chosen, a device id that is not
    // there, and an unknown output profile.
    cue::Cue no_port = make_cue("midi", CueType::midi);
    cue::Cue no_port_of_that_name = make_cue("midi2", CueType::midi);
    no_port_of_that_name.midi_output_id = "port-1";
    cue::Cue unknown_profile = make_cue("midi3", CueType::midi);
    unknown_profile.midi_output_profile_id = "nope";
    load({o, no_port, no_port_of_that_name, unknown_profile, wait("end", 0, 5000)});

    ASSERT_TRUE(engine->go());
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram);
    // An OSC message begins with its address, so comparing the start of the datagram is enough.
    // Padding and type tags follow it.
    const std::string bytes(datagram->bytes.begin(), datagram->bytes.end());
    EXPECT_TRUE(bytes.starts_with("/cue/fire"));
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_armed osc", "rt:show_started operator", "cue_started osc",
                                                  "rt:cue_started cue osc", "cue_completed osc",
                                                  "rt:cue_completed cue osc", "cue_armed midi"}));

    const std::vector<std::pair<std::string, std::string>> failures{
        {"midi", "No MIDI output device selected"},
        {"midi2", "MIDI output device 'port-1' not found"},
        {"midi3", "Selected MIDI output profile not found"},
    };
    // The show's ports are opened ahead on the sender's own thread: until it
    // has tried 'port-1', a GO reports "not open yet" rather than the miss.
    if (const auto& sender = engine->outputs().control().midi()) outputs::midi::MidiSenderTestView::wait_idle(*sender);
    for (const auto& [id, text] : failures) {
        SCOPED_TRACE(id);
        // A failed send leaves the arming where it was, so the next cue of the table would not
        // come up by itself. Without this line, each round would repeat the first failure.
        testing_view(*engine).playback().arm(CueId(id));
        ASSERT_TRUE(engine->go());
        EXPECT_EQ(events(), (std::vector<std::string>{"rt:show_started operator", "cue_started " + id,
                                                      "rt:cue_started cue " + id, "cue_playback_error " + id + " " + text}));
        // A failed send keeps the arming and does not continue the show.
        EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId(id));
        const ExternalSendResult& result = *testing_view(*engine).playback().send_result(CueId(id));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, text);
    }
}

TEST_F(Go, AnHttpCueCompletesInALaterTickWhateverTheStatus) {
    // The server answers with status 500 on purpose, to show that an error status is still an
    // answer and lets the cue complete.
    outputs::http::test::LoopbackHttpServer server(
        [](const outputs::http::test::ReceivedRequest&) { return outputs::http::test::Reply{outputs::http::test::response(500)}; });
    cue::Cue c = make_cue("http", CueType::http);
    c.http_url = server.url("/hook");
    c.continue_mode = cue::ContinueMode::auto_continue;
    load({c, wait("next", 0, 5000)});

    ASSERT_TRUE(engine->go());
    auto seen = events();
    EXPECT_EQ(count(seen, "cue_started http"), 1u);
    EXPECT_EQ(count(seen, "cue_completed http"), 0u);
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("http"));  // not moved before the answer

    // The answer arrives through the request thread's channel.
    for (int i = 0; i < 500 && !testing_view(*engine).playback().http_requests().empty(); ++i) {
        testing_view(*engine).collect_http_results();
        if (!testing_view(*engine).playback().http_requests().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends the test here if the answer did not arrive in time, so that a timeout is not mistaken
    // for a wrong completion in the checks below.
    ASSERT_TRUE(testing_view(*engine).playback().http_requests().empty());
    seen = events();
    EXPECT_EQ(count(seen, "cue_completed http"), 1u);
    EXPECT_EQ(count(seen, "cue_auto_continued next http"), 1u);
    EXPECT_EQ(testing_view(*engine).playback().last_completed_cue_id(), CueId("http"));
    // Sending and showing are kept apart: status 500 is recorded as an unsuccessful send, while
    // the cue still completes and continues to "next".
    EXPECT_FALSE(testing_view(*engine).playback().send_result(CueId("http"))->success);
    EXPECT_EQ(testing_view(*engine).playback().go_queue().size(), 1u);  // the tick's GO starts it
}

TEST_F(Go, MemoAndStopCuesCompleteAtOnce) {
    cue::Cue memo = make_cue("memo", CueType::memo);
    memo.memo_requires_ack = true;
    // A stop cue aimed at itself is the edge case here. It must complete like other stop cues and
    // not be reported as stopped.
    cue::Cue self_stop = make_cue("stop", CueType::stop);
    self_stop.target_cue_id = CueId("stop");
    load({memo, self_stop, wait("end", 0, 5000)});

    ASSERT_TRUE(engine->go());
    EXPECT_TRUE(testing_view(*engine).playback().memo_acknowledgements().contains(CueId("memo")));
    EXPECT_TRUE(testing_view(*engine).is_cue_active(CueId("memo")));
    EXPECT_EQ(count(events(), "cue_completed memo"), 0u);

    // The memo is still unacknowledged, yet its start has already moved the arming on to the stop
    // cue, so a plain GO reaches it.
    ASSERT_TRUE(engine->go());
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_started stop"), 1u);
    EXPECT_EQ(count(seen, "cue_completed stop"), 1u);
    EXPECT_EQ(count(seen, "cue_stopped stop"), 0u);
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("end"));
}

TEST_F(Go, AudioCuesEndWhenTheirVoiceStopsOrByLengthWithoutRoute) {
    auto backend = std::make_unique<TestBackend>();
    // Ownership passes to the audio outputs in the next line. The reference is taken before that,
    // so the test can end voices by hand later on.
    TestBackend& playing = *backend;
    AudioOutputsTestView::install_backend(engine->outputs().audio(), std::move(backend));

    // The four cues differ in what ends them: the voice, the length without a route, nothing at
    // all, and a loop whose start offset lies past its length.
    cue::Cue voiced = timed("voiced", CueType::audio, 0, 10000, 0);
    voiced.file_path = file("a.wav");
    cue::Cue silent = timed("silent", CueType::audio, 0, 1000, 0);
    silent.file_path = file("b.wav");
    silent.audio_output_route = cue::AudioOutputRoute::none;
    cue::Cue endless = timed("endless", CueType::audio, 0, 0, 0);
    endless.file_path = file("c.wav");
    endless.audio_output_route = cue::AudioOutputRoute::none;
    cue::Cue offset = timed("offset", CueType::audio, 0, 5000, 0);
    // The offset of 7000 lies beyond the length of 5000. The remaining length must stop at 0; a
    // plain unsigned subtraction would wrap round to a huge number instead.
    offset.start_offset_ms = 7000;
    offset.audio_loop = true;  // holds, so its running length stays visible
    load({voiced, silent, endless, offset});
    // Each start arms the next cue, so four GOs start the whole list in order.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(engine->go());

    EXPECT_TRUE(playing.is_playing("voiced"));
    EXPECT_EQ(playing.volumes.at("voiced"), 1.0f);
    EXPECT_EQ(testing_view(*engine).cue_timer(CueId("offset"))->duration_ms, 0u);

    advance(500);
    // After 500 of 10000 ms the voice is gone, and the cue ends with it, long before its length.
    // The unrouted cue has 500 of its 1000 ms left and must not be affected.
    playing.playing.erase("voiced");  // the voice ran out before its length
    testing_view(*engine).process_timers_light();
    EXPECT_FALSE(has_timer("voiced"));
    EXPECT_EQ(phase("silent"), CuePhase::running);

    advance(10000);
    testing_view(*engine).process_timers_light();
    EXPECT_FALSE(has_timer("silent"));
    EXPECT_EQ(phase("endless"), CuePhase::running);  // no length, no voice: it holds
}

// A start that fails stops the cue with the reason: without a backend, the
// reason the backend could not be made; otherwise the backend's refusal.
TEST_F(Go, AnAudioCueThatCannotStartStopsWithTheReasonAndLeavesNoVoice) {
    struct Case {
        const char* name;
        // An empty optional means that no backend is installed at all, which differs from a
        // backend that refuses to play.
        std::optional<std::string> refusal;  // none: no backend
        std::string error;
    };
    // The case without a backend has to come first. The loop does not remove an installed backend,
    // so after the second case the engine would still have one.
    const std::vector<Case> cases{
        {"no backend", std::nullopt, "Audio player not initialized: no sound card"},
        {"refused", "Output device is gone", "Output device is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestBackend* backend = nullptr;
        if (c.refusal) {
            auto b = std::make_unique<TestBackend>();
            b->play_error = c.refusal;
            // The raw pointer is kept because the unique_ptr is moved away in the next line. It
            // stays null in the case without a backend, and the last checks are skipped then.
            backend = b.get();
            AudioOutputsTestView::install_backend(engine->outputs().audio(), std::move(b));
        }
        cue::Cue a = timed("a", CueType::audio, 0, 10000, 0);
        a.file_path = file("a.wav");
        load({a});
        testing_view(*engine).playback().arm(CueId("a"));
        ASSERT_TRUE(engine->go());

        const auto seen = events();
        EXPECT_EQ(count(seen, "cue_playback_error a " + c.error), 1u);
        EXPECT_EQ(count(seen, "cue_stopped a"), 1u);
        EXPECT_FALSE(has_timer("a"));
        EXPECT_EQ(testing_view(*engine).playback().last_error_message(), c.error);
        if (backend) {
            EXPECT_TRUE(backend->playing.empty());
            // The backend is told to stop the voice even though it refused to play it, so that
            // nothing of a half-made start can remain.
            EXPECT_EQ(backend->stopped, std::vector<std::string>{"a"});
        }
    }
}

TEST_F(Go, AFadeStopEndsAsAStopAndAnAutoContinueHandsOverOnce) {
    // The auto-continue is set so that the test can show it being ignored: a cue that is stopped,
    // even by a fade, must not hand over to the next one.
    cue::Cue faded = wait("faded", 0, 60000);
    faded.continue_mode = cue::ContinueMode::auto_continue;
    cue::Cue a = wait("a", 0, 1000);
    a.continue_mode = cue::ContinueMode::auto_continue;
    load({faded, a, wait("b", 0, 5000)});

    const util::MonoTime now = h.clock->now_mono();
    // The fading run is placed directly among the timers, with stop_after_fade set. The fade ends
    // after 500 ms although the cue itself would last 60000, and the flag turns that end into a
    // stop and not a completion.
    CueTimer fading = timer_at(now, CuePhase::fading_out, 0, 60000, 0);
    fading.fade_started_at = now;
    fading.fade_ms = 500;
    fading.stop_after_fade = true;
    testing_view(*engine).playback().timers().start_run(CueId("faded"), fading);
    advance(500);
    testing_view(*engine).process_timers_light();
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_stopped faded"}));
    EXPECT_EQ(testing_view(*engine).playback().last_stopped_cue_id(), CueId("faded"));
    EXPECT_FALSE(testing_view(*engine).playback().last_completed_cue_id());
    EXPECT_FALSE(has_timer("faded"));
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());

    testing_view(*engine).playback().arm(CueId("a"));
    ASSERT_TRUE(engine->go());
    advance(1000);
    // The first pass completes "a" and queues "b". The second pass finds the same queue still
    // waiting and must not add another entry.
    testing_view(*engine).process_timers_light();
    testing_view(*engine).process_timers_light();
    ASSERT_TRUE(engine->go());  // what the tick does with a queue
    testing_view(*engine).process_timers_light();
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_auto_continued b a"), 1u);
    EXPECT_EQ(count(seen, "cue_started b"), 1u);
    EXPECT_EQ(phase("b"), CuePhase::running);
}

TEST_F(Go, APendingSequentialTakeNextWaitsForTheFadesToEnd) {
    load({wait("old", 0, 60000), wait("next", 0, 5000)});
    const util::MonoTime now = h.clock->now_mono();
    // stop_after_fade is left unset here, unlike in the test before, so the end of this fade
    // counts as a completion.
    CueTimer fading = timer_at(now, CuePhase::fading_out, 0, 60000, 0);
    fading.fade_started_at = now;
    fading.fade_ms = 300;
    testing_view(*engine).playback().timers().start_run(CueId("old"), fading);
    testing_view(*engine).playback().hold_take_next(CueId("next"));

    // The fade has only just begun, so this pass must leave the take-next on hold. Once 300 ms
    // have gone by, the next pass releases it: the cue is armed and its GO is queued.
    testing_view(*engine).process_timers_light();
    EXPECT_EQ(testing_view(*engine).playback().pending_take_next(), CueId("next"));
    advance(300);
    testing_view(*engine).process_timers_light();
    EXPECT_FALSE(testing_view(*engine).playback().pending_take_next());
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("next"));
    ASSERT_EQ(testing_view(*engine).playback().go_queue().size(), 1u);
    EXPECT_EQ(count(events(), "cue_completed old"), 1u);  // a take-next fade completes
}

// ---- Armed-cue advance --------------------------------------------------------

TEST_F(Go, TheArmedCueAdvancesOverVisibleRowsAndThroughGroups) {
    // Collapsing hides "f1" and "f2" from the visible rows. The two ways of advancing treat that
    // differently, so the same group serves for both.
    cue::Cue folded = group("folded", cue::GroupMode::sequential);
    folded.collapsed = true;
    load({wait("a"), folded, child_of(wait("f1"), "folded"), child_of(wait("f2"), "folded"), wait("b"),
          group("tail", cue::GroupMode::sequential), child_of(wait("t1"), "tail")});

    testing_view(*engine).playback().arm(CueId("a"));
    testing_view(*engine).advance_armed_cue();
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("folded"));
    testing_view(*engine).advance_armed_cue();
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("b"));  // collapsed children are skipped

    testing_view(*engine).playback().arm(CueId("f1"));
    // This advance is told the group and the child it comes from, and it steps through the
    // children in list order. After the last child it leaves the group for the next cue behind it.
    testing_view(*engine).advance_armed_past_child(CueId("folded"), CueId("f1"));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("f2"));  // inside the group, collapsed or not
    testing_view(*engine).advance_armed_past_child(CueId("folded"), CueId("f2"));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("b"));
    // The test's own calls to arm() leave no "cue_armed" event: neither "a" nor "f1" is in the
    // list. The events come from the engine's advance alone.
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_armed folded", "cue_armed b", "cue_armed f2", "cue_armed b"}));

    // At the end of the show nothing stays armed, silently.
    testing_view(*engine).advance_armed_past_child(CueId("tail"), CueId("t1"));
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    testing_view(*engine).playback().arm(CueId("t1"));
    testing_view(*engine).advance_armed_cue();  // the last visible row
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tiberlin::core::testing
