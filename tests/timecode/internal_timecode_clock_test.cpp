#include "timecode/internal_timecode_clock.hpp"

#include <gtest/gtest.h>

namespace tiberlin::timecode {
namespace {

TEST(TimecodeText, FramesAreWrittenAtTheirRate) {
    struct Case {
        std::uint64_t frames;
        TimecodeRate rate;
        const char* text;
    };
    const Case cases[] = {
        {0, TimecodeRate::fps25, "00:00:00:00"},
        {0, TimecodeRate::fps2997_drop, "00:00:00;00"},
        {360000, TimecodeRate::fps25, "04:00:00:00"},
        {9000000, TimecodeRate::fps25, "100:00:00:00"},
        {1800, TimecodeRate::fps2997_drop, "00:01:00;02"},
        {1799, TimecodeRate::fps2997_drop, "00:00:59;29"},
        {17982, TimecodeRate::fps2997_drop, "00:10:00;00"},
        {17981, TimecodeRate::fps2997_drop, "00:09:59;29"},
        {107892, TimecodeRate::fps2997_drop, "01:00:00;00"},
        {1799, TimecodeRate::fps2997_non_drop, "00:00:59:29"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_timecode(c.frames, c.rate), c.text) << c.frames;
}

TEST(TimecodeText, MillisecondsBecomeWholeFrames) {
    EXPECT_EQ(frames_for_ms(1000, TimecodeRate::fps24), 24);
    EXPECT_EQ(frames_for_ms(1000, TimecodeRate::fps2997_drop), 29);
    EXPECT_EQ(frames_for_ms(1000, TimecodeRate::fps30), 30);
    EXPECT_EQ(frames_for_ms(-40, TimecodeRate::fps25), -1);
}

TEST(InternalTimecodeClock, StateAppliesTheOffsetNeverBelowZero) {
    InternalTimecodeClock clock = InternalTimecodeClock::stopped_at(util::MonoTime{});
    clock.mode = TimecodeMode::internal;
    clock.start_frame = 90000;
    clock.current_frame = 90000;
    clock.offset_ms = -2000;
    TimecodeState s = clock.to_state();
    EXPECT_EQ(s.current_frame, 89950u);
    EXPECT_EQ(s.current_timecode, "00:59:58:00");
    EXPECT_EQ(s.start_timecode, "01:00:00:00");
    EXPECT_EQ(s.source, TimecodeSource::internal);
    EXPECT_FALSE(s.mtc.has_value());

    clock.offset_ms = -4000000;
    EXPECT_EQ(clock.to_state().current_frame, 0u);
    EXPECT_EQ(InternalTimecodeClock{}.to_state(), TimecodeState{});
}

}  // namespace
}  // namespace tiberlin::timecode
