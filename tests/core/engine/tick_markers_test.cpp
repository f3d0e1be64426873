// Timeline markers in the periodic tick: a marker fires once per run of its
// cue as the playhead passes it (a marker at 0 on the first look), not again
// after a seek back; "remaining" markers count back from the end; cue
// launches are refused for loops and past the nesting limit; mappings are
// announced, refused for a delay or a looping cue target, and run and
// reported, a mapping without target as a failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/playback/markers.hpp"
#include "cue/types/timeline_marker.hpp"
#include "support/engine_test_view.hpp"
#include "support/playback_view.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;

// The duration is the wait itself, so the run advances with the test clock alone. Targets are
// given 100'000 ms so that they outlast every tick a test makes.
cue::Cue wait_cue(std::string id, std::uint64_t duration_ms) {
    cue::Cue c = make_cue(std::move(id), cue::CueType::wait);
    c.duration_ms = duration_ms;
    return c;
}

// The id is derived from the time, 5000 giving "m-5000", which is what the expected event lines
// name. Two markers made for the same time would therefore share an id, so give one cue different
// times. The time counts from the start unless the caller changes time_mode.
cue::TimelineMarker marker_to(std::string target, std::uint64_t time_ms, std::string name = "M") {
    cue::TimelineMarker m;
    m.id = "m-" + std::to_string(time_ms);
    m.name = std::move(name);
    m.time_ms = time_ms;
    m.trigger_enabled = true;
    m.trigger_cue_id = CueId(std::move(target));
    return m;
}

// Only enabled, id and target are filled in, and a test that wants a delay or a disabled mapping
// alters the returned value. The action defaults to go; arm is the other one used here.
triggers::TriggerMapping cue_mapping(std::string id, std::string target,
                                     triggers::InternalCueAction action = triggers::InternalCueAction::go) {
    triggers::TriggerMapping m;
    m.id = std::move(id);
    m.enabled = true;
    m.target = triggers::TriggerTarget{triggers::InternalCueTarget{CueId(std::move(target)), action}};
    return m;
}

// Each test loads cues, starts one, then moves the clock and reads what a single tick reported.
// The helpers share the fixture's engine, clock and event outbox, so their calls must come in that
// order.
class TickMarkers : public EngineTest {
protected:
    // Moves the clock first and then runs one tick, so the engine sees the whole step at once: a
    // marker inside the step is passed, not landed on. The returned events are only those since
    // the last read, which is why a later call can expect a count of zero.
    std::vector<std::string> tick_at(std::uint64_t ms_later) {
        advance(ms_later);
        testing_view(*engine).process_timers();
        return events();
    }
    // The events of the start are read and dropped, so the next tick_at returns only what came
    // after it. A failed ASSERT leaves this helper but not the calling test, which runs on.
    void go(std::string_view id) {
        ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId(std::string(id))));
        events();
    }
    // Puts the cue's playhead back to `ms` into its running phase.
    void seek(std::string_view id, std::uint64_t ms) {
        // Works on the timer alone: the phase start is placed `ms` before now and earlier pause
        // time is cleared, since it would otherwise shift the position. The record of fired
        // markers is left as it was, and that is what the seek test relies on.
        CueTimer& t = PlaybackTestView::timer(testing_view(*engine).playback(), CueId(std::string(id)));
        t.phase_started_at = h.clock->now_mono() - std::chrono::milliseconds(ms);
        t.total_paused = {};
    }
};

