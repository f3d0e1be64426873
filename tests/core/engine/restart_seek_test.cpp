// Seek and scrub of a running or paused cue, restarting a cue and
// restarting the show, through the engine with a manual clock.

#include <algorithm>
#include <fstream>
#include <set>

#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/waits.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/timeline_marker.hpp"
#include "cue/types/visual_placement.hpp"
#include "engine_fixture.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/visual_program_view.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using cue::FlowControl;

// The three arguments land unchanged in the cue's pre-wait, duration and post-wait, all in
// milliseconds; everything else stays as make_cue leaves it.
cue::Cue seek_timed(std::string id, CueType type, std::uint64_t pre, std::uint64_t duration, std::uint64_t post = 0) {
    cue::Cue c = make_cue(std::move(id), type);
    c.pre_wait_ms = pre;
    c.duration_ms = duration;
    c.post_wait_ms = post;
    return c;
}

// The default length of 5000 ms is what many positions below are measured against, so changing it
// shifts the limits those tests rely on.
cue::Cue seek_wait(std::string id, std::uint64_t pre = 0, std::uint64_t duration = 5000, std::uint64_t post = 0) {
    return seek_timed(std::move(id), CueType::wait, pre, duration, post);
}

cue::Cue with_flow(cue::Cue c, FlowControl flow) {
    c.flow_control = std::move(flow);
    return c;
}

// Shared fixture for the tests below. The backend pointer stays null until with_backend() runs, so
// only a test that calls it may touch the pointer.
class Playhead : public EngineTest {
protected:
    TestBackend* backend = nullptr;

    // The raw pointer is taken before the unique_ptr is moved away, because the engine's audio
    // outputs own the backend afterwards. It has to run before the cue starts, so that the voice
    // is created on this backend.
    void with_backend() {
        auto b = std::make_unique<TestBackend>();
        backend = b.get();
        AudioOutputsTestView::install_backend(engine->outputs().audio(), std::move(b));
    }
    // Moves the clock first and then processes the timers, so a phase that ran out during the step
    // has ended by the time this returns. A large step is one jump followed by one processing
    // pass.
    void pass(std::uint64_t ms) {
        advance(ms);
        testing_view(*engine).process_timers_light();
    }
    // Arms the cue by id and then presses GO, so a test can start any row without stepping through
    // the list. A failed ASSERT leaves only this helper, not the test that called it.
    void go(std::string_view id) {
        testing_view(*engine).playback().arm(CueId(std::string(id)));
        ASSERT_TRUE(engine->go());
    }
    // Dereferences the timer without a check, so the cue must have one when this is called. The
    // value is worked out against the manual clock and stands still until a test advances it.
    std::uint64_t elapsed(std::string_view id) const {
        return timer_elapsed_ms(*testing_view(*engine).cue_timer(CueId(std::string(id))), h.clock->now_mono());
    }
    // Flattens a result to one string, "ok" or the error text, so that success and refusal can sit
    // in the same table column.
    std::string refusal(Result<void> result) { return result ? std::string("ok") : result.error(); }
};

// ---- Seek and scrub -----------------------------------------------------------

