// The three small helpers external trigger processing consults: the rate
// limiter, the continuous coalescer and the feedback echo suppressor.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "inputs/coalesce.hpp"
#include "inputs/feedback_suppressor.hpp"
#include "inputs/rate.hpp"
#include "triggers/mapping.hpp"

namespace tiberlin::inputs {
namespace {

using namespace std::chrono_literals;
using triggers::ControlMode;
using triggers::TriggerMapping;
using triggers::TriggerTarget;

// The rate limiter tests count checks in one-second windows, the coalescer tests feed events
// through one object whose entries carry state from call to call, and the suppressor tests query a
// list of sent records that ages out. No test waits or reads a real clock: each passes its own
// times as offsets from this fixed start, so boundaries can be hit to the nanosecond. Within a
// test the calls depend on their order, because nearly every expectation rests on what earlier
// calls left behind.
const util::MonoTime t0{std::chrono::seconds(100)};

TEST(TriggerRateLimiter, FixedWindowsOfWholeSecondsStartingAtTheFirstLateCheck) {
    auto limiter = TriggerRateLimiter::with_limit(2, t0);
    // The limit is two per window, so these two checks use it up and the refusal at 999 ms comes
    // from the count.
    EXPECT_TRUE(limiter.check(t0));
    EXPECT_TRUE(limiter.check(t0 + 10ms));
    EXPECT_FALSE(limiter.check(t0 + 999ms));  // still the first whole second
    EXPECT_TRUE(limiter.check(t0 + 1500ms));  // new window opens here, not at t0 + 1 s
    // The window opened at 1500 ms, so this is its second and last pass at 900 ms in. At 2499 ms
    // it is 999 ms old and still full, and at 2500 ms a whole second has gone by and the next one
    // opens. Windows aligned to t0 would have changed at 2000 ms instead.
    EXPECT_TRUE(limiter.check(t0 + 2400ms));
    EXPECT_FALSE(limiter.check(t0 + 2499ms));
    EXPECT_TRUE(limiter.check(t0 + 2500ms));
}

TEST(TriggerRateLimiter, ALimitOfZeroStillLetsTheFirstTriggerOfEachSecondThrough) {
    auto limiter = TriggerRateLimiter::with_limit(0, t0);
    // A limit of zero is raised to one when the limiter is made, so it thins triggers but cannot
    // silence them.
    EXPECT_EQ(limiter.max_per_window, 1u);
    EXPECT_TRUE(limiter.check(t0 + 1ms));
    EXPECT_FALSE(limiter.check(t0 + 2ms));
    EXPECT_TRUE(limiter.check(t0 + 1001ms));
    EXPECT_FALSE(limiter.check(t0 + 1002ms));
}

// The id is the same for every mapping made here, and it is part of the coalescer's key. Two
// mappings from this helper therefore share state for the same control unless the test changes the
// id or uses a fresh coalescer.
TriggerMapping mapping_with(ControlMode mode, std::optional<TriggerTarget> target) {
    TriggerMapping m;
    m.id = "m";
    m.enabled = true;
    m.control_mode = mode;
    m.target = std::move(target);
    return m;
}

TriggerTarget go_target() { return TriggerTarget{triggers::InternalCueTarget{cue::CueId{"b"}, {}}}; }

// The raw value is derived from the value, so a test can tell when the coalescer replaces one and
// keeps the other.
ControlEvent fader(double value, std::string control = "fader_1") {
    ControlEvent e;
    e.profile_id = "apc";
    e.logical_control_id = std::move(control);
    e.value = value;
    e.raw_value = value * 127;
    return e;
}

TEST(ContinuousCoalescer, MomentaryAndToggleMappingsPassStraightThroughAndKeepNoState) {
    ContinuousCoalescer c;
    for (auto mode : {ControlMode::momentary, ControlMode::toggle}) {
        // The same coalescer serves both modes at the same instant, so any stored interval would
        // hold back the second event.
        auto out = c.coalesce(fader(0.3), mapping_with(mode, go_target()), t0);
        ASSERT_TRUE(out);
        EXPECT_DOUBLE_EQ(out->value, 0.3);
        EXPECT_EQ(out->coalesced_count, 1u);
        EXPECT_TRUE(out->threshold_crossed);
        out = c.coalesce(fader(0.4), mapping_with(mode, go_target()), t0);  // no interval either
        ASSERT_TRUE(out);
    }
    EXPECT_TRUE(c.entries.empty());
}

TEST(ContinuousCoalescer, AFaderOnAGoLikeTargetFiresOncePerUpwardPassAndIsThinnedBetween) {
    ContinuousCoalescer c;
    const auto m = mapping_with(ControlMode::continuous, go_target());

    auto first = c.coalesce(fader(0.2), m, t0);  // below the edge: a plain, rate-limited emit
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->threshold_crossed);
    EXPECT_DOUBLE_EQ(first->value, 0.2);
    EXPECT_EQ(first->coalesced_count, 1u);

