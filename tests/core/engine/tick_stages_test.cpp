// One periodic tick as a whole: the timing and meter throttles, GO of cues
// queued by the stages before it, the end of a cue's LTC output, the stop of
// an MTC listener its device asked for, visual transitions moving on and
// finishing, and the runtime context flag held for the length of the tick.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "audio/meter_reading.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/publish/publication.hpp"
#include "cue/types/visual_transition.hpp"
#include "outputs/http/http_response.hpp"
#include "outputs/http/request_thread.hpp"
#include "showfeed/publisher.hpp"
#include "showfeed/snapshot.hpp"
#include "support/audio_outputs_view.hpp"
#include "support/engine_test_view.hpp"
#include "support/playback_view.hpp"
#include "support/publication_view.hpp"
#include "timecode/active_cue_ltc_output.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;

// Drives the engine by hand, one tick at a time. A test loads cues, moves the fixture's clock with
// advance, and calls tick, which runs process_timers once and hands back the events raised since
// they were last taken. Events already taken do not come back, so a test that starts a cue often
// calls events() first to drop what GO raised, and counts over several ticks can be added up.
// Meter levels, failures and stopped voices go through the fake backend, and state that raises no
// event is read through the test views.
cue::Cue stage_wait_cue(std::string id, std::uint64_t duration_ms) {
    cue::Cue c = make_cue(std::move(id), cue::CueType::wait);
    c.duration_ms = duration_ms;
    return c;
}

class TickStages : public EngineTest {
protected:
    TickStages() : EngineTest(/*fake_backend=*/true) {}

    // Bound while the fixture is built: the base class is constructed before this member, so the
    // view is already there to dereference.
    TestBackend& backend = *h.backend_view;

    // Ticks, then the events raised.
    std::vector<std::string> tick() {
        testing_view(*engine).process_timers();
        return events();
    }
    // Replaces the whole reading of "a", with one level in all three numeric fields, so two calls
    // with different levels always differ and two with the same level never do.
    void set_meter(float level) { backend.meters["a"] = audio::MeterReading{level, level, level, std::nullopt}; }
};

TEST_F(TickStages, WithoutTimersNeitherTimingNorMetersArePublished) {
    // Each pass waits 250 ms, longer than the 200 ms throttle, and brings a new level, so neither
    // throttle can explain the silence; what is lacking is a running timer.
    for (int i = 0; i < 5; ++i) {
        set_meter(0.1f * static_cast<float>(i));
        advance(250);
        const auto seen = tick();
        EXPECT_EQ(count_prefix(seen, "cue_timing_updated"), 0u);
        EXPECT_EQ(count_prefix(seen, "audio_meters_updated"), 0u);
    }
}