TEST_F(Playhead, SeekChecksTheCueItsLengthAndItsPhaseInThatOrder) {
    // The second cue has a duration of 0, which sets no upper limit on a seek: 86'400'000 ms, a
    // full day, is accepted for it below.
    load({seek_wait("w", 0, 5000), seek_wait("long", 0, 0)});
    const util::MonoTime start = h.clock->now_mono();
    struct Case {
        const char* name;
        std::optional<CuePhase> phase;  // none: no timer
        std::string cue;
        std::uint64_t position;
        std::string expected;
    };
    // The rows fix the order of the checks. "nobody" has a running timer and is still not found,
    // so the cue is looked up first. Position 5000 without a timer reports the length, so length
    // comes before phase. The limit is exclusive: 4999 passes and 5000 does not.
    const Case cases[] = {
        {"unknown cue", CuePhase::running, "nobody", 0, "Cue not found"},
        {"at the end", CuePhase::running, "w", 5000, "Seek position exceeds cue duration"},
        {"at the end, not running", std::nullopt, "w", 5000, "Seek position exceeds cue duration"},
        {"no timer", std::nullopt, "w", 10, "Cue is not running"},
        {"pre-wait", CuePhase::pre_waiting, "w", 10, "Cue is not running"},
        {"post-wait", CuePhase::post_waiting, "w", 10, "Cue is not running"},
        {"completed", CuePhase::completed, "w", 10, "Cue is not running"},
        {"fading", CuePhase::fading_out, "w", 10, "Cannot seek during fade-out"},
        {"last millisecond", CuePhase::running, "w", 4999, "ok"},
        {"no length of its own", CuePhase::running, "long", 86'400'000, "ok"},
        {"paused", CuePhase::paused, "w", 10, "ok"},
    };
    for (const auto& c : cases) {
        // Each row starts without any run. Otherwise the timer of the row before would still be
        // there, and the rows that expect no timer would test the wrong thing.
        testing_view(*engine).playback().timers().end_all_runs();
        if (c.phase)
            testing_view(*engine).playback().timers().start_run(CueId(c.cue), timer_at(start, *c.phase, 0, 5000, 0));
        EXPECT_EQ(refusal(engine->seek_cue(CueId(c.cue), c.position)), c.expected) << c.name;
        // Scrub runs on the state the seek left behind. The clock has not moved and an accepted
        // seek keeps the phase, so both calls must give the same answer.
        EXPECT_EQ(refusal(engine->scrub_cue(CueId(c.cue), c.position)), c.expected) << c.name;
    }
}

TEST_F(Playhead, ARefusedSeekChangesNothing) {
    load({seek_wait("w", 0, 5000)});
    go("w");
    pass(1000);
    // Reading the events also drops them, so the final check sees only what the refused calls
    // emitted.
    events();
    // Copied by value, since a pointer to the live timer would show any change on both sides of
    // the comparison.
    const CueTimer before = *testing_view(*engine).cue_timer(CueId("w"));
    // A refused seek must not use up a sequence number either.
    const std::uint64_t sequence = VisualProgramTestView::next_seek_sequence(engine->outputs().visual());
    EXPECT_FALSE(engine->seek_cue(CueId("w"), 5000));
    EXPECT_FALSE(engine->scrub_cue(CueId("w"), 9000));
    EXPECT_EQ(testing_view(*engine).cue_timer(CueId("w"))->phase_started_at, before.phase_started_at);
    EXPECT_EQ(VisualProgramTestView::next_seek_sequence(engine->outputs().visual()), sequence);
    EXPECT_TRUE(events().empty());
}

// After 1000 ms the seek puts the timer at 4000. Another 900 ms gives 4900, still running, and 100
// more reach 5000, the end. Only 2000 ms have passed on the clock by then, so the cue ends by its
// new position and not by its start time.
TEST_F(Playhead, SeekReanchorsTheTimerAndTheCueEndsFromThere) {
    load({seek_wait("w", 0, 5000)});
    go("w");
    pass(1000);
    ASSERT_TRUE(engine->seek_cue(CueId("w"), 4000));
    EXPECT_EQ(elapsed("w"), 4000u);
    pass(900);
    EXPECT_EQ(phase("w"), CuePhase::running);
    pass(100);
    EXPECT_NE(phase("w"), CuePhase::running);

    // Backwards as well.
    load({seek_wait("back", 0, 5000)});
    go("back");
    pass(3000);
    ASSERT_TRUE(engine->seek_cue(CueId("back"), 500));
    EXPECT_EQ(elapsed("back"), 500u);
}