TEST_F(TickMarkers, AMarkerFiresOnceAsThePlayheadPassesItAndNotAgainAfterASeekBack) {
    cue::Cue a = wait_cue("a", 20'000);
    a.markers = {marker_to("t", 5000)};
    load({a, wait_cue("t", 100'000)});
    go("a");

    EXPECT_EQ(count_prefix(tick_at(4900), "marker_triggered"), 0u);
    // The playhead goes from 4900 to 5100, so 5000 lies inside this step although no tick falls on
    // it.
    auto seen = tick_at(200);
    EXPECT_EQ(count_prefix(seen, "marker_triggered m-5000 M a t"), 1u);
    EXPECT_EQ(count_prefix(seen, "cue_started t"), 1u);
    EXPECT_EQ(count_prefix(tick_at(200), "marker_triggered"), 0u);

    seek("a", 1000);
    EXPECT_EQ(count_prefix(tick_at(0), "marker_triggered"), 0u);
    EXPECT_EQ(count_prefix(tick_at(4500), "marker_triggered"), 0u);  // through 5000 again
    // 1000 from the seek plus 4500 gives 5500, so the playhead was followed past the marker and
    // the silence above is not due to a stalled position.
    EXPECT_EQ(testing_view(*engine).playback().marker_position(CueId("a")), std::optional<std::uint64_t>(5500));
}

TEST_F(TickMarkers, AMarkerAtZeroFiresOnTheFirstLook) {
    cue::Cue a = wait_cue("a", 20'000);
    a.markers = {marker_to("t", 0)};
    load({a, wait_cue("t", 100'000)});
    go("a");
    // No time has passed since the start, so the playhead is still at 0 and has crossed nothing.
    // The first look must count a marker at its own position as reached.
    EXPECT_EQ(count_prefix(tick_at(0), "marker_triggered"), 1u);
    EXPECT_EQ(count_prefix(tick_at(100), "marker_triggered"), 0u);
}

TEST_F(TickMarkers, ARemainingMarkerCountsBackFromTheEnd) {
    cue::Cue a = wait_cue("a", 10'000);
    cue::TimelineMarker m = marker_to("t", 1000);
    m.time_mode = cue::MarkerTimeMode::remaining;
    a.markers = {m};
    load({a, wait_cue("t", 100'000)});
    go("a");
    // With 1000 remaining of 10'000 the marker lies at 9000: 8900 is short of it and the next
    // tick, at 9100, is past it.
    EXPECT_EQ(count_prefix(tick_at(8900), "marker_triggered"), 0u);
    EXPECT_EQ(count_prefix(tick_at(200), "marker_triggered"), 1u);

    struct Case {
        std::uint64_t time_ms, duration_ms, offset_ms, at;
    };
    // The position is duration minus time, plus the offset: 10'000 - 1000 + 500 = 9500. A time
    // longer than the cue counts as its start, so 20'000 in a cue of 10'000 with offset 300 gives
    // 300; the values are unsigned and a plain subtraction would wrap round.
    for (const Case& c : std::vector<Case>{{1000, 10'000, 0, 9000}, {1000, 10'000, 500, 9500},
                                           {20'000, 10'000, 300, 300}, {0, 0, 0, 0}}) {
        cue::TimelineMarker r;
        r.time_ms = c.time_ms;
        r.time_mode = cue::MarkerTimeMode::remaining;
        EXPECT_EQ(marker_time_ms(r, c.duration_ms, c.offset_ms), c.at) << c.time_ms << " " << c.duration_ms;
    }
}

TEST_F(TickMarkers, ThePlayheadComesFromTheBackendForAPlayingAudioFile) {
    TestBackend& backend = h.with_backend();
    // The engine is made again after the backend is set up, and the outbox must then be attached
    // to the new engine before anything is loaded or read.
    engine = h.make();
    outbox = Outbox::attach(*engine);
    cue::Cue a = make_cue("a", cue::CueType::audio);
    a.file_path = "/media/song.wav";
    a.duration_ms = 60'000;
    a.markers = {marker_to("t", 5000)};
    load({a, wait_cue("t", 100'000)});
    // The run is put straight into the timers instead of being started with go, so no voice is
    // started for it and the test adds the voice by hand below.
    testing_view(*engine).playback().timers().start_run(CueId("a"),
                                                        timer_at(h.clock->now_mono(), CuePhase::running, 0, 60'000, 0));
    backend.playing.insert("a");  // its voice sounds, so the cue goes on

    backend.positions["a"] = 4000;
    EXPECT_EQ(count_prefix(tick_at(10), "marker_triggered"), 0u);
    backend.positions["a"] = 5100;  // the timer says 20 ms
    EXPECT_EQ(count_prefix(tick_at(10), "marker_triggered"), 1u);
}

TEST_F(TickMarkers, CueLaunchesAreRefusedForLoopsMissingTargetsAndDeepNesting) {
    struct Case {
        const char* name;
        std::string target;
        std::uint8_t depth;
        std::string message;  // empty: the launch happens
    };
    // Cue a is a child of g and carries the marker, so "a" is its own parent cue and "g" an
    // ancestor. The last two rows sit on either side of the depth limit: 16 is refused and 15
    // still launches.
    const std::vector<Case> cases{
        {"missing", "nowhere", 0, "Marker 'M' target cue not found"},
        {"own", "a", 0, "Marker 'M' cannot trigger its own parent cue"},
        {"ancestor", "g", 0, "Marker 'M' cannot trigger an ancestor group"},
        {"deep", "t", 16, "Marker 'M' trigger depth limit exceeded"},
        {"deepest allowed", "t", 15, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cue::Cue g = group("g", cue::GroupMode::sequential);
        cue::Cue a = child_of(wait_cue("a", 20'000), "g");
        a.markers = {marker_to(c.target, 100)};
        load({g, a, wait_cue("t", 100'000)});
        // The cases share one engine and the same cue and marker ids. Without ending the runs and
        // forgetting the markers, m-100 would count as fired from the case before and stay silent.
        testing_view(*engine).playback().timers().end_all_runs();
        testing_view(*engine).playback().forget_all_markers();
        testing_view(*engine).playback().timers().start_run(
            CueId("a"), timer_at(h.clock->now_mono(), CuePhase::running, 0, 20'000, 0));
        PlaybackTestView::set_trigger_depth(testing_view(*engine).playback(), c.depth);

        const auto seen = tick_at(150);
        // Launched or refused, the tick must leave the nesting depth as it found it, or later
        // launches would be judged against a wrong depth.
        EXPECT_EQ(testing_view(*engine).playback().trigger_depth(), c.depth);
        if (c.message.empty()) {
            EXPECT_EQ(count_prefix(seen, "marker_triggered m-100 M a t"), 1u);
            EXPECT_EQ(count_prefix(seen, "cue_started t"), 1u);
            EXPECT_EQ(count_prefix(seen, "cue_playback_error"), 0u);
        } else {
            EXPECT_EQ(count_prefix(seen, "marker_triggered"), 0u);
            EXPECT_EQ(count_prefix(seen, "cue_playback_error a " + c.message), 1u);
        }
        // Fired either way: it is not tried again.
        EXPECT_EQ(count_prefix(tick_at(100), "cue_playback_error"), 0u);
    }
}

TEST_F(TickMarkers, ALaunchThatEndsThePlayingCueLetsItsNextRunFireAgain) {
    cue::Cue a = wait_cue("a", 20'000);
    a.markers = {marker_to("s", 100)};
    cue::Cue stopper = make_cue("s", cue::CueType::stop);
    stopper.target_cue_id = CueId("a");
    load({a, stopper});

    go("a");
    auto seen = tick_at(150);
    EXPECT_EQ(count_prefix(seen, "marker_triggered"), 1u);
    EXPECT_EQ(count_prefix(seen, "cue_stopped a"), 1u);
    // The launch ended the very cue whose markers were being looked at. No position may remain for
    // it afterwards, since leftover marker state would keep the second run from firing.
    EXPECT_FALSE(testing_view(*engine).playback().marker_position(CueId("a")).has_value());

    go("a");
    EXPECT_EQ(count_prefix(tick_at(150), "marker_triggered"), 1u);
}

TEST_F(TickMarkers, MappingsAreAnnouncedRefusedOrRun) {
    cue::Cue a = wait_cue("a", 20'000);
    cue::TimelineMarker m;
    m.id = "m1";
    m.name = "Hit";
    m.time_ms = 100;
    // Mappings take the place of the older launch members.
    m.trigger_enabled = true;
    // No loaded cue has this id, so the marker's own launch members could not start anything here;
    // the mappings alone must act.
    m.trigger_cue_id = CueId("never");
    triggers::TriggerMapping delayed = cue_mapping("delayed", "t");
    delayed.delay_ms = 500;
    triggers::TriggerMapping disabled = cue_mapping("disabled", "t");
    disabled.enabled = false;
    triggers::TriggerMapping untargeted;
    untargeted.id = "untargeted";
    untargeted.enabled = true;
    // The order matters, as the expected lines follow it. Both delayed and disabled aim at t, so
    // the single start of t checked below can only come from the mapping called go.
    m.trigger_mappings = {delayed,  disabled, cue_mapping("own", "a"), cue_mapping("missing", "nowhere"),
                          untargeted, cue_mapping("go", "t"), cue_mapping("arm", "u", triggers::InternalCueAction::arm)};
    a.markers = {m};
    load({a, wait_cue("t", 100'000), wait_cue("u", 1000)});
    go("a");

    const auto seen = tick_at(150);
    // A handled mapping gives three lines: received, dispatched, and its outcome. A delay is
    // reported as ignored, the other refusals as rejected, and the disabled mapping leaves no line
    // at all. The list stops at the receipt of go; what follows is checked by counts.
    const std::vector<std::string> expected{
        "rt:trigger_received trigger a | Hit / Internal Cue",
        "trigger_mapping_dispatched delay_ms not yet supported Internal Cue delayed m1 Hit a",
        "rt:trigger_ignored trigger a | delay_ms not yet supported",
        "rt:trigger_received trigger a | Hit / Internal Cue",
        "trigger_mapping_dispatched Cannot trigger its own parent cue Internal Cue own m1 Hit a",
        "rt:trigger_rejected trigger a | Cannot trigger its own parent cue",
        "rt:trigger_received trigger a | Hit / Internal Cue",
        "trigger_mapping_dispatched Target cue not found Internal Cue missing m1 Hit a",
        "rt:trigger_rejected trigger a | Target cue not found",
        "rt:trigger_received trigger a | Hit / none",
        "trigger_mapping_dispatched No target configured none untargeted m1 Hit a",
        "rt:trigger_rejected trigger a | No target configured",
        "rt:trigger_received trigger a | Hit / Internal Cue",
    };
    std::vector<std::string> head;
    for (const auto& line : seen) {
        if (line.starts_with("rt:") || line.starts_with("trigger_mapping_dispatched")) head.push_back(line);
    }
    // This has to be fatal, because the next line takes expected.size() entries from head and
    // would run past its end if there were fewer.
    ASSERT_GE(head.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(head.begin(), head.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(count_prefix(seen, "cue_started t"), 1u);
    EXPECT_EQ(count_prefix(seen, "trigger_mapping_dispatched Internal Cue go m1 Hit a"), 1u);
    EXPECT_EQ(count(seen, "rt:trigger_accepted trigger a | Internal Cue: Go"), 1u);
    // Arming makes u the armed cue.
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("u"));
    EXPECT_EQ(count_prefix(seen, "marker_triggered"), 0u);
    EXPECT_EQ(testing_view(*engine).playback().trigger_depth(), 0);

    const std::vector<std::pair<triggers::TriggerTarget, std::string_view>> labels{
        {{triggers::HttpTarget{}}, "HTTP / Webhook"}, {{triggers::Ma3Target{}}, "MA3"},
        {{triggers::QlabTarget{}}, "QLab"},           {{triggers::OscTarget{}}, "OSC"},
        {{triggers::MidiTarget{}}, "MIDI"},           {{triggers::ResolumeTarget{}}, "Resolume"},
        {{triggers::TimecodeTarget{}}, "Timecode"},   {{triggers::ActorSupportTarget{}}, "Internal Cue"},
    };
    // ActorSupportTarget shares the label "Internal Cue" with the internal cue targets used above,
    // so a label does not identify one target type.
    for (const auto& [target, label] : labels) {
        triggers::TriggerMapping mapping;
        mapping.target = target;
        EXPECT_EQ(mapping_family_label(mapping), label);
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
