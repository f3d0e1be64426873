// The cue timers on their own: which phases STOP and PANIC reach, replacing
// and ending a run, and the walking order every report shares.

#include "core/engine/playback/cue_timers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tiberlin::core {
namespace {

using cue::CueId;

// Sets only the run's id and phase; the other members keep their defaults.
CueTimer timer_in(CuePhase phase, std::string instance = "run-1") {
    CueTimer timer;
    timer.instance_id = std::move(instance);
    timer.phase = phase;
    return timer;
}

TEST(CueTimers, OnlyActiveAndPausedRunsAreReachedByStopAndPanic) {
    struct Case {
        CuePhase phase;
        bool reached;
    };
    // Waiting before or after, running, paused and fading out count as reached; idle, completed,
    // stopped and error do not.
    const Case cases[] = {
        {CuePhase::idle, false},    {CuePhase::pre_waiting, true},  {CuePhase::running, true},
        {CuePhase::paused, true},   {CuePhase::post_waiting, true}, {CuePhase::completed, false},
        {CuePhase::stopped, false}, {CuePhase::fading_out, true},   {CuePhase::error, false},
    };
    for (const Case& c : cases) {
        const std::string name(json::debug_name(c.phase));
        CueTimers timers;
        timers.start_run(CueId("cue"), timer_in(c.phase));
        // A finished run stands beside the one under test, so `any_active_or_paused` must look at
        // phases and not just at whether timers exist.
        timers.start_run(CueId("done"), timer_in(CuePhase::completed));
        EXPECT_EQ(timers.active_or_paused(CueId("cue")), c.reached) << name;
        EXPECT_EQ(timers.any_active_or_paused(), c.reached) << name;
        EXPECT_TRUE(timers.in_phase(CueId("cue"), c.phase)) << name;
        // A timer stays in the table whatever its phase, even a finished one.
        EXPECT_TRUE(timers.has(CueId("cue"))) << name;
    }
    const CueTimers none;
    EXPECT_FALSE(none.active_or_paused(CueId("cue")));
    // A cue without a timer is in no phase, not even idle.
    EXPECT_FALSE(none.in_phase(CueId("cue"), CuePhase::idle));
    EXPECT_EQ(none.find(CueId("cue")), nullptr);
}

TEST(CueTimers, AStartReplacesTheRunAndAnEndSaysWhetherThereWasOne) {
    CueTimers timers;
    timers.start_run(CueId("a"), timer_in(CuePhase::running, "first"));
    CueTimer& again = timers.start_run(CueId("a"), timer_in(CuePhase::pre_waiting, "second"));
    EXPECT_EQ(timers.count(), 1u);
    // The returned reference is the stored timer itself and not a copy, so changes made through it
    // reach the table.
    EXPECT_EQ(&again, timers.find(CueId("a")));
    EXPECT_EQ(again.instance_id, "second");
    EXPECT_EQ(again.phase, CuePhase::pre_waiting);

    EXPECT_TRUE(timers.end_run(CueId("a")));
    // The first call removed the run, so the second finds none and says so.
    EXPECT_FALSE(timers.end_run(CueId("a")));
    EXPECT_TRUE(timers.empty());
}

TEST(CueTimers, TheIdListsFollowTheWalkAndOutliveTheRunsTheyName) {
    CueTimers timers;
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
    // Even positions run and odd ones are paused: a, c, e, g against b, d, f.
    for (std::size_t i = 0; i < std::size(names); ++i)
        timers.start_run(CueId(names[i]), timer_in(i % 2 == 0 ? CuePhase::running : CuePhase::paused));

    std::vector<CueId> walked;
    std::vector<CueId> walked_running;
    // The expected lists come from the walk itself, so the test assumes no particular order, such
    // as that of starting.
    for (const auto& [id, timer] : timers) {
        walked.push_back(id);
        if (timer.phase == CuePhase::running) walked_running.push_back(id);
    }
    EXPECT_EQ(timers.ids(), walked);
    EXPECT_EQ(timers.ids_where([](const CueTimer& t) { return t.phase == CuePhase::running; }), walked_running);

    // What PANIC does: end every run while going through the list.
    const std::vector<CueId> ids = timers.ids();
    // Goes through the separate list, because ending runs while walking `timers` would change the
    // container under the loop.
    for (const CueId& id : ids) EXPECT_TRUE(timers.end_run(id));
    EXPECT_TRUE(timers.empty());
    EXPECT_FALSE(timers.any_active_or_paused());
}

}  // namespace
}  // namespace tiberlin::core