// The position set while paused must hold however long the pause lasts: 10'000 ms go by, twice the
// cue's length, and it still reads 3000. After resuming, 1500 ms bring it to 4500.
TEST_F(Playhead, APausedCueStaysPausedAndResumesFromTheNewPosition) {
    load({seek_wait("w", 0, 5000)});
    go("w");
    pass(1000);
    ASSERT_TRUE(engine->pause(CueId("w")));
    pass(2000);
    ASSERT_TRUE(engine->seek_cue(CueId("w"), 3000));
    EXPECT_EQ(phase("w"), CuePhase::paused);
    EXPECT_EQ(elapsed("w"), 3000u);
    pass(10'000);
    EXPECT_EQ(phase("w"), CuePhase::paused);
    ASSERT_TRUE(engine->resume(CueId("w")));
    EXPECT_EQ(elapsed("w"), 3000u);
    pass(1500);
    EXPECT_EQ(elapsed("w"), 4500u);
}

// Seek positions count from the start of the media file, while the timer counts from the start
// offset. With an offset of 2000, position 5000 gives 3000 on the timer and 7000 gives 5000;
// position 500 lies before the offset and is held at 0.
TEST_F(Playhead, AnAudioCueSeeksItsVoiceToTheMediaPositionAndItsTimerPastTheOffset) {
    with_backend();
    cue::Cue audio = seek_timed("a", CueType::audio, 0, 10'000);
    audio.file_path = file("a.wav");
    audio.start_offset_ms = 2000;
    load({audio});
    go("a");
    ASSERT_TRUE(backend->playing.contains("a"));
    pass(100);

    ASSERT_TRUE(engine->seek_cue(CueId("a"), 5000));
    EXPECT_EQ(elapsed("a"), 3000u);
    // Before the offset: the timer starts over, the voice goes where it was told.
    ASSERT_TRUE(engine->scrub_cue(CueId("a"), 500));
    EXPECT_EQ(elapsed("a"), 0u);
    // A voice that cannot seek does not stop the timer from moving.
    backend->unseekable.insert("a");
    ASSERT_TRUE(engine->seek_cue(CueId("a"), 7000));
    EXPECT_EQ(elapsed("a"), 5000u);
    // The backend saw the raw media positions, from seek and scrub alike, and also the last call
    // for the voice marked unseekable.
    EXPECT_EQ(backend->seeks, (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 5000}, {"a", 500}, {"a", 7000}}));
}

// Scrub emits a timing event per call and leaves the output without a seek request. Seek does the
// reverse: no events, but a request on the output, where the later call replaces the earlier one.
TEST_F(Playhead, ScrubOnlyReportsTheTimingWhileSeekMovesTheVideo) {
    cue::Cue video = seek_timed("v", CueType::video, 0, 60'000);
    video.video_path = file("v.mp4");
    load({video});
    go("v");
    events();

    ASSERT_TRUE(engine->scrub_cue(CueId("v"), 1000));
    ASSERT_TRUE(engine->scrub_cue(CueId("v"), 2000));
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_timing_updated", "cue_timing_updated"}));
    EXPECT_FALSE(main_output().video_seek_request.has_value());

    ASSERT_TRUE(engine->seek_cue(CueId("v"), 3000));
    ASSERT_TRUE(engine->seek_cue(CueId("v"), 4000));
    EXPECT_TRUE(events().empty());
    const auto& request = main_output().video_seek_request;
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->cue_id, CueId("v"));
    EXPECT_EQ(request->time_ms, 4000u);
    const auto& visual = main_output().visuals.at(0).video_state;
    ASSERT_TRUE(visual.has_value());
    ASSERT_TRUE(visual->seek_request.has_value());
    // The same request appears on the output and on its video visual, and the two must not drift
    // apart.
    EXPECT_EQ(*visual->seek_request, *request);
    // Each seek takes the next number. If the counter stood at 0, the two seeks take 0 and 1 and
    // the next is 2, so the surviving request is one below it.
    EXPECT_EQ(request->sequence + 1, VisualProgramTestView::next_seek_sequence(engine->outputs().visual()));
    EXPECT_GT(request->sequence, 0u);  // the earlier seek took the number before
}

