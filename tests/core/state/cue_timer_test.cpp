// A cue timer's phase changes on their own: a pause leaves the phase's
// elapsed time where it was, the end of the body leads into the post-wait or
// completes, and a seek holds for a running and for a paused timer.

#include "core/state/cue_timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tiberlin::core {
namespace {

using namespace std::chrono_literals;

const util::MonoTime kTimerT0 = util::MonoTime{} + 1h;

CueTimer timer_since(util::MonoTime at, CuePhase phase) {
    CueTimer timer;
    timer.phase_started_at = at;
    timer.phase = phase;
    timer.duration_ms = 10'000;
    return timer;
}

TEST(CueTimerPhases, APauseStopsTheClockOfThePhaseItInterrupts) {
    for (CuePhase phase : {CuePhase::pre_waiting, CuePhase::running, CuePhase::post_waiting, CuePhase::fading_out}) {
        SCOPED_TRACE(json::debug_name(phase));
        CueTimer timer = timer_since(kTimerT0, phase);
        if (phase == CuePhase::fading_out) timer.begin_fade_out(kTimerT0, 4000, true);
        timer.pause(kTimerT0 + 1s);
        EXPECT_EQ(timer.phase, CuePhase::paused);
        EXPECT_EQ(timer_elapsed_ms(timer, kTimerT0 + 5s), 1000u);

        ASSERT_TRUE(timer.resume(kTimerT0 + 3s));
        EXPECT_EQ(timer.phase, phase);
        EXPECT_FALSE(timer.paused_at);
        EXPECT_FALSE(timer.previous_phase);
        EXPECT_EQ(timer_elapsed_ms(timer, kTimerT0 + 3s), 1000u);
        // A fade picks up at the level it was paused at.
        if (phase == CuePhase::fading_out) {
            EXPECT_EQ(timer.fade_started_at, std::optional(kTimerT0 + 2s));
        }

        // Only a paused timer resumes.
        EXPECT_FALSE(timer.resume(kTimerT0 + 4s));
        EXPECT_EQ(timer_elapsed_ms(timer, kTimerT0 + 4s), 2000u);
    }
}

TEST(CueTimerPhases, TheEndOfTheBodyLeadsIntoThePostWaitOrCompletes) {
    struct Case {
        std::uint64_t post_wait_ms;
        CuePhase next;
        bool completed_at;
    };
    const Case cases[] = {{0, CuePhase::completed, true}, {500, CuePhase::post_waiting, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.post_wait_ms);
        CueTimer timer = timer_since(kTimerT0, CuePhase::running);
        timer.post_wait_ms = c.post_wait_ms;
        timer.pause(kTimerT0 + 1s);
        ASSERT_TRUE(timer.resume(kTimerT0 + 2s));
        timer.end_body(kTimerT0 + 11s);
        EXPECT_EQ(timer.phase, c.next);
        EXPECT_EQ(timer.completed_at.has_value(), c.completed_at);
        EXPECT_EQ(timer.current_gain, 0.0f);
        // The new phase counts from the end of the body, the old pause forgotten.
        EXPECT_EQ(timer_elapsed_ms(timer, kTimerT0 + 11s + 200ms), 200u);
    }
}

TEST(CueTimerPhases, ASeekHoldsForARunningAndAPausedTimer) {
    // Running, with two seconds of pauses behind it.
    CueTimer running = timer_since(kTimerT0, CuePhase::running);
    running.pause(kTimerT0 + 1s);
    ASSERT_TRUE(running.resume(kTimerT0 + 3s));
    running.seek_to(5s, kTimerT0 + 4s);
    EXPECT_EQ(timer_elapsed_ms(running, kTimerT0 + 4s), 5000u);
    EXPECT_EQ(timer_elapsed_ms(running, kTimerT0 + 5s), 6000u);

    // Paused: it stays paused at the target and goes on from there.
    CueTimer paused = timer_since(kTimerT0, CuePhase::running);
    paused.pause(kTimerT0 + 1s);
    paused.seek_to(5s, kTimerT0 + 2s);
    EXPECT_EQ(paused.phase, CuePhase::paused);
    EXPECT_EQ(timer_elapsed_ms(paused, kTimerT0 + 3s), 5000u);
    ASSERT_TRUE(paused.resume(kTimerT0 + 4s));
    EXPECT_EQ(timer_elapsed_ms(paused, kTimerT0 + 5s), 6000u);
}

}  // namespace
}  // namespace tiberlin::core
