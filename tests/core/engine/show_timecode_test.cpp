// The show's timecode and the MTC input on their own: what each transport
// step does to the fired triggers and the baseline, the trigger pass moving
// only forward, new settings from the operator against a replaced show's,
// and which chased frames continue a running source.

#include "core/engine/playback/show_timecode.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/playback/mtc_input.hpp"
#include "cue/list.hpp"
#include "timecode/timecode_config.hpp"

namespace tiberlin::core {
namespace {

using namespace std::chrono_literals;
using cue::CueId;
using timecode::TimecodeClockState;
using timecode::TimecodeConfig;
using timecode::TimecodeLockState;
using timecode::TimecodeMode;

// All times in these tests are offsets from this fixed instant, so frame numbers follow from
// arithmetic and not from how fast the test runs.
const util::MonoTime kTimecodeT0 = util::MonoTime{} + 1h;

// One flag drives four of the five policy values and the second stays false, so a case can turn
// the policy on or off as a whole.
TimecodeConfig timecode_settings(TimecodeMode mode, bool policy_allows) {
    TimecodeConfig config;
    config.mode = mode;
    config.runtime_policy = {policy_allows, false, policy_allows, policy_allows, policy_allows};
    return config;
}

// A clock at 25 fps from frame 100, running for a second (frame 125), the
// baseline there and cue "a" fired.
ShowTimecode running_a_second() {
    // The order matters. The start would wipe a baseline or a fired mark set before it, and the
    // baseline must be taken after the tick: one second at 25 fps adds 25 frames to 100, giving
    // 125, where an earlier reseed would have taken 100.
    ShowTimecode tc;
    tc.begin_at(kTimecodeT0);
    tc.configure(timecode_settings(TimecodeMode::internal, true), 100, kTimecodeT0);
    tc.start(kTimecodeT0);
    tc.tick(kTimecodeT0 + 1s);
    tc.reseed_trigger_baseline();
    tc.mark_trigger_fired(CueId("a"));
    return tc;
}

TEST(ShowTimecode, OnlyANewRunForgetsTheFiredTriggersAndTheBaseline) {
    struct Case {
        const char* step;
        std::function<void(ShowTimecode&)> apply;
        TimecodeClockState state;
        std::uint64_t frame;
        bool fired_kept;
        std::optional<std::uint64_t> baseline;
    };
    // The same instant as the helper's last tick, so no time passes before the step and any change
    // of frame comes from the step itself.
    const util::MonoTime now = kTimecodeT0 + 1s;
    // Start, stop and reset go back to start frame 100 and drop both the fired marks and the
    // baseline. Pause, resume and seek belong to the same run and keep the marks. A seek also
    // carries the baseline along, here from 125 to 500, so the frames jumped over do not count as
    // crossed.
    const Case cases[] = {
        {"start", [&](ShowTimecode& tc) { tc.start(now); }, TimecodeClockState::running, 100, false, std::nullopt},
        {"stop", [&](ShowTimecode& tc) { tc.stop(now); }, TimecodeClockState::stopped, 100, false, std::nullopt},
        {"reset", [&](ShowTimecode& tc) { tc.reset(now); }, TimecodeClockState::stopped, 100, false, std::nullopt},
        {"pause", [&](ShowTimecode& tc) { tc.pause(now); }, TimecodeClockState::paused, 125, true, 125},
        {"resume", [&](ShowTimecode& tc) { tc.resume(now); }, TimecodeClockState::running, 125, true, 125},
        {"seek", [&](ShowTimecode& tc) { tc.seek(500, now); }, TimecodeClockState::running, 500, true, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // A new clock for each case, so no step sees the effects of the one before it.
        ShowTimecode tc = running_a_second();
        c.apply(tc);
        EXPECT_EQ(tc.clock().state, c.state);
        EXPECT_EQ(tc.clock().current_frame, c.frame);
        EXPECT_EQ(tc.trigger_fired(CueId("a")), c.fired_kept);
        EXPECT_EQ(tc.trigger_baseline(), c.baseline);
    }
}

TEST(ShowTimecode, APassFindsOnlyWhatTheClockCrossedMovingForward) {
    auto cue_at = [](std::string id, std::string timecode) {
        cue::Cue c = cue::Cue::make("Cue " + id, cue::CueType::wait);
        c.id = CueId(std::move(id));
        c.timecode_trigger = cue::TimecodeTrigger{true, std::move(timecode), {}};
        return c;
    };
    // At 25 fps the triggers lie on frames 10, 5 and 25. "ten" is listed before "five" so that
    // list order and time order differ and the expected results can tell them apart.
    const cue::CueList list(std::vector<cue::Cue>{cue_at("ten", "00:00:00:10"), cue_at("five", "00:00:00:05"),
                                                  cue_at("second", "00:00:01:00")});
    const auto ids = [](const std::vector<TimecodeTriggerHit>& hits) {
        std::vector<std::string> out;
        for (const auto& hit : hits) out.push_back(hit.cue_id.text);
        return out;
    };
    ShowTimecode tc;
    tc.begin_at(kTimecodeT0);
    tc.configure(timecode_settings(TimecodeMode::internal, true), 0, kTimecodeT0);
    tc.start(kTimecodeT0);
    tc.tick(kTimecodeT0 + 400ms);  // frame 10
    // No baseline yet: the first pass only takes the position.
    EXPECT_TRUE(tc.take_crossed_triggers(list).empty());
    EXPECT_EQ(tc.trigger_baseline(), std::optional<std::uint64_t>(10));

    tc.seek(0, kTimecodeT0 + 400ms);
    // Without a baseline the next pass only records frame 0 and finds nothing, which sets the
    // start of the stretch measured below.
    tc.forget_trigger_baseline();
    EXPECT_TRUE(tc.take_crossed_triggers(list).empty());
    tc.tick(kTimecodeT0 + 800ms);  // frame 10, both early triggers crossed, in list order
    // The pass covers frames 0 to 10. The trigger on frame 10 is found although the clock has only
    // just reached it, so the current frame counts as crossed.
    EXPECT_EQ(ids(tc.take_crossed_triggers(list)), (std::vector<std::string>{"ten", "five"}));
    // The previous pass moved the baseline to 10, so a second one at the same frame has nothing
    // left to cross.
    EXPECT_TRUE(tc.take_crossed_triggers(list).empty());
    // One second after the seek to 0, hence frame 25. The stretch runs from baseline 10 to 25, and
    // "ten", sitting on the baseline itself, is not found again.
    tc.tick(kTimecodeT0 + 1400ms);  // frame 25
    EXPECT_EQ(ids(tc.take_crossed_triggers(list)), (std::vector<std::string>{"second"}));

    // A chased source that goes back fires nothing, and the baseline
    // follows it back: what lies ahead of the new position fires again.
    ShowTimecode chased;
    chased.begin_at(kTimecodeT0);
    chased.configure(timecode_settings(TimecodeMode::external_ltc, true), 0, kTimecodeT0);
    ASSERT_TRUE(chased.chase_external(30, timecode::TimecodeRate::fps25));
    // Puts the baseline at 30, past all three triggers, so that the next position is a step
    // backwards.
    chased.reseed_trigger_baseline();
    ASSERT_TRUE(chased.chase_external(3, timecode::TimecodeRate::fps25));
    EXPECT_TRUE(chased.take_crossed_triggers(list).empty());
    EXPECT_EQ(chased.trigger_baseline(), std::optional<std::uint64_t>(3));
    // Going from 3 to 12 crosses frames 5 and 10 but not 25, so "second" stays out.
    ASSERT_TRUE(chased.chase_external(12, timecode::TimecodeRate::fps25));
    EXPECT_EQ(ids(chased.take_crossed_triggers(list)), (std::vector<std::string>{"ten", "five"}));
}

TEST(ShowTimecode, AReplacedShowSwitchesExternalTriggersOffAndLeavesARunningClockAlone) {
    struct Case {
        bool replaced_show;
        TimecodeMode mode;
        bool policy_allows;
        bool triggers_stay_on;
        std::uint64_t start_frame;
    };
    // The operator's settings bring start frame 300 to the running clock and leave the triggers on
    // wherever the policy allows. The same settings from a replaced show leave the start frame at
    // 100, and an external mode turns the triggers off even when the policy would allow them.
    const Case cases[] = {
        {false, TimecodeMode::internal, true, true, 300},     {false, TimecodeMode::external_ltc, true, true, 300},
        {false, TimecodeMode::internal, false, false, 300},   {true, TimecodeMode::internal, true, true, 100},
        {true, TimecodeMode::external_ltc, true, false, 100}, {true, TimecodeMode::internal, false, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.replaced_show ? "replaced show, " : "operator, ")
                                          << static_cast<int>(c.mode) << ", policy allows " << c.policy_allows);
        ShowTimecode tc = running_a_second();
        // Switched on first, so that finding them off afterwards can only be the work of the new
        // settings.
        tc.switch_triggers(true);
        if (c.replaced_show) {
            tc.take_settings(timecode_settings(c.mode, c.policy_allows), 300, kTimecodeT0 + 1s);
        } else {
            tc.configure(timecode_settings(c.mode, c.policy_allows), 300, kTimecodeT0 + 1s);
        }
        EXPECT_EQ(tc.triggers_enabled(), c.triggers_stay_on);
        EXPECT_EQ(tc.clock().start_frame, c.start_frame);
        // The new policy is taken over in both cases, even where the running clock keeps its old
        // start frame.
        EXPECT_EQ(tc.runtime_policy().triggers_enabled, c.policy_allows);
        // A replaced show starts with nothing fired.
        EXPECT_EQ(tc.trigger_fired(CueId("a")), !c.replaced_show);
    }
}

TEST(ShowTimecode, ReleasingExternalTimecodePausesOnlyAChasedClock) {
    for (TimecodeMode mode : {TimecodeMode::internal, TimecodeMode::external_mtc}) {
        const bool external = mode == TimecodeMode::external_mtc;
        SCOPED_TRACE(external ? "external" : "internal");
        ShowTimecode tc;
        tc.begin_at(kTimecodeT0);
        tc.configure(timecode_settings(mode, true), 0, kTimecodeT0);
        if (external) {
            // An external clock is not started by hand here: the chased position sets it going,
            // which is why the release has something to pause.
            ASSERT_TRUE(tc.chase_external(40, timecode::TimecodeRate::fps25));
        } else {
            tc.start(kTimecodeT0);
        }
        tc.switch_triggers(true);
        tc.release_external();
        // Triggers and baseline go in both modes. Only the clock differs: the chased one pauses
        // with its lock marked lost, while the internal one runs on.
        EXPECT_FALSE(tc.triggers_enabled());
        EXPECT_FALSE(tc.trigger_baseline());
        EXPECT_EQ(tc.clock().state, external ? TimecodeClockState::paused : TimecodeClockState::running);
        EXPECT_EQ(tc.clock().lock_state, external ? TimecodeLockState::lost : TimecodeLockState::free_running);
    }
}

// A STOP or PANIC passes the show's mode: it decides, not the mode of a
// clock that runs on settings of its own.
TEST(ShowTimecode, HandingTimecodeBackGoesByTheShowsModeAndKeepsTheRun) {
    // The clock built by the helper runs in internal mode in all four cases, so only the mode
    // passed in can explain the different results. An external show mode switches the triggers
    // off, the other two leave them alone.
    const std::pair<TimecodeMode, bool> cases[] = {
        {TimecodeMode::disabled, true},
        {TimecodeMode::internal, true},
        {TimecodeMode::external_ltc, false},
        {TimecodeMode::external_mtc, false},
    };
    for (const auto& [show_mode, stays_on] : cases) {
        SCOPED_TRACE(static_cast<int>(show_mode));
        ShowTimecode tc = running_a_second();
        tc.switch_triggers(true);
        tc.switch_external_triggers_off(show_mode);
        EXPECT_EQ(tc.triggers_enabled(), stays_on);
        // The baseline shares the fate of the triggers: it stays at 125 or is dropped. The fired
        // marks and the running clock are kept either way.
        EXPECT_EQ(tc.trigger_baseline(), stays_on ? std::optional<std::uint64_t>(125) : std::nullopt);
        EXPECT_TRUE(tc.trigger_fired(CueId("a")));
        EXPECT_EQ(tc.clock().state, TimecodeClockState::running);
    }
}

TEST(MtcInputChase, OnlyASmallStepForwardOnAStableSignalContinuesTheChase) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> last;
        std::uint64_t frame;
        bool was_stable;
        bool continues;
    };
    // With the last position at 100, frames 100 to 108 continue the chase, so a gap of 0 to 8 is
    // accepted and 9 is not. A step back, an absent last position or a signal that was not stable
    // each rule it out, however small the gap.
    const Case cases[] = {
        {"first position", std::nullopt, 100, true, false},
        {"same frame", 100, 100, true, true},
        {"one frame on", 100, 101, true, true},
        {"eight frames on", 100, 108, true, true},
        {"nine frames on", 100, 109, true, false},
        {"backwards", 100, 99, true, false},
        {"signal just came back", 100, 101, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MtcInput mtc;
        // Only sets the last position. The result is ignored, because a first position never
        // continues a chase.
        if (c.last) mtc.note_chased(*c.last, true);
        EXPECT_EQ(mtc.note_chased(c.frame, c.was_stable), c.continues);
    }
    // A refused chase is followed by a fresh lock, and the monitor shows why.
    MtcInput mtc;
    mtc.note_chased(100, true);
    mtc.refuse_chase("rate mismatch");
    EXPECT_EQ(mtc.receiver().state, timecode::MtcInputState::invalid);
    EXPECT_EQ(mtc.receiver().last_error, std::optional<std::string>("rate mismatch"));
    // Frame 101 is one past 100 on a stable signal and would normally continue. It does not,
    // because the refusal made the input forget the position it had noted.
    EXPECT_FALSE(mtc.note_chased(101, true));
}

}  // namespace
}  // namespace tiberlin::core
