// The program outputs as the front end draws them: the composition of
// visuals on each output, the video sync and timer overlays refreshed from
// the cue timers, the step targets of stepped videos, and the test patterns;
// and the visual program on its own where no engine operation reaches.

#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "cue/types/timeline_marker.hpp"
#include "cue/types/visual_placement.hpp"
#include "cue/types/visual_transition.hpp"
#include "engine_fixture.hpp"
#include "support/engine_test_view.hpp"
#include "support/playback_view.hpp"
#include "support/visual_program_view.hpp"
#include "video_transition/video_records.hpp"
#include "video_transition/video_transition_type.hpp"

namespace tiberlin::core::testing {
namespace {

// Drives the engine through a shared fixture, and further down a bare VisualProgram, and checks
// the state each output would hand to the front end. In the fixture tests a cue is normally loaded
// into the show first, then placed on the main output, and where time matters it gets a timer and
// the clock is advanced. A sync call or a timer tick then carries the timers' positions into the
// visuals and overlays, so expectations about time come after that call. The tests of the bare
// program build their entries and records by hand and need no cue list or clock.
const std::string kMain(output::kMainOutputId);

// The media path is derived from the id, so cue "V" of type video plays "/media/V.mp4" and tests
// can expect that text. Cues of other types get no path here.
cue::Cue visual(std::string id, cue::CueType type, std::int32_t layer = 0) {
    cue::Cue c = make_cue(std::move(id), type);
    c.visual_layer = layer;
    if (type == cue::CueType::image) c.image_path = "/media/" + c.id.text + ".png";
    if (type == cue::CueType::video) c.video_path = "/media/" + c.id.text + ".mp4";
    return c;
}

// The easing is fixed to linear, so the tests vary just the length; fade(0) is still of type fade
// but has no length.
cue::VisualTransitionConfig fade(std::uint64_t ms) {
    return cue::VisualTransitionConfig{cue::VisualTransitionType::fade, ms, cue::VisualTransitionEasing::linear};
}

// Gives the ids in the order the output holds its visuals, which is bottom to top: lower layers
// first, and older before newer within a layer.
std::vector<std::string> visual_ids(const output::ProgramOutputState& program) {
    std::vector<std::string> ids;
    for (const auto& v : program.visuals) ids.push_back(v.cue_id.text);
    return ids;
}

class ProgramOutputs : public EngineTest {
protected:
    util::MonoTime now() const { return h.clock->now_mono(); }
    // The entry is built from the cue in the engine's list, found by id; the argument supplies
    // just the id and the type. A layer or transition set on the argument but not on the loaded
    // cue has no effect, so load() must come first.
    void add(const cue::Cue& cue, std::optional<output::ProgramVisualVideoState> video = std::nullopt) {
        const cue::Cue* listed = engine->get_cue(cue.id);
        // A failed ASSERT returns from this helper alone and the calling test goes on, hence the
        // id in the message.
        ASSERT_NE(listed, nullptr) << cue.id.text;
        // A video gets a default state when the test passes none, because the sync tests look into
        // video_state directly. Other types stay without one unless the test hands one in.
        if (!video && cue.cue_type == cue::CueType::video) video = output::ProgramVisualVideoState{};
        testing_view(*engine).add_visual_instance(kMain, *listed, std::move(video));
    }
    // Puts a timer straight into the playback without a GO, so the cue gets no visual from it. The
    // timer is based on the current instant, so a later advance() is exactly the time played.
    void run(std::string_view id, CuePhase phase, std::uint64_t duration_ms) {
        CueTimer t = timer_at(now(), phase, 0, duration_ms, 0);
        // Without a length of its own the cue plays until it is stopped.
        t.holds_until_stopped = duration_ms == 0;
        testing_view(*engine).playback().timers().start_run(cue::CueId(std::string(id)), t);
    }
    // Returns a reference to the engine's own timer, so a test can write phase and paused_at
    // directly without the steps that pause() and resume() take.
    CueTimer& timer(std::string_view id) {
        return PlaybackTestView::timer(testing_view(*engine).playback(), cue::CueId(std::string(id)));
    }
};

// ---- Composition -------------------------------------------------------------

TEST_F(ProgramOutputs, TheHighestLayerAndThenTheNewestVisualIsTheSource) {
    load({visual("V", cue::CueType::video, 0), visual("I", cue::CueType::image, 1),
          visual("V2", cue::CueType::video, 0)});
    add(visual("V", cue::CueType::video));
    EXPECT_EQ(main_output().display_mode, output::OutputDisplayMode::video);
    EXPECT_EQ(main_output().video_path, "/media/V.mp4");

    add(visual("I", cue::CueType::image, 1));
    EXPECT_EQ(main_output().display_mode, output::OutputDisplayMode::image);
    EXPECT_EQ(main_output().source_cue_id, cue::CueId("I"));
    EXPECT_EQ(main_output().image_path, "/media/I.png");
    // When an image becomes the source, the path of the video below must not linger on the output.
    EXPECT_FALSE(main_output().video_path.has_value());

    // V2 is the newest of the three but lies on layer 0, so it lands above V and below I, and the
    // source does not change.
    add(visual("V2", cue::CueType::video, 0));
    EXPECT_EQ(main_output().source_cue_id, cue::CueId("I"));
    EXPECT_EQ(visual_ids(main_output()), (std::vector<std::string>{"V", "V2", "I"}));
}

TEST_F(ProgramOutputs, ACoveredVisualFadesOutOnlyWhenItsCueHasAFadeExit) {
    cue::Cue fading = visual("F", cue::CueType::image);
    fading.visual_exit_transition = fade(500);
    // This cue has an exit config, but one left at its defaults. It tells having a config apart
    // from having a fade.
    cue::Cue cut = visual("C", cue::CueType::image, 2);
    cut.visual_exit_transition = cue::VisualTransitionConfig{};
    load({fading, visual("N", cue::CueType::image), cut, visual("D", cue::CueType::image, 2)});

    add(fading);
    add(visual("N", cue::CueType::image));
    // The reference is taken after both adds, since adding a visual may move the entries, and it
    // is last read before the next add.
    const auto& old_entry = main_output().visuals[0];
    ASSERT_EQ(old_entry.cue_id, cue::CueId("F"));
    ASSERT_TRUE(old_entry.transition.has_value());
    EXPECT_EQ(old_entry.transition->kind, cue::VisualTransitionKind::exit);
    EXPECT_EQ(old_entry.transition->phase, cue::VisualTransitionPhase::exiting);
    EXPECT_EQ(old_entry.transition->exit_reason, cue::VisualTransitionExitReason::replacement);
    EXPECT_EQ(old_entry.transition->duration_ms, 500u);
    // F stays in the list while it fades out, yet the output already names N as its source.
    EXPECT_EQ(main_output().source_cue_id, cue::CueId("N"));

    add(cut);
    // A copy and not a reference: the whole entry is compared with itself after D has covered it,
    // so a change to one field would show.
    const output::ProgramVisualEntry before = main_output().visuals.back();
    add(visual("D", cue::CueType::image, 2));
    // C is covered but not removed. It stays below D with no exit started.
    EXPECT_EQ(visual_ids(main_output()), (std::vector<std::string>{"F", "N", "C", "D"}));
    EXPECT_EQ(main_output().visuals[2], before);
    EXPECT_EQ(main_output().source_cue_id, cue::CueId("D"));
}

TEST_F(ProgramOutputs, TheSameCueAgainReplacesItsEntryAtTheTopOfItsLayer) {
    cue::Cue a = visual("A", cue::CueType::image);
    a.visual_exit_transition = fade(500);
    load({a, visual("B", cue::CueType::image), visual("Top", cue::CueType::image, 5)});
    add(a);
    add(visual("B", cue::CueType::image));
    add(visual("Top", cue::CueType::image, 5));
    // At this point A is at the bottom of layer 0 and is fading out because B covered it. The
    // order number is kept by value, as the entry itself is about to be replaced.
    const std::uint64_t order_before = main_output().visuals[0].start_order;
    // A's exit from the replacement is dropped with the entry it belonged to.
    add(a);
    // A moves from below B to above it, but stays under Top, whose layer is 5. The list still has
    // three entries, so the old one for A is gone.
    EXPECT_EQ(visual_ids(main_output()), (std::vector<std::string>{"B", "A", "Top"}));
    EXPECT_GT(main_output().visuals[1].start_order, order_before);
    EXPECT_FALSE(main_output().visuals[1].transition.has_value());
    // B is now covered by A but has no fade exit, so no transition starts on it.
    EXPECT_FALSE(main_output().visuals[0].transition.has_value());
    EXPECT_EQ(main_output().source_cue_id, cue::CueId("Top"));
}

TEST_F(ProgramOutputs, AnEmptiedOutputTurnsBlackUnlessItShowsATestPattern) {
    load({visual("V", cue::CueType::video)});
    // Looped and sounding are the opposite of what an emptied output must report, so the checks
    // for muted and not looping show a real reset.
    output::ProgramVisualVideoState sounding;
    sounding.looped = true;
    sounding.muted = false;
    // The same steps run twice and differ just in the display mode at the moment the last visual
    // leaves.
    for (const auto mode : {output::OutputDisplayMode::video, output::OutputDisplayMode::test_pattern}) {
        add(visual("V", cue::CueType::video), sounding);
        EXPECT_FALSE(main_output().video_muted);
        // These flags are set after the visual is added, because adding one lifts the blackout.
        main_output().blacked_out = true;
        main_output().safe_area_enabled = true;
        // The mode must also be set after the add, which switches the output to video.
        if (mode == output::OutputDisplayMode::test_pattern) main_output().display_mode = mode;
        // V has no exit transition, so the exit removes its entry at once and the output is empty
        // on the next line.
        testing_view(*engine).initiate_visual_exit(cue::CueId("V"), cue::VisualTransitionExitReason::manual_stop);
        EXPECT_TRUE(main_output().visuals.empty());
        EXPECT_EQ(main_output().display_mode, mode == output::OutputDisplayMode::test_pattern
                                                  ? output::OutputDisplayMode::test_pattern
                                                  : output::OutputDisplayMode::black);
        EXPECT_TRUE(main_output().video_muted);
        EXPECT_FALSE(main_output().video_loop);
        EXPECT_FALSE(main_output().source_cue_id.has_value());
        EXPECT_FALSE(main_output().video_path.has_value());
        // What the operator set on the output is not the composition's.
        EXPECT_TRUE(main_output().blacked_out);
        EXPECT_TRUE(main_output().safe_area_enabled);
        main_output().blacked_out = false;
    }
    // Adding a visual lifts the blackout.
    main_output().blacked_out = true;
    add(visual("V", cue::CueType::video));
    EXPECT_FALSE(main_output().blacked_out);
    EXPECT_EQ(main_output().display_mode, output::OutputDisplayMode::video);
}

TEST_F(ProgramOutputs, ExitsAndDeferralFollowTheCuesFadeAndTheVisualsState) {
    cue::Cue slow = visual("S", cue::CueType::image);
    slow.visual_exit_transition = fade(500);
    cue::Cue zero = visual("Z", cue::CueType::image, 1);
    // A fade without length leaves nothing to wait for, so Z's completion is not deferred although
    // its transition type is fade.
    zero.visual_exit_transition = fade(0);
    cue::Cue none_target = visual("N", cue::CueType::image, 2);
    // The cue aims at no output, but add() places it on the main output all the same, which is
    // what the last check of this test relies on.
    none_target.visual_output_target = cue::VisualOutputTarget::none();
    none_target.visual_exit_transition = fade(300);
    load({slow, zero, none_target, visual("Off", cue::CueType::image)});
    add(slow);
    add(zero);
    add(none_target);

    // S can still fade for 500 ms and has not begun to, so its completion has to wait for the
    // exit.
    EXPECT_TRUE(testing_view(*engine).should_defer_visual_completion(cue::CueId("S")));
    EXPECT_FALSE(testing_view(*engine).should_defer_visual_completion(cue::CueId("Z")));
    EXPECT_FALSE(testing_view(*engine).should_defer_visual_completion(cue::CueId("Off")));  // shown nowhere

    testing_view(*engine).initiate_visual_exit(cue::CueId("S"), cue::VisualTransitionExitReason::manual_stop);
    // Once the exit is under way there is nothing left to defer; a second deferral would hold up
    // the completion again.
    EXPECT_FALSE(testing_view(*engine).should_defer_visual_completion(cue::CueId("S")));
    // The clock moves between the two exits so that a restarted one would carry a later start
    // time.
    advance(100);
    // A second exit with another reason must leave the running one alone: the reason stays
    // manual_stop and the start stays 100 ms in the past.
    testing_view(*engine).initiate_visual_exit(cue::CueId("S"), cue::VisualTransitionExitReason::natural_completion);
    const auto& exit = *main_output().visuals[0].transition;
    EXPECT_EQ(exit.exit_reason, cue::VisualTransitionExitReason::manual_stop);
    EXPECT_EQ(exit.started_at_engine_ms + 100, testing_view(*engine).engine_now_ms());

    // A cue aimed at "none" is looked for on the main output.
    testing_view(*engine).clear_program_output_if_source(cue::CueId("N"), cue::VisualTransitionExitReason::manual_stop);
    EXPECT_EQ(main_output().visuals.back().transition->exit_reason, cue::VisualTransitionExitReason::manual_stop);
}

TEST_F(ProgramOutputs, AnyOutputIdGetsAStateOfItsOwn) {
    // Asking for a changeable state by an unknown id creates it, and the next sync publishes it
    // under that id, black until something is shown.
    testing_view(*engine).program_output_for_id_mut("side");
    engine->sync_state();
    const json::Value state = state_value(*engine);
    const json::Value& outputs = member(state, "program_output");
    ASSERT_NE(outputs.find("side"), nullptr);
    EXPECT_EQ(json::dump(member(*outputs.find("side"), "display_mode")), R"("black")");
}

// ---- Video sync ----------------------------------------------------------------

TEST_F(ProgramOutputs, VideoVisualsFollowTheirCuesPauseAndMediaTime) {
    cue::Cue v = visual("V", cue::CueType::video);
    // The offset is where in the file playback begins, so the expected media time is this offset
    // plus the time played.
    v.start_offset_ms = 2000;
    load({v, visual("I", cue::CueType::image, 1)});
    add(v);
    // A duration of 0 makes the timer hold until stopped, so the cue does not end while the clock
    // advances.
    run("V", CuePhase::running, 0);
    advance(1500);
    engine->sync_state();
    auto& state = *main_output().visuals[0].video_state;
    EXPECT_FALSE(state.paused);
    // 2000 ms of offset and 1500 ms played give 3500.
    EXPECT_EQ(state.expected_media_time_ms, 3500u);
    EXPECT_EQ(state.expected_media_time_sampled_at_ms, testing_view(*engine).engine_now_ms());
    // V is the source here, so the output's own fields repeat the values of its visual.
    EXPECT_EQ(main_output().video_expected_media_time_ms, 3500u);

    ASSERT_TRUE(engine->pause(cue::CueId("V")).has_value());
    // These 700 ms pass while the cue is paused and must not count, so the media time stays at
    // 3500.
    advance(700);
    engine->sync_state();
    EXPECT_TRUE(main_output().visuals[0].video_state->paused);
    EXPECT_TRUE(main_output().video_paused);
    EXPECT_EQ(main_output().visuals[0].video_state->expected_media_time_ms, 3500u);

    // An image above: the video's own state still follows, the output shows the image.
    add(visual("I", cue::CueType::image, 1));
    ASSERT_TRUE(engine->resume(cue::CueId("V")).has_value());
    advance(500);
    engine->sync_state();
    EXPECT_FALSE(main_output().visuals[0].video_state->paused);
    // Played time is 1500 ms before the pause and 500 ms after it, so 2000 + 2000 = 4000.
    EXPECT_EQ(main_output().visuals[0].video_state->expected_media_time_ms, 4000u);
    // The output's own media time belongs to the source, which is now the image, so it is empty
    // although the video below still has one.
    EXPECT_FALSE(main_output().video_expected_media_time_ms.has_value());

    // Deleted cue: no expected time, but a fresh sampling instant.
    testing_view(*engine).playback().timers().end_all_runs();
    engine->show().edit_cue_list().assign({visual("I", cue::CueType::image, 1)});
    advance(250);
    engine->sync_state();
    EXPECT_FALSE(main_output().visuals[0].video_state->expected_media_time_ms.has_value());
    EXPECT_EQ(main_output().visuals[0].video_state->expected_media_time_sampled_at_ms,
              testing_view(*engine).engine_now_ms());
}

TEST_F(ProgramOutputs, AVideoWithoutATimerSitsAtItsOffsetAndAnImagesVideoStateIsCleared) {
    cue::Cue v = visual("V", cue::CueType::video);
    v.start_offset_ms = 750;
    load({v, visual("I", cue::CueType::image, 1)});
    add(v);
    // An image normally has no video state. This one gets old values so that clearing them can be
    // seen.
    output::ProgramVisualVideoState stale;
    stale.expected_media_time_ms = 5;
    stale.expected_media_time_sampled_at_ms = 6;
    add(visual("I", cue::CueType::image, 1), stale);
    engine->sync_state();
    // V was never run, so nothing is added to its offset of 750 ms.
    EXPECT_EQ(main_output().visuals[0].video_state->expected_media_time_ms, 750u);
    // The state object stays on the image's entry; its two time fields are what the sync empties.
    EXPECT_FALSE(main_output().visuals[1].video_state->expected_media_time_ms.has_value());
    EXPECT_FALSE(main_output().visuals[1].video_state->expected_media_time_sampled_at_ms.has_value());
}

TEST_F(ProgramOutputs, TheTestPatternOutputIsLeftAloneBySync) {
    load({visual("V", cue::CueType::video)});
    add(visual("V", cue::CueType::video));
    // With a paused timer a sync would set both paused and the media time, so the unchanged
    // defaults below show that the entry was skipped.
    run("V", CuePhase::paused, 0);
    // The mode is changed after the add, as adding a visual would set it back to video.
    main_output().display_mode = output::OutputDisplayMode::test_pattern;
    advance(100);
    engine->sync_state();
    EXPECT_FALSE(main_output().visuals[0].video_state->paused);
    EXPECT_FALSE(main_output().visuals[0].video_state->expected_media_time_ms.has_value());
}

TEST_F(ProgramOutputs, ProgramAndNextAreCopiedToTheOutputsTheyAimAt) {
    // The cues are not loaded into the show, as the records are built straight from them. S is to
    // appear on "side", while P, aimed at none, falls to the main output.
    cue::Cue side = visual("S", cue::CueType::video);
    side.visual_output_target = cue::VisualOutputTarget::output("side");
    cue::Cue none = visual("P", cue::CueType::video);
    none.visual_output_target = cue::VisualOutputTarget::none();
    none.video_loop = true;

    video_transition::VideoTransition transition;
    transition.state = video_transition::VideoTransitionState::ready;
    transition.transition_type = video_transition::VideoTransitionType::dissolve;
    VisualProgramTestView::put_video_records(
        engine->outputs().visual(), video_transition::video_program_state_from_cue(none, 0, false, true),
        video_transition::video_next_state_from_cue(side, std::nullopt, std::nullopt), transition);
    // Placing the records changes no output by itself; this call copies the Program and the Next
    // to the outputs their cues aim at.
    engine->outputs().visual().show_video_records();

    EXPECT_EQ(main_output().display_mode, output::OutputDisplayMode::video);
    EXPECT_EQ(main_output().source_cue_id, cue::CueId("P"));
    EXPECT_EQ(main_output().video_path, "/media/P.mp4");
    EXPECT_TRUE(main_output().video_loop);
    EXPECT_TRUE(main_output().video_paused);
    auto& side_state = testing_view(*engine).program_output_for_id_mut("side");
    EXPECT_EQ(side_state.video_next_source_cue_id, cue::CueId("S"));
    EXPECT_EQ(side_state.video_next_path, "/media/S.mp4");
    EXPECT_EQ(side_state.video_next_transition_state, video_transition::VideoTransitionState::ready);
    EXPECT_EQ(side_state.video_next_transition_type, video_transition::VideoTransitionType::dissolve);
    EXPECT_EQ(side_state.video_next_transition_progress, 0u);

    // Clearing the Next clears it on every output that shows it.
    main_output().video_next_path = "/media/old.mp4";
    main_output().video_next_source_cue_id = cue::CueId("old");
    engine->outputs().visual().clear_next();
    // The records are shown again after the clearing, so the outputs are checked once the missing
    // Next has been copied to them.
    engine->outputs().visual().show_video_records();
    EXPECT_FALSE(main_output().video_next_path.has_value());
    EXPECT_FALSE(main_output().video_next_source_cue_id.has_value());
    EXPECT_FALSE(testing_view(*engine).program_output_for_id_mut("side").video_next_source_cue_id.has_value());
}

TEST_F(ProgramOutputs, StopAllPanicAndNewShowEmptyWhatTheOutputsShow) {
    load({visual("V", cue::CueType::video)});
    // Fills the main output, gives it a Next and starts a pattern on "side", then runs the given
    // action. The checks shared by the three actions are made here; whether the pattern survived
    // is returned, because the actions differ in that.
    const auto check = [&](const char* what, auto&& clear) {
        add(visual("V", cue::CueType::video));
        main_output().video_next_source_cue_id = cue::CueId("V");
        engine->outputs().visual().start_commissioning("side", {}, 1);
        clear();
        EXPECT_TRUE(main_output().visuals.empty()) << what;
        EXPECT_EQ(main_output().display_mode, output::OutputDisplayMode::black) << what;
        EXPECT_FALSE(main_output().video_next_source_cue_id.has_value()) << what;
        return engine->outputs().visual().commissioning().contains("side");
    };
    // Stopping the cues leaves the pattern on "side" running, whereas panic and a new project both
    // end it.
    EXPECT_TRUE(check("stop all", [&] { (void)engine->stop(std::nullopt); }));
    EXPECT_FALSE(check("panic", [&] { engine->panic(); }));
    (void)engine->recover_from_panic();
    EXPECT_FALSE(check("new", [&] {
        // ASSERT_TRUE needs a function that returns nothing, so it sits in this inner lambda and
        // leaves just that one on failure.
        ASSERT_TRUE(engine->project_new(std::nullopt).has_value());
        load({visual("V", cue::CueType::video)});
    }));
    // With no commissioning entry left, the key is missing from the published state and is not an
    // empty object.
    EXPECT_EQ(state_value(*engine).find("commissioning_output"), nullptr);
}

// ---- Overlays ------------------------------------------------------------------

TEST_F(ProgramOutputs, RunningTimerCuesGetCountdownOverlays) {
    cue::Cue t = make_cue("T", cue::CueType::timer);
    t.duration_ms = 60000;
    t.timer_overlay_label = "Interval";
    t.timer_overlay_position = cue::TimerOverlayPosition::top_left;
    cue::TimelineMarker warn;
    // In remaining mode the time counts back from the end: the warning is due when 10000 ms are
    // left, which is 50000 ms into this 60000 ms timer.
    warn.time_ms = 10000;
    warn.trigger_enabled = true;
    warn.time_mode = cue::MarkerTimeMode::remaining;
    // If this elapsed marker were read as remaining time, the warning would already show with
    // 50000 ms left, since that is under 59000. The disabled marker below catches the same mistake
    // for the trigger flag.
    cue::TimelineMarker elapsed_mode = warn;
    elapsed_mode.time_mode = cue::MarkerTimeMode::elapsed;
    elapsed_mode.time_ms = 59000;
    cue::TimelineMarker disabled = warn;
    disabled.trigger_enabled = false;
    disabled.time_ms = 59000;
    // The two decoys come before the real marker, so a search that settles for the first marker
    // would give the wrong result.
    t.markers = {elapsed_mode, disabled, warn};
    load({t, visual("I", cue::CueType::image)});

    run("T", CuePhase::running, 60000);
    advance(10000);
    // The 5000 ms spent paused must not shorten the countdown: 60000 less the 10000 played leaves
    // 50000.
    ASSERT_TRUE(engine->pause(cue::CueId("T")).has_value());
    advance(5000);
    ASSERT_TRUE(engine->resume(cue::CueId("T")).has_value());
    testing_view(*engine).sync_program_output_overlays();
    ASSERT_EQ(main_output().overlays.size(), 1u);
    // This reference is read before the next sync, which rebuilds the overlays.
    const output::OutputOverlay& overlay = main_output().overlays[0];
    EXPECT_EQ(overlay.remaining_ms, 50000u);
    EXPECT_EQ(overlay.label, "Interval");
    EXPECT_EQ(overlay.position, cue::TimerOverlayPosition::top_left);
    EXPECT_FALSE(overlay.warning);
    EXPECT_FALSE(overlay.finished);

    // Played time is now 10000 + 39999 = 49999 ms, one millisecond before the warning.
    advance(39999);
    testing_view(*engine).sync_program_output_overlays();
    EXPECT_EQ(main_output().overlays.at(0).remaining_ms, 10001u);
    EXPECT_FALSE(main_output().overlays[0].warning);
    // At exactly 10000 ms left the warning is on, so the marker's own time is included.
    advance(1);
    testing_view(*engine).sync_program_output_overlays();
    EXPECT_EQ(main_output().overlays.at(0).remaining_ms, 10000u);
    EXPECT_TRUE(main_output().overlays[0].warning);
    // The timer has now run 70000 ms of its 60000. The remaining time stops at 0 and must not
    // wrap, as it is unsigned.
    advance(20000);
    testing_view(*engine).sync_program_output_overlays();
    EXPECT_EQ(main_output().overlays.at(0).remaining_ms, 0u);

    // An image cue running, a paused timer, or the test pattern: none.
    run("I", CuePhase::running, 0);
    // Phase and pause instant are written together, because a paused timer needs both; they are
    // undone together below.
    timer("T").phase = CuePhase::paused;
    timer("T").paused_at = now();
    testing_view(*engine).sync_program_output_overlays();
    EXPECT_TRUE(main_output().overlays.empty());
    timer("T").phase = CuePhase::running;
    timer("T").paused_at.reset();
    // T is running again, so the test pattern is the one thing left that can keep the overlay
    // away.
    main_output().display_mode = output::OutputDisplayMode::test_pattern;
    testing_view(*engine).sync_program_output_overlays();
    EXPECT_TRUE(main_output().overlays.empty());
}

TEST_F(ProgramOutputs, TheTickRebuildsTheOverlays) {
    cue::Cue t = make_cue("T", cue::CueType::timer);
    t.duration_ms = 60000;
    load({t});
    // This test starts the cue by a GO, and the overlay is there at once without a separate sync.
    ASSERT_TRUE(testing_view(*engine).go_cue_id(cue::CueId("T")).has_value());
    ASSERT_EQ(main_output().overlays.size(), 1u);
    EXPECT_EQ(main_output().overlays[0].remaining_ms, 60000u);
    advance(1000);
    // The tick alone brings the countdown to 60000 - 1000 = 59000; the overlays are not synced by
    // hand here.
    testing_view(*engine).process_timers();
    EXPECT_EQ(main_output().overlays.at(0).remaining_ms, 59000u);
    ASSERT_TRUE(engine->pause(cue::CueId("T")).has_value());
    // The overlay is checked after the next tick, which leaves out the timer that has been paused.
    testing_view(*engine).process_timers();
    EXPECT_TRUE(main_output().overlays.empty());
}

// ---- Step targets ----------------------------------------------------------------

TEST_F(ProgramOutputs, StepTargetsAreTheNextPresentationStepAfterThePosition) {
    const auto step = [](std::uint64_t at, cue::MarkerTimeMode mode) {
        cue::TimelineMarker m;
        m.time_ms = at;
        m.time_mode = mode;
        m.category = cue::TimelineMarkerCategory::presentation_step;
        return m;
    };
    using cue::MarkerTimeMode;
    cue::Cue elapsed = visual("E", cue::CueType::video);
    // This marker lies between the two steps but is no presentation step. If it counted, the
    // target after 5000 would be 6000.
    cue::TimelineMarker other = step(6000, MarkerTimeMode::elapsed);
    other.category = cue::TimelineMarkerCategory::none;
    // The steps are out of order and 8000 appears twice, so the next one has to be found by its
    // time and not by its place in the list.
    elapsed.markers = {step(8000, MarkerTimeMode::elapsed), other, step(5000, MarkerTimeMode::elapsed),
                       step(8000, MarkerTimeMode::elapsed)};
    cue::Cue remaining = visual("R", cue::CueType::video);
    remaining.start_offset_ms = 1000;
    remaining.duration_ms = 10000;
    // A remaining step is turned into a media time as offset + duration - remaining: 1000 + 10000
    // - 3000 = 8000.
    remaining.markers = {step(3000, MarkerTimeMode::remaining)};
    cue::Cue short_media = remaining;
    short_media.id = cue::CueId("Short");
    // The step lies 3000 ms before the end of a cue that lasts 2000, so it would fall before the
    // beginning. It is held at the offset, 1000.
    short_media.duration_ms = 2000;
    cue::Cue far = visual("Far", cue::CueType::video);
    // Adding played time to the largest offset would overflow. A wrapped sum would be a small
    // number and would wrongly find the step at 5000.
    far.start_offset_ms = std::numeric_limits<std::uint64_t>::max();
    far.markers = {step(5000, MarkerTimeMode::elapsed)};
    load({elapsed, remaining, short_media, far});

    const auto target = [&](std::string_view id, std::optional<std::uint64_t> at) {
        return testing_view(*engine).compute_video_step_target_ms(cue::CueId(std::string(id)), at);
    };
    EXPECT_EQ(target("E", 0), 5000u);
    // The target must lie strictly after the position; standing on a step gives the following one.
    EXPECT_EQ(target("E", 5000), 8000u);
    // The second step at 8000 is not after 8000 either, so a duplicate does not hold the position
    // in place.
    EXPECT_EQ(target("E", 8000), std::nullopt);
    EXPECT_EQ(target("R", 0), 8000u);
    EXPECT_EQ(target("Short", 0), 1000u);
    EXPECT_EQ(target("missing", 0), std::nullopt);
    // Without a position: the offset plus the time played.
    run("R", CuePhase::running, 10000);
    // The position is 1000 + 500 = 1500, still before the step at 8000.
    advance(500);
    EXPECT_EQ(target("R", std::nullopt), 8000u);
    // Played time is now 7500 ms, so the position is 8500 and the step has been passed.
    advance(7000);
    EXPECT_EQ(target("R", std::nullopt), std::nullopt);
    run("Far", CuePhase::running, 0);
    advance(10);
    EXPECT_EQ(target("Far", std::nullopt), std::nullopt);
}

// ---- Test patterns and commissioning ---------------------------------------------

TEST_F(ProgramOutputs, CommissioningKeepsOneEntryPerOutput) {
    using output::CommissioningPattern;
    // Changing the pattern of an output that was never started must not create an entry for it.
    engine->output_commissioning_set_pattern("never", CommissioningPattern::focus);
    EXPECT_FALSE(engine->outputs().visual().commissioning().contains("never"));

    engine->output_commissioning_start("side", CommissioningPattern::checkerboard);
    advance(250);
    // A second start replaces the pattern and the start time, so the entry equals a new one
    // stamped 250 ms later.
    engine->output_commissioning_start("side", CommissioningPattern::focus);
    EXPECT_EQ(
        engine->outputs().visual().commissioning().at("side"),
        (output::CommissioningOutputState{true, CommissioningPattern::focus, testing_view(*engine).engine_now_ms()}));
    advance(250);
    // A change of pattern also stamps the current time, so the start time tells when the present
    // pattern began.
    engine->output_commissioning_set_pattern("side", CommissioningPattern::gradient);
    EXPECT_EQ(engine->outputs().visual().commissioning().at("side"),
              (output::CommissioningOutputState{true, CommissioningPattern::gradient,
                                                testing_view(*engine).engine_now_ms()}));
    // An inactive entry is not changed.
    VisualProgramTestView::put_commissioning(engine->outputs().visual(), "idle",
                                             output::CommissioningOutputState{false, {}, 3});
    engine->output_commissioning_set_pattern("idle", CommissioningPattern::focus);
    // The entry was made with a default pattern, and alignment_grid is that default, so focus was
    // not taken over.
    EXPECT_EQ(engine->outputs().visual().commissioning().at("idle").pattern, CommissioningPattern::alignment_grid);

    EXPECT_EQ(json::dump(member(member(state_value(*engine), "commissioning_output"), "side")),
              R"({"active":true,"pattern":"gradient","started_at_engine_ms":)" +
                  std::to_string(testing_view(*engine).engine_now_ms()) + "}");
    engine->output_commissioning_stop("side");
    // Stopping an output without an entry does nothing.
    engine->output_commissioning_stop("nothing");
    EXPECT_FALSE(engine->outputs().visual().commissioning().contains("side"));
    // The idle entry is still held, so the object is still published and just the key for "side"
    // is gone.
    EXPECT_FALSE(member(state_value(*engine), "commissioning_output").find("side"));
}

TEST_F(ProgramOutputs, TheQuickTestPatternBlanksTheMainProgramWithoutStoppingCues) {
    load({visual("V", cue::CueType::video)});
    add(visual("V", cue::CueType::video));
    run("V", CuePhase::running, 0);
    // The pattern takes the main output away from the visuals: the list and the source fields are
    // emptied, and an entry for the main output is made.
    engine->output_test_pattern();
    EXPECT_EQ(main_output().display_mode, output::OutputDisplayMode::test_pattern);
    EXPECT_TRUE(main_output().visuals.empty());
    EXPECT_FALSE(main_output().source_cue_id.has_value());
    EXPECT_FALSE(main_output().video_path.has_value());
    EXPECT_EQ(engine->outputs().visual().commissioning().at(kMain).pattern, output::CommissioningPattern::colour_grid);
    // The timer runs on under the pattern; what the output shows and what the cues do are separate
    // here.
    EXPECT_EQ(phase("V"), CuePhase::running);

    engine->output_stop_test_pattern();
    EXPECT_EQ(main_output().display_mode, output::OutputDisplayMode::black);
    EXPECT_FALSE(engine->outputs().visual().commissioning().contains(kMain));
    // Also without a test pattern shown before.
    add(visual("V", cue::CueType::video));
    engine->output_stop_test_pattern();
    EXPECT_EQ(main_output().display_mode, output::OutputDisplayMode::black);
    EXPECT_TRUE(main_output().visuals.empty());
}

// ---- The visual program alone --------------------------------------------------

VisualProgram::CueLookup no_show_cues() {
    return [](const cue::CueId&) -> const cue::Cue* { return nullptr; };
}

// Builds a video entry still waiting for its sync, without an engine or a cue behind it.
output::ProgramVisualEntry syncing_video(std::string id) {
    output::ProgramVisualEntry entry;
    entry.cue_id = cue::CueId(std::move(id));
    entry.cue_type = cue::CueType::video;
    entry.media_path = "/media/" + entry.cue_id.text + ".mp4";
    entry.video_state = output::ProgramVisualVideoState{};
    entry.video_state->sync_pending = true;
    return entry;
}

// The ids of the outputs the program holds a state for.
std::vector<std::string> output_ids(const VisualProgram& program) {
    std::vector<std::string> ids;
    for (const auto& [id, output] : program.program_outputs()) ids.push_back(id);
    return ids;
}

// A looked-up output that was added would reach the front end as a black
// output nobody named.
TEST(VisualProgram, LookingUpAnOutputNeverAddsOne) {
    VisualProgram program;
    // A new program already holds the main output, so the tests count from one and not from none.
    EXPECT_EQ(output_ids(program), (std::vector<std::string>{kMain}));
    program.show_visual("side", syncing_video("S"), 0, no_show_cues());
    program.show_visual(kMain, syncing_video("M"), 0, no_show_cues());
    const std::vector<std::string> named{kMain, "side"};
    ASSERT_EQ(output_ids(program), named);

    // An unknown output and a known output without that cue both give null: S is on "side", so
    // asking for it on the main output finds nothing.
    EXPECT_EQ(program.visual_on("ghost", cue::CueId("S")), nullptr);
    EXPECT_EQ(program.visual_on(kMain, cue::CueId("S")), nullptr);
    EXPECT_EQ(program.find_visual(cue::CueId("nothing")), nullptr);
    // Without an output id the search goes over the outputs, so it finds S on "side".
    ASSERT_NE(program.find_visual(cue::CueId("S")), nullptr);
    // These three calls would change something on a known output. With an unknown id they must do
    // nothing and leave no trace.
    program.end_video_sync_wait("ghost", cue::CueId("S"));
    program.change_commissioning_pattern("ghost", output::CommissioningPattern::focus, 5);
    program.stop_commissioning("ghost");
    EXPECT_EQ(output_ids(program), named);
    EXPECT_TRUE(program.commissioning().empty());

    // The wait ends for the cue on the output named, and for no other.
    EXPECT_TRUE(program.find_visual(cue::CueId("S"))->video_state->sync_pending);
    program.end_video_sync_wait("side", cue::CueId("S"));
    EXPECT_FALSE(program.find_visual(cue::CueId("S"))->video_state->sync_pending);
    // M waits on the main output and keeps waiting, which shows that ending the wait for S did not
    // reach it.
    EXPECT_TRUE(program.find_visual(cue::CueId("M"))->video_state->sync_pending);
}

TEST(VisualProgram, ClearingTheNextInterruptsOnlyATransitionUnderWay) {
    using video_transition::VideoTransitionState;
    struct Case {
        VideoTransitionState before;
        VideoTransitionState after;
    };
    // Preparing, ready and taking are the states under way and turn to interrupted. The other four
    // are at rest or already over, and must keep how they ended.
    const Case cases[] = {
        {VideoTransitionState::idle, VideoTransitionState::idle},
        {VideoTransitionState::preparing, VideoTransitionState::interrupted},
        {VideoTransitionState::ready, VideoTransitionState::interrupted},
        {VideoTransitionState::taking, VideoTransitionState::interrupted},
        {VideoTransitionState::completed, VideoTransitionState::completed},
        {VideoTransitionState::interrupted, VideoTransitionState::interrupted},
        {VideoTransitionState::failed, VideoTransitionState::failed},
    };
    for (const Case& c : cases) {
        // Each case gets a program of its own, so no state carries over from the case before.
        VisualProgram program;
        video_transition::VideoNextState next;
        next.cue_id = cue::CueId("N");
        video_transition::VideoTransition transition;
        transition.state = c.before;
        VisualProgramTestView::put_video_records(program, std::nullopt, next, transition);

        // The cleared Next is handed back to the caller, while the program itself no longer holds
        // it.
        const std::optional<video_transition::VideoNextState> cleared = program.clear_next();
        ASSERT_TRUE(cleared.has_value());
        EXPECT_EQ(cleared->cue_id, cue::CueId("N"));
        EXPECT_FALSE(program.video_next().has_value());
        // The transition record stays after its Next is gone; at most its state changes.
        ASSERT_TRUE(program.video_transition().has_value());
        EXPECT_EQ(program.video_transition()->state, c.after) << static_cast<int>(c.before);
    }
    // Nothing prepared: nothing cleared, and no transition appears.
    VisualProgram empty;
    EXPECT_FALSE(empty.clear_next().has_value());
    EXPECT_FALSE(empty.video_transition().has_value());
}

// GO may change the cue list under a Take; a cut whose cue went keeps the program.
TEST(VisualProgram, ACutTakesTheNextsOffsetAndKeepsTheProgramWhenItsCueIsGone) {
    // The cue is not muted, from which the cut derives audio_active. It is given no offset here,
    // so the 1500 below can come just from the Next's record.
    cue::Cue taken = visual("W", cue::CueType::video);
    taken.video_muted = false;
    video_transition::VideoNextState next;
    next.cue_id = taken.id;
    next.start_offset_ms = 1500;
    video_transition::VideoProgramState shown;
    shown.cue_id = cue::CueId("V");
    video_transition::VideoTransition transition;
    transition.state = video_transition::VideoTransitionState::taking;

    VisualProgram lost;
    VisualProgramTestView::put_video_records(lost, shown, next, transition);
    // A null cue stands for one that has left the list. The transition still completes and the
    // Next is dropped, but the shown program stays complete, as there is nothing to replace it
    // with.
    lost.complete_cut(nullptr, 40);
    EXPECT_EQ(lost.video_program(), std::optional(shown));
    EXPECT_FALSE(lost.video_next().has_value());
    EXPECT_EQ(lost.video_transition()->state, video_transition::VideoTransitionState::completed);
    // The finish time is the value handed in, not one read from a clock.
    EXPECT_EQ(lost.video_transition()->finished_at_ms, 40u);

    VisualProgram cut;
    VisualProgramTestView::put_video_records(cut, shown, next, transition);
    cut.complete_cut(&taken, 40);
    ASSERT_TRUE(cut.video_program().has_value());
    EXPECT_EQ(cut.video_program()->cue_id, cue::CueId("W"));
    // The new program begins at the offset recorded in the Next, 1500, and is running.
    EXPECT_EQ(cut.video_program()->position_ms, 1500u);
    EXPECT_TRUE(cut.video_program()->audio_active);
    EXPECT_FALSE(cut.video_program()->is_paused);
}

}  // namespace
}  // namespace tiberlin::core::testing