    // 10 ms later, crossing 0.5 fires at once despite the interval.
    auto edge = c.coalesce(fader(0.6), m, t0 + 10ms);
    ASSERT_TRUE(edge);
    EXPECT_TRUE(edge->threshold_crossed);
    // An edge reports the threshold, not the fader's position: 0.6 arrives, and both the value and
    // the event's value become 0.5. The raw value still shows where the fader was.
    EXPECT_DOUBLE_EQ(edge->value, 0.5);
    EXPECT_DOUBLE_EQ(edge->event.value, 0.5);
    EXPECT_DOUBLE_EQ(edge->event.raw_value, 0.6 * 127);
    EXPECT_EQ(edge->coalesced_count, 1u);  // the count after the reset at the first emit

    // Staying up: no second edge, and within 50 ms of the last emit nothing.
    EXPECT_FALSE(c.coalesce(fader(0.7), m, t0 + 20ms));
    EXPECT_FALSE(c.coalesce(fader(0.8), m, t0 + 49ms));
    // The interval runs from the plain emit at t0, not from the edge at 10 ms. Had the edge
    // restarted it, this event would be only 40 ms in and would be held back.
    auto thinned = c.coalesce(fader(0.9), m, t0 + 50ms);
    ASSERT_TRUE(thinned);
    EXPECT_FALSE(thinned->threshold_crossed);
    EXPECT_DOUBLE_EQ(thinned->value, 0.9);
    EXPECT_EQ(thinned->coalesced_count, 4u);  // 0.6, 0.7, 0.8, 0.9: the edge did not reset it

    // Down to 0.46 does not re-arm, so going up again gives no edge.
    EXPECT_FALSE(c.coalesce(fader(0.46), m, t0 + 60ms));
    EXPECT_FALSE(c.coalesce(fader(0.7), m, t0 + 70ms));
    // 0.45 re-arms (and is itself thinned); the next pass fires again.
    EXPECT_FALSE(c.coalesce(fader(0.45), m, t0 + 80ms));
    // This is 40 ms after the emit at 50 ms, so only an edge can get through. It also shows that
    // the thinned 0.45 was still seen: arming is updated even when nothing is returned.
    auto again = c.coalesce(fader(0.55), m, t0 + 90ms);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->threshold_crossed);
}

TEST(ContinuousCoalescer, OnlyGoLikeTargetsHaveAnEdge) {
    using variables::RuntimeAction;
    using variables::VariableAction;
    struct Case {
        const char* name;
        std::optional<TriggerTarget> target;
        bool edge_like;
    };
    const std::vector<Case> cases = {
        {"internal cue", go_target(), true},
        {"no target", std::nullopt, false},
        {"variable set", TriggerTarget{TriggerTarget::RuntimeVariable{"n", VariableAction{VariableAction::Set{}}}},
         false},
        {"variable increment",
         TriggerTarget{TriggerTarget::RuntimeVariable{"n", VariableAction{VariableAction::Increment{1}}}}, true},
        {"number set", TriggerTarget{TriggerTarget::RuntimeAction{RuntimeAction{RuntimeAction::NumberSet{}}}}, false},
        {"boolean toggle", TriggerTarget{TriggerTarget::RuntimeAction{RuntimeAction{RuntimeAction::BooleanToggle{}}}},
         true},
        {"continuous parameter", TriggerTarget{triggers::ContinuousParameterTarget{}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = mapping_with(ControlMode::continuous, c.target);
        EXPECT_EQ(has_edge_like_target(m), c.edge_like);
        ContinuousCoalescer coalescer;
        // The first event starts the interval and, being below 0.5, leaves the edge armed. The
        // coalescer is new for each case because all the mappings share one id and control.
        ASSERT_TRUE(coalescer.coalesce(fader(0.1), m, t0));
        // 0.9 within the interval: only an edge gets through.
        auto out = coalescer.coalesce(fader(0.9), m, t0 + 1ms);
        EXPECT_EQ(out.has_value(), c.edge_like);
    }
}

TEST(ContinuousCoalescer, EncoderDeltasWithinTheIntervalAreSummedAndCounted) {
    ContinuousCoalescer c;
    const auto m = mapping_with(ControlMode::relative_encoder, go_target());
    auto first = c.coalesce(fader(0.1, "enc"), m, t0);
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->value, 0.1);
    EXPECT_EQ(first->coalesced_count, 1u);
    EXPECT_FALSE(first->threshold_crossed);  // encoders have no edge, even above 0.5
    EXPECT_FALSE(c.coalesce(fader(0.2, "enc"), m, t0 + 10ms));
    EXPECT_FALSE(c.coalesce(fader(0.3, "enc"), m, t0 + 30ms));
    auto sum = c.coalesce(fader(0.4, "enc"), m, t0 + 60ms);
    ASSERT_TRUE(sum);
    // The 0.1 already emitted is not counted again: 0.2 + 0.3 + 0.4 gives 0.9 from three events.
    // The comparison allows a tolerance because the sum is built up in floating point.
    EXPECT_NEAR(sum->value, 0.9, 1e-12);
    EXPECT_EQ(sum->coalesced_count, 3u);
    EXPECT_DOUBLE_EQ(sum->event.value, 0.4);  // the event itself is the last delta

    // Separate keys per control and per mapping: another control emits at once.
    EXPECT_TRUE(c.coalesce(fader(0.1, "enc2"), m, t0 + 61ms));
    auto other = m;
    other.id = "m2";
    EXPECT_TRUE(c.coalesce(fader(0.1, "enc"), other, t0 + 61ms));
    EXPECT_EQ(c.entries.size(), 3u);
}

TEST(ContinuousCoalescer, TheCountStopsAtItsLargestValue) {
    ContinuousCoalescer c;
    const auto m = mapping_with(ControlMode::relative_encoder, go_target());
    ASSERT_TRUE(c.coalesce(fader(0.1), m, t0));
    // Only one entry exists, so the first one is the right one. One more event would wrap an
    // unchecked 32-bit count to zero.
    c.entries.begin()->second.count = std::numeric_limits<std::uint32_t>::max();
    auto out = c.coalesce(fader(0.1), m, t0 + 1s);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->coalesced_count, std::numeric_limits<std::uint32_t>::max());
}