TEST_F(TickStages, TimingAtMostEvery200MsAndMetersWithItOnlyWhenTheyChanged) {
    // The steps below add up to 850 ms, far short of the 60 s wait, so the cue keeps its timer
    // through all of them.
    load({stage_wait_cue("a", 60'000)});
    ASSERT_TRUE(engine->go());
    events();
    set_meter(0.5f);

    // An empty meter leaves the backend's reading as it was, which is how a step asks whether
    // unchanged readings are repeated.
    struct Step {
        std::uint64_t advance_ms;
        std::optional<float> meter;  // a new reading before the tick
        std::size_t timing, meters;
    };
    // Traced on the clock: 0.7 arrives at 250 ms, is held back there and at 350 ms, and goes out
    // at 400 ms. At 600 ms timing is due but the level is the same; at 850 ms timing and 0.2 go
    // out together.
    const std::vector<Step> steps{
        {0, {}, 0, 0},       // the engine started 0 ms ago
        {199, {}, 0, 0},     //
        {1, {}, 1, 1},       // 200 ms: first timing, first readings
        {50, 0.7f, 0, 0},    // changed readings wait for the next timing
        {100, {}, 0, 0},     //
        {50, {}, 1, 1},      // 200 ms after the last: timing and the changed readings
        {200, {}, 1, 0},     // unchanged readings are not sent again
        {250, 0.2f, 1, 1},   //
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        advance(steps[i].advance_ms);
        if (steps[i].meter) set_meter(*steps[i].meter);
        const auto seen = tick();
        EXPECT_EQ(count_prefix(seen, "cue_timing_updated"), steps[i].timing) << "step " << i;
        EXPECT_EQ(count_prefix(seen, "audio_meters_updated"), steps[i].meters) << "step " << i;
    }
    // After the last step has sent 0.2, the readings the engine keeps must equal the backend's.
    EXPECT_EQ(AudioOutputsTestView::meter_readings(engine->outputs().audio()), backend.meters);
}

TEST_F(TickStages, CuesQueuedByTheLightPassGoInTheSameTick) {
    cue::Cue a = stage_wait_cue("a", 100);
    a.continue_mode = cue::ContinueMode::auto_continue;
    load({a, stage_wait_cue("b", 1000)});
    ASSERT_TRUE(engine->go());
    events();
    // Exactly the length of "a", so its end and the start of "b" must both show in the one tick
    // that follows.
    advance(100);
    const auto seen = tick();
    EXPECT_EQ(count_prefix(seen, "cue_completed a"), 1u);
    EXPECT_EQ(count_prefix(seen, "cue_started b"), 1u);
    // An empty queue shows that "b" was taken out of it, not left for the next tick.
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
}

TEST_F(TickStages, CuesQueuedByAnHttpResultGoInTheSameTick) {
    cue::Cue http = make_cue("h", cue::CueType::http);
    http.continue_mode = cue::ContinueMode::auto_continue;
    load({http, stage_wait_cue("b", 1000)});
    // The request thread's end of the channel, held by the test.
    auto [sender, receiver] = util::Channel<outputs::http::HttpRequestResult>::make();
    // Puts the request in by hand, with no GO and no network. The receiver moves to the playback
    // state while the test keeps the sender, so it decides when the result arrives.
    testing_view(*engine).playback().track_http_request(PendingHttpRequest{std::move(receiver), CueId("h")});

    // The channel is open but empty: the request has to stay pending, neither completed nor
    // failed.
    EXPECT_EQ(count_prefix(tick(), "cue_completed"), 0u);
    sender.send(outputs::http::HttpResponseSummary{200, true, "OK"});
    const auto seen = tick();
    EXPECT_EQ(count_prefix(seen, "cue_completed h"), 1u);
    EXPECT_EQ(count_prefix(seen, "cue_started b"), 1u);
    EXPECT_TRUE(testing_view(*engine).playback().http_requests().empty());
}

TEST_F(TickStages, AnHttpRequestThreadThatNeverReportsFailsItsCue) {
    // A thread that cannot start reports that as its result; one that ends
    // without a result drops its end of the channel.
    const std::vector<std::pair<bool, std::string>> cases{
        {true, "cue_playback_error h Failed to start HTTP request thread: "},
        {false, "cue_playback_error h HTTP worker disconnected"},
    };
    for (const auto& [start_fails, expected] : cases) {
        load({make_cue("h", cue::CueType::http)});
        auto [sender, receiver] = util::Channel<outputs::http::HttpRequestResult>::make();
        if (start_fails) {
            // The last argument takes the place of the thread launcher and throws as std::thread
            // does when the system has no thread to give. The error must come back through the
            // sender as a result, not escape to the caller.
            outputs::http::spawn_http_request({}, std::move(sender), std::nullopt, [](std::function<void()>) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            });
        } else {
            // The local takes the sender over and is destroyed at the end of this block, which
            // closes the channel with nothing sent.
            auto gone = std::move(sender);
        }
        testing_view(*engine).playback().track_http_request(PendingHttpRequest{std::move(receiver), CueId("h")});

        const auto seen = tick();
        // Matched by prefix, because in the first case the text after the colon comes from the
        // system error and can differ between platforms.
        EXPECT_EQ(count_prefix(seen, expected), 1u) << expected;
        EXPECT_EQ(count_prefix(seen, "cue_completed"), 0u);
        EXPECT_TRUE(testing_view(*engine).playback().http_requests().empty());
        // Fatal on purpose: the next line dereferences the result.
        ASSERT_NE(testing_view(*engine).playback().send_result(CueId("h")), nullptr);
        EXPECT_FALSE(testing_view(*engine).playback().send_result(CueId("h"))->success);
        EXPECT_EQ(testing_view(*engine).playback().last_error_cue_id(), CueId("h"));
    }
}

TEST_F(TickStages, ACueLtcOutputEndsAtItsDeadline) {
    engine->outputs().ltc().start_cue(timecode::ActiveCueLtcOutput{"a", "ltc-voice", std::nullopt, 500}, nullptr, {});
    // One millisecond before the 500 ms deadline the output must survive a tick; at exactly 500 ms
    // it must go, so the deadline itself counts as reached.
    advance(499);
    tick();
    ASSERT_NE(engine->outputs().ltc().cue_output(), nullptr);
    advance(1);
    tick();
    EXPECT_EQ(engine->outputs().ltc().cue_output(), nullptr);
    // The whole list is compared, so stopping the voice twice, or another voice as well, would
    // fail here.
    EXPECT_EQ(backend.stopped, std::vector<std::string>{"ltc-voice"});
}

TEST_F(TickStages, AnMtcStopRequestStopsTheListenerOnce) {
    // Label and stop request are set straight in the playback state, so no MTC device is needed.
    PlaybackTestView::set_mtc_device_label(testing_view(*engine).playback(), "MTC In");
    PlaybackTestView::request_mtc_stop(testing_view(*engine).playback());
    EXPECT_EQ(count_prefix(tick(), "timecode_updated"), 1u);
    EXPECT_FALSE(testing_view(*engine).playback().mtc_input().stop_requested());
    EXPECT_FALSE(testing_view(*engine).playback().mtc_input().device_label().has_value());
    // The first tick used the request up, so the second has nothing to stop and announces nothing.
    EXPECT_EQ(count_prefix(tick(), "timecode_updated"), 0u);
}

TEST_F(TickStages, TheRuntimeContextFlagIsRestoredAfterTheTick) {
    // Both values are needed: a tick that simply cleared the flag would pass with false and fail
    // with true.
    for (bool before : {false, true}) {
        testing_view(*engine).playback().restore_runtime_context(before);
        testing_view(*engine).process_timers();
        EXPECT_EQ(testing_view(*engine).playback().runtime_context(), before);
    }

    // A stage that throws (here the last one, the meter read after timing
    // went out) must not leave the flag set for everything after the tick.
    load({stage_wait_cue("w", 60'000)});
    ASSERT_TRUE(engine->go());
    // Past the 200 ms throttle, so timing is due and the meter read that is to fail really
    // happens.
    advance(500);
    backend.fail_meter_reads = true;
    testing_view(*engine).playback().restore_runtime_context(false);
    // The exception leaves process_timers, so the flag has to be restored while the stack unwinds.
    EXPECT_THROW(testing_view(*engine).process_timers(), std::runtime_error);
    EXPECT_FALSE(testing_view(*engine).playback().runtime_context());
}

TEST_F(TickStages, VisualTransitionsMoveOnAndFinish) {
    cue::VisualTransitionConfig fade;
    fade.transition_type = cue::VisualTransitionType::fade;
    fade.duration_ms = 1000;
    cue::Cue image = make_cue("i", cue::CueType::image);
    image.image_path = file("still.png");
    // With a length of 0 the image does not end by itself: it is still on the output when stop is
    // called.
    image.duration_ms = 0;
    image.visual_enter_transition = fade;
    // The enter transition already has its copy, so the new easing reaches the exit transition
    // alone.
    fade.easing = cue::VisualTransitionEasing::ease_in;
    image.visual_exit_transition = fade;
    load({image});
    ASSERT_TRUE(engine->go());
    ASSERT_EQ(main_output().visuals.size(), 1u);

    advance(250);
    tick();
    ASSERT_TRUE(main_output().visuals[0].transition.has_value());
    // 250 ms of a 1000 ms fade without ease-in is a quarter, 250 in thousandths.
    EXPECT_EQ(main_output().visuals[0].transition->progress_permillage, 250);
    EXPECT_EQ(main_output().visuals[0].transition->phase, cue::VisualTransitionPhase::entering);
    advance(750);
    tick();
    EXPECT_FALSE(main_output().visuals[0].transition.has_value());

    // Stopped: the visual fades out (eased in) and then leaves the output.
    ASSERT_TRUE(engine->stop(CueId("i")));
    events();
    // Stopping does not take the visual away at once; it has to stay for its exit fade.
    ASSERT_EQ(main_output().visuals.size(), 1u);
    advance(500);
    tick();
    ASSERT_TRUE(main_output().visuals[0].transition.has_value());
    // Half of the fade has passed, yet progress is 250 and not 500: easing in starts slowly, here
    // as 0.5 squared, 0.25.
    EXPECT_EQ(main_output().visuals[0].transition->progress_permillage, 250);
    EXPECT_EQ(main_output().visuals[0].transition->phase, cue::VisualTransitionPhase::exiting);
    advance(500);
    const auto seen = tick();
    EXPECT_TRUE(main_output().visuals.empty());
    EXPECT_FALSE(main_output().source_cue_id.has_value());
    // The stop already ended the cue; the end of its fade does not stop it again.
    EXPECT_EQ(count_prefix(seen, "cue_stopped"), 0u);
}

TEST_F(TickStages, AnImageWithAnExitFadeCompletesOnceAndLeavesItsOutput) {
    cue::VisualTransitionConfig fade;
    fade.transition_type = cue::VisualTransitionType::fade;
    fade.duration_ms = 400;
    cue::Cue image = make_cue("i", cue::CueType::image);
    image.image_path = file("still.png");
    image.duration_ms = 1000;
    image.visual_exit_transition = fade;
    image.continue_mode = cue::ContinueMode::auto_continue;
    load({image, stage_wait_cue("next", 5000)});
    ASSERT_TRUE(engine->go());
    events();

    advance(1000);
    // The sum runs over three ticks, at 1000 ms, at 1400 ms and once more at 1400 ms, so the test
    // does not fix which one completes the cue but catches a second completion.
    std::size_t completed = count_prefix(tick(), "cue_completed i");
    ASSERT_EQ(main_output().visuals.size(), 1u);
    advance(400);
    completed += count_prefix(tick(), "cue_completed i");
    completed += count_prefix(tick(), "cue_completed i");
    // Completed once, whether at the end of its length or of its exit.
    EXPECT_EQ(completed, 1u);
    EXPECT_TRUE(main_output().visuals.empty());
    EXPECT_EQ(testing_view(*engine).playback().last_completed_cue_id(), CueId("i"));
    EXPECT_FALSE(testing_view(*engine).playback().timers().has(CueId("i")));
    // Auto-continue started "next", whose 5000 ms cannot have run out yet, while the image's own
    // timer is gone.
    EXPECT_TRUE(testing_view(*engine).playback().timers().has(CueId("next")));
}

// Keeps a copy of each snapshot it is given. Read received after wait_delivered has returned,
// since delivery is not finished when the transport call comes back.
class CountingFeed final : public showfeed::SnapshotSubscriber {
public:
    std::vector<showfeed::ShowFeedSnapshot> received;
    void on_snapshot(const showfeed::ShowFeedSnapshot& s) override { received.push_back(s); }
};

TEST_F(TickStages, OperatorTransportsPublishTheShowFeed) {
    auto feed = std::make_shared<CountingFeed>();
    testing_view(*engine).publication().follow_show_feed(feed);
    load({stage_wait_cue("a", 10'000)});

    auto& publisher = core::PublicationTestView::show_feed(testing_view(*engine).publication());
    // No tick runs in this test, so the snapshots must come from the transport calls themselves.
    ASSERT_TRUE(engine->go());
    showfeed::ShowFeedPublisherTestView::wait_delivered(publisher);
    ASSERT_FALSE(feed->received.empty());
    // Looks at the latest snapshot, because how many GO and the load before it produce is left
    // open.
    EXPECT_EQ(feed->received.back().running_cue_ids, std::vector<std::string>{"a"});

    advance(5);
    const std::size_t before = feed->received.size();
    ASSERT_TRUE(engine->pause(std::nullopt));
    showfeed::ShowFeedPublisherTestView::wait_delivered(publisher);
    // Pause, by contrast, must publish exactly one snapshot, which lists "a" as paused.
    ASSERT_EQ(feed->received.size(), before + 1);
    EXPECT_EQ(feed->received.back().paused_cue_ids, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tiberlin::core::testing
