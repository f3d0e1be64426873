/*
 * Checks the clock's position arithmetic, its handling of external frames and the state it
 * reports, with moments passed in as values so nothing waits on real time. The tick and chase
 * tests share a helper that gives them a clock based at kT0 and already running, while the state
 * test starts from a stopped one. Pauses, a lost lock and a base close to overflow are set up by
 * writing the clock's fields directly, so a case that reuses a clock inherits what the previous
 * one left.
 */
#include "timecode/internal_timecode_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tiberlin::timecode {
namespace {

using namespace std::chrono_literals;

// An hour past zero, so that kT0 - 1s is still a positive time.
const util::MonoTime kT0{std::chrono::hours{1}};

// The state is assigned by hand after the settings, so expected positions are simply start plus
// the time since kT0.
InternalTimecodeClock running_clock(TimecodeMode mode, TimecodeRate rate, std::uint64_t start) {
    InternalTimecodeClock clock = InternalTimecodeClock::stopped_at(kT0);
    clock.apply_settings(mode, rate, start, 0, kT0);
    clock.state = TimecodeClockState::running;
    return clock;
}

TEST(InternalTimecodeClock, TickCountsFromTheBaseLessThePausedTime) {
    InternalTimecodeClock clock = running_clock(TimecodeMode::internal, TimecodeRate::fps25, 90000);
    // 2.039 s at 25 fps is 50.975 frames, which must truncate to 50.
    clock.tick(kT0 + 2s + 39ms);
    EXPECT_EQ(clock.current_frame, 90050u);  // whole frames only
    clock.paused_total = 1500ms;
    // 3 s less 1.5 s paused leaves 1.5 s, or 37.5 frames, truncated to 37.
    clock.tick(kT0 + 3s);
    EXPECT_EQ(clock.current_frame, 90000u + 37);
    // More time paused than passed, or a clock that went back: no movement.
    clock.paused_total = 10s;
    clock.tick(kT0 + 3s);
    EXPECT_EQ(clock.current_frame, 90000u);
    clock.paused_total = 0s;
    clock.tick(kT0 - 1s);
    EXPECT_EQ(clock.current_frame, 90000u);
    // The position saturates rather than wrapping.
    clock.count_base = UINT64_MAX - 10;
    // Ten seconds add 250 frames where only 10 are left below the maximum.
    clock.tick(kT0 + 10s);
    EXPECT_EQ(clock.current_frame, UINT64_MAX);
}

TEST(InternalTimecodeClock, TickMovesOnlyARunningClockOfItsOwn) {
    struct Case {
        TimecodeMode mode;
        TimecodeClockState state;
        bool moves;
    };
    const Case cases[] = {
        {TimecodeMode::internal, TimecodeClockState::running, true},
        {TimecodeMode::disabled, TimecodeClockState::running, true},
        {TimecodeMode::internal, TimecodeClockState::paused, false},
        {TimecodeMode::internal, TimecodeClockState::stopped, false},
        {TimecodeMode::external_ltc, TimecodeClockState::running, false},
        {TimecodeMode::external_mtc, TimecodeClockState::running, false},
    };
    for (const Case& c : cases) {
        InternalTimecodeClock clock = running_clock(c.mode, TimecodeRate::fps30, 0);
        clock.state = c.state;
        clock.tick(kT0 + 1s);
        EXPECT_EQ(clock.current_frame, c.moves ? 30u : 0u) << static_cast<int>(c.mode);
    }
}

TEST(InternalTimecodeClock, ChaseTakesFramesOnlyFromAnExternalSourceAtTheProjectRate) {
    InternalTimecodeClock clock = running_clock(TimecodeMode::external_mtc, TimecodeRate::fps2997_non_drop, 0);
    clock.state = TimecodeClockState::paused;
    clock.lock_state = TimecodeLockState::lost;
    clock.paused_at = kT0;

    // Both rates count 30 labels a second, so the refusal has to compare the rates themselves.
    auto refused = clock.chase_external(500, TimecodeRate::fps30);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Incoming timecode rate 30 fps does not match project rate 29.97 NDF");
    EXPECT_EQ(clock.current_frame, 0u);
    EXPECT_EQ(clock.state, TimecodeClockState::paused);

    ASSERT_TRUE(clock.chase_external(500, TimecodeRate::fps2997_non_drop));
    EXPECT_EQ(clock.current_frame, 500u);
    EXPECT_EQ(clock.state, TimecodeClockState::running);
    EXPECT_EQ(clock.lock_state, TimecodeLockState::locked);
    EXPECT_FALSE(clock.paused_at);

    // The rates match here, which leaves the mode as the one reason to refuse.
    for (TimecodeMode own : {TimecodeMode::internal, TimecodeMode::disabled}) {
        InternalTimecodeClock internal = running_clock(own, TimecodeRate::fps25, 0);
        auto result = internal.chase_external(10, TimecodeRate::fps25);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "External timecode cannot drive the internal clock mode");
    }
}

TEST(InternalTimecodeClock, StateAppliesTheOffsetNeverBelowZero) {
    InternalTimecodeClock clock = InternalTimecodeClock::stopped_at(util::MonoTime{});
    clock.mode = TimecodeMode::internal;
    clock.start_frame = 90000;
    clock.current_frame = 90000;
    clock.offset_ms = -2000;
    // At 25 fps, -2000 ms is 50 frames back from 90000.
    TimecodeState s = clock.to_state();
    EXPECT_EQ(s.current_frame, 89950u);
    EXPECT_EQ(s.current_timecode, "00:59:58:00");
    EXPECT_EQ(s.start_timecode, "01:00:00:00");
    EXPECT_EQ(s.source, TimecodeSource::internal);
    EXPECT_FALSE(s.mtc.has_value());

    // -4000 s is 100000 frames, more than the 90000 available, so the result clamps.
    clock.offset_ms = -4000000;
    EXPECT_EQ(clock.to_state().current_frame, 0u);
    EXPECT_EQ(InternalTimecodeClock{}.to_state(), TimecodeState{});

    clock.mode = TimecodeMode::disabled;
    EXPECT_EQ(clock.to_state().source, TimecodeSource::none);
    clock.mode = TimecodeMode::external_ltc;
    EXPECT_EQ(clock.to_state().source, TimecodeSource::external_ltc);
}

}  // namespace
}  // namespace tiberlin::timecode