TEST_F(Playhead, AVideoShownNowhereGetsItsStepTargetButNoSeekRequest) {
    cue::Cue video = seek_timed("v", CueType::video, 0, 60'000);
    video.video_path = file("v.mp4");
    video.visual_output_target = cue::VisualOutputTarget::none();
    video.video_playback_mode = cue::VideoPlaybackMode::stepped;
    // Two presentation steps, at 2000 and 8000, so a seek can land between them or past the last
    // one.
    for (std::uint64_t at : {2000u, 8000u}) {
        cue::TimelineMarker step;
        step.id = "s" + std::to_string(at);
        step.time_ms = at;
        step.category = cue::TimelineMarkerCategory::presentation_step;
        video.markers.push_back(step);
    }
    load({video});
    go("v");

    // The seek writes the step target into the main output; its synchronisation
    // then derives that output from its own (empty) composition again, as the
    // main output shows nothing of a cue aimed nowhere.
    ASSERT_TRUE(engine->seek_cue(CueId("v"), 3000));
    // The target is asked for directly because the output cannot show it: from 3000 the step at
    // 2000 is already behind, which leaves 8000.
    EXPECT_EQ(testing_view(*engine).compute_video_step_target_ms(CueId("v"), 3000), 8000u);
    EXPECT_FALSE(main_output().video_step_target_ms.has_value());
    EXPECT_FALSE(main_output().video_seek_request.has_value());
    EXPECT_EQ(main_output().display_mode, output::OutputDisplayMode::black);
    // Position 9000 is past the last step but still within the cue's 60'000 ms, so the seek itself
    // succeeds.
    ASSERT_TRUE(engine->seek_cue(CueId("v"), 9000));
    EXPECT_FALSE(main_output().video_step_target_ms.has_value());
}

// No time passes after GO, so the 2500 ms on the target's timer come from the marker alone. The
// stored jump target must be used up by the start, or a later start could pick it up again.
TEST_F(Playhead, AJumpToAMarkerPlaysTheTargetFromTheMarker) {
    cue::Cue target = seek_wait("t", 0, 10'000);
    cue::TimelineMarker marker;
    marker.id = "m";
    marker.time_ms = 2500;
    target.markers.push_back(marker);
    load({with_flow(seek_wait("a"), FlowControl{FlowControl::JumpToMarker{CueId("t"), "m"}}), target});
    go("a");
    EXPECT_EQ(phase("t"), CuePhase::running);
    EXPECT_EQ(elapsed("t"), 2500u);
    EXPECT_FALSE(testing_view(*engine).playback().jump_target().has_value());
}

// ---- Restarting a cue -------------------------------------------------------

TEST_F(Playhead, RestartingAGroupForgetsTheRuntimeOfItsWholeSubtreeAndArmsIt) {
    // "deep" belongs to the scene only through this nested group, so the restart has to descend
    // more than one level. The group is collapsed to show that this does not hide its children
    // from the restart.
    cue::Cue inner = child_of(group("inner", cue::GroupMode::sequential), "scene");
    inner.collapsed = true;
    load({
        group("scene", cue::GroupMode::scene),
        child_of(seek_wait("child", 0, 5000), "scene"),
        inner,
        child_of(seek_wait("deep", 0, 5000), "inner"),
        seek_wait("outside", 0, 5000),
    });
    const util::MonoTime start = h.clock->now_mono();
    // Seeds the same runtime traces on cues inside the subtree and on one outside it. The outside
    // cue is the control: a restart that cleared everything would fail on it.
    for (const char* id : {"scene", "child", "deep", "outside"}) {
        const CueId cue_id(id);
        // Stopping a cue ends its marker bookkeeping: the cue outside has no timer.
        if (cue_id != CueId("outside"))
            testing_view(*engine).playback().timers().start_run(cue_id, timer_at(start, CuePhase::running, 0, 5000, 0));
        testing_view(*engine).playback().mark_marker_fired(cue_id, "m");
        testing_view(*engine).playback().note_marker_position(cue_id, 10);
        testing_view(*engine).playback().timecode().mark_trigger_fired(cue_id);
        testing_view(*engine).media().visual_loads().mark_loaded(cue_id);
        testing_view(*engine).playback().wait_on_condition(cue_id, ConditionWaitKind::start);
    }
    // The gate names cues of the subtree in both of its lists, and none of it may survive the
    // restart.
    testing_view(*engine).playback().hold_for_media(
        PendingMediaTimerGate{CueId("scene"), {CueId("child")}, {CueId("deep")}});
    // The last started cue lies inside the subtree and must be forgotten; the last completed one
    // lies outside and must stay.
    testing_view(*engine).playback().record_started(CueId("deep"));
    testing_view(*engine).playback().record_completed(CueId("outside"));
    // The held take and the chain depth belong to the playback as a whole, so they are reset even
    // though the take names the outside cue.
    testing_view(*engine).playback().hold_take_next(CueId("outside"));
    testing_view(*engine).playback().continue_at_depth(3);
    // Publishes the seeded state before the events are dropped, so the events read later come from
    // the restart.
    engine->sync_state();
    events();

    ASSERT_TRUE(engine->restart_cue(CueId("scene")));
    for (const char* id : {"scene", "child", "deep"}) {
        const CueId cue_id(id);
        EXPECT_FALSE(testing_view(*engine).playback().timers().has(cue_id)) << id;
        EXPECT_EQ(testing_view(*engine).playback().fired_markers(cue_id), nullptr) << id;
        EXPECT_FALSE(testing_view(*engine).playback().marker_position(cue_id).has_value()) << id;
        EXPECT_FALSE(testing_view(*engine).playback().timecode().trigger_fired(cue_id)) << id;
        EXPECT_FALSE(testing_view(*engine).media().visual_loads().is_loaded(cue_id)) << id;
        EXPECT_FALSE(testing_view(*engine).playback().condition_waits().contains(cue_id)) << id;
    }
    // Outside the subtree the bookkeeping stays.
    EXPECT_NE(testing_view(*engine).playback().fired_markers(CueId("outside")), nullptr);
    EXPECT_TRUE(testing_view(*engine).playback().marker_position(CueId("outside")).has_value());
    EXPECT_TRUE(testing_view(*engine).playback().timecode().trigger_fired(CueId("outside")));
    EXPECT_TRUE(testing_view(*engine).playback().condition_waits().contains(CueId("outside")));
    EXPECT_TRUE(testing_view(*engine).playback().media_timer_gates().empty());
    EXPECT_FALSE(testing_view(*engine).playback().last_started_cue_id().has_value());
    EXPECT_EQ(testing_view(*engine).playback().last_completed_cue_id(), CueId("outside"));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("scene"));
    EXPECT_FALSE(testing_view(*engine).playback().pending_take_next().has_value());
    EXPECT_EQ(testing_view(*engine).playback().continue_chain_depth(), 0u);
    // The outside cue is exempt because its condition wait still stands; each other published row
    // must be back to idle.
    for (const auto& row : engine->published_state().cue_runtime) {
        EXPECT_TRUE(row.cue_id == CueId("outside") || row.status == cue::CueStatus::idle) << row.cue_id.text;
    }

    const auto seen = events();
    EXPECT_EQ(count(seen, "rt:show_restarted operator scene"), 1u);
    EXPECT_EQ(count(seen, "cue_restarted scene"), 1u);
    // The runtime event has to come before the notice that the cue was restarted.
    EXPECT_LT(std::find(seen.begin(), seen.end(), "rt:show_restarted operator scene"),
              std::find(seen.begin(), seen.end(), "cue_restarted scene"));

    // The next GO plays it as a fresh cue.
    ASSERT_TRUE(engine->go());
    // The child having a timer again shows that the loaded, fired and waiting marks no longer hold
    // the group back.
    EXPECT_TRUE(testing_view(*engine).playback().timers().has(CueId("child")));
}

// Here the restarted cue has no run of its own. The other cue is aborted all the same, and the
// error recorded on the restarted cue is cleared, both its id and its message.
TEST_F(Playhead, RestartingACueThatIsNotRunningStopsEverythingElseAndArmsIt) {
    load({seek_wait("a", 0, 5000), seek_wait("b", 0, 5000)});
    go("b");
    testing_view(*engine).playback().record_error(CueId("a"), "boom");
    events();
    ASSERT_TRUE(engine->restart_cue(CueId("a")));
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("a"));
    EXPECT_FALSE(testing_view(*engine).playback().last_error_cue_id().has_value());
    EXPECT_FALSE(testing_view(*engine).playback().last_error_message().has_value());
    const auto seen = events();
    EXPECT_EQ(count(seen, "rt:cue_aborted operator b"), 1u);
    EXPECT_EQ(count(seen, "cue_restarted a"), 1u);
}