// The 1 and 0 line up with the arguments the tests pass to the suppressor, so a query differs from
// the record only where a test means it to.
FeedbackRecord sent(util::MonoTime at, std::uint8_t value = 127) {
    return FeedbackRecord{"apc", "pad_1_1", at, 1, 0, value};
}

TEST(FeedbackSuppressor, AnEchoIsSuppressedForOneHundredMillisecondsInclusive) {
    FeedbackSuppressor s;
    s.record(sent(t0), t0);
    EXPECT_TRUE(s.is_suppressed("apc", "pad_1_1", 1, 0, 127, t0 + 100ms));
    EXPECT_FALSE(s.is_suppressed("apc", "pad_1_1", 1, 0, 127, t0 + 100ms + 1ns));
    EXPECT_EQ(s.size(), 0u);  // evicted by the check
}

TEST(FeedbackSuppressor, EveryFieldMustMatch) {
    FeedbackSuppressor s;
    s.record(sent(t0), t0);
    EXPECT_TRUE(s.is_suppressed("apc", "pad_1_1", 1, 0, 127, t0));
    EXPECT_FALSE(s.is_suppressed("", "pad_1_1", 1, 0, 127, t0));
    EXPECT_FALSE(s.is_suppressed("apc", "pad_1_2", 1, 0, 127, t0));
    EXPECT_FALSE(s.is_suppressed("apc", "pad_1_1", 2, 0, 127, t0));
    EXPECT_FALSE(s.is_suppressed("apc", "pad_1_1", 1, 1, 127, t0));
    EXPECT_FALSE(s.is_suppressed("apc", "pad_1_1", 1, 0, 1, t0));
}

TEST(FeedbackSuppressor, RecordingEvictsOnlyWhatHasAgedOutOfTheFront) {
    FeedbackSuppressor s;
    s.record(sent(t0, 1), t0);
    s.record(sent(t0 + 60ms, 127), t0 + 60ms);
    s.record(sent(t0 + 150ms, 2), t0 + 150ms);  // the first one is 150 ms old: gone
    EXPECT_EQ(s.size(), 2u);
    EXPECT_FALSE(s.is_suppressed("apc", "pad_1_1", 1, 0, 1, t0 + 150ms));
    EXPECT_TRUE(s.is_suppressed("apc", "pad_1_1", 1, 0, 127, t0 + 150ms));
    // The record is exactly 100 ms old and still matches, while the one from 60 ms is now 190 ms
    // old and is dropped. The size of one below shows that a match does not use up its record.
    EXPECT_TRUE(s.is_suppressed("apc", "pad_1_1", 1, 0, 2, t0 + 250ms));
    EXPECT_EQ(s.size(), 1u);
}

}  // namespace
}  // namespace tiberlin::inputs