// Two refusals: an unknown id, which must leave the running cue alone, and an active PANIC. The
// events of the panic itself are dropped first, so the empty list speaks for the refused restart
// only.
TEST_F(Playhead, RestartRefusalsChangeNothing) {
    load({seek_wait("a", 0, 5000), seek_wait("b", 0, 5000)});
    go("a");
    EXPECT_EQ(refusal(engine->restart_cue(CueId("X"))), "Cue X not found");
    EXPECT_TRUE(testing_view(*engine).playback().timers().has(CueId("a")));
    engine->panic();
    events();
    EXPECT_EQ(refusal(engine->restart_cue(CueId("a"))), "Cannot restart while PANIC is active");
    EXPECT_TRUE(events().empty());
}

// ---- Restarting the show ----------------------------------------------------

TEST_F(Playhead, AFlowRestartStopsTheShowAndArmsTheFirstRow) {
    load({seek_wait("first", 0, 5000), seek_wait("running", 0, 5000),
          with_flow(seek_wait("again"), FlowControl{FlowControl::RestartShow{}})});
    go("running");
    // Leaves a waiting condition and a reported show end behind, so there is something besides the
    // running timer for the restart to clear.
    testing_view(*engine).playback().wait_on_condition(CueId("first"), ConditionWaitKind::start);
    testing_view(*engine).playback().report_show_completed();
    events();

    // The flow acts on GO without any time passing. It also ends the run of the cue that triggered
    // it, which is why no timer at all is left.
    go("again");
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
    EXPECT_TRUE(testing_view(*engine).playback().condition_waits().empty());
    EXPECT_FALSE(testing_view(*engine).playback().show_completed_reported());
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("first"));
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_armed first"), 1u);
    EXPECT_EQ(count(seen, "show_restarted again"), 1u);
    const auto log = engine->get_flow_decision_log();
    // Guards the back() calls below, which need at least one entry.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().cue_id, "again");
    EXPECT_EQ(log.back().decision, "Restart Show");
    EXPECT_EQ(log.back().result, "ok");
    // Restarting the show aims at no particular cue, so the log entry carries no target, although
    // the first row gets armed.
    EXPECT_FALSE(log.back().target.has_value());
}

// Nothing is loaded, so there is no first row to arm and the earlier arming stays, even for an id
// that no cue has. The source text goes unchanged into the event and the log, and it need not be a
// cue id.
TEST_F(Playhead, RestartingAnEmptyShowKeepsTheArmingButStillReports) {
    testing_view(*engine).playback().arm(CueId("elsewhere"));
    testing_view(*engine).restart_show("trigger:m1", "Restart Show");
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("elsewhere"));
    // The whole list is compared, so an additional arming event would fail here.
    EXPECT_EQ(events(), (std::vector<std::string>{"show_restarted trigger:m1"}));
    const auto log = engine->get_flow_decision_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.front().cue_id, "trigger:m1");
}

}  // namespace
}  // namespace tiberlin::core::testing
