#include "timecode/mtc.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tiberlin::timecode {
namespace {

using MtcBytes = std::vector<std::uint8_t>;

MtcReceiver enabled_mtc_receiver() {
    MtcReceiver r;
    r.enabled = true;
    r.state = MtcInputState::waiting_for_signal;
    return r;
}

void feed_mtc(MtcReceiver& r, const MtcBytes& bytes, std::uint64_t now = 1) {
    for (const MtcMessage& m : parse_mtc_bytes(bytes)) r.process_message(m, now);
}

const MtcBytes kQuarterFrames01020304{0xF1, 0x04, 0xF1, 0x10, 0xF1, 0x23, 0xF1, 0x30,
                                   0xF1, 0x42, 0xF1, 0x50, 0xF1, 0x61, 0xF1, 0x72};

// A forward set is two frames old when its last piece arrives; a reversed
// one has no known timing and gives the time it names.
TEST(MtcReceiver, QuarterFramesInEitherOrderGiveOneTimecode) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        MtcReceiver r = enabled_mtc_receiver();
        for (int i = 0; i < 8; ++i) {
            const int piece = reversed ? 7 - i : i;
            feed_mtc(r, {kQuarterFrames01020304[2 * piece], kQuarterFrames01020304[2 * piece + 1]}, 10 + i);
            if (i < 7) {
                EXPECT_EQ(r.state, MtcInputState::receiving) << i;
            }
        }
        EXPECT_EQ(r.state, MtcInputState::stable);
        ASSERT_TRUE(r.last_timecode);
        EXPECT_EQ(r.last_timecode->format(), reversed ? "01:02:03:04" : "01:02:03:06");
        EXPECT_EQ(r.frame_rate, TimecodeRate::fps25);
        const MtcInputSummary s = r.to_summary();
        EXPECT_EQ(s.frame_rate, "25 fps");
        EXPECT_EQ(s.state_label, "Stable");
        EXPECT_EQ(s.quarter_frame_count, 8u);
        EXPECT_EQ(s.full_frame_count, 1u);
        EXPECT_EQ(s.last_message_at_ms, 17u);
    }
}

TEST(MtcParse, FindsMessagesAndSkipsTheRest) {
    struct Case {
        const char* name;
        MtcBytes bytes;
        std::vector<MtcMessage> expected;
    };
    const Case cases[] = {
        {"full frame, device 7F", {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7},
         {MtcFullFrame{MtcFrameRate::fps25, 1, 2, 3, 4}}},
        {"device id 00 accepted", {0xF0, 0x7F, 0x00, 0x01, 0x01, 0x61, 0x00, 0x00, 0x00, 0xF7},
         {MtcFullFrame{MtcFrameRate::fps30, 1, 0, 0, 0}}},
        {"nine-byte SysEx skipped", {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0xF7, 0xF1, 0x05},
         {MtcQuarterFrame{0, 5}}},
        {"eleven-byte SysEx skipped", {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0x05, 0xF7}, {}},
        {"other universal message skipped", {0xF0, 0x7E, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7}, {}},
        {"F1 then a status byte skips both", {0xF1, 0x90, 0x15, 0xF1, 0x25}, {MtcQuarterFrame{2, 5}}},
        {"F1 as the last byte", {0xF1, 0x37, 0xF1}, {MtcQuarterFrame{3, 7}}},
        {"F0 without F7 ends the scan", {0xF1, 0x12, 0xF0, 0x7F, 0x7F, 0xF1, 0x13}, {MtcQuarterFrame{1, 2}}},
        {"other MIDI skipped", {0x90, 0x40, 0x7F, 0xF8, 0xF1, 0x70}, {MtcQuarterFrame{7, 0}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_mtc_bytes(c.bytes), c.expected) << c.name;
    }
}

TEST(MtcReceiver, InvalidMessagesCountOnce) {
    // Rate code 2 allows frames up to 29: 30 is invalid.
    MtcReceiver r = enabled_mtc_receiver();
    feed_mtc(r, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x41, 0x00, 0x00, 0x1E, 0xF7});
    EXPECT_EQ(r.state, MtcInputState::invalid);
    EXPECT_EQ(r.invalid_message_count, 1u);
    EXPECT_EQ(r.full_frame_count, 1u);
    EXPECT_FALSE(r.last_timecode);

    // Hours 24 in a quarter-frame set: invalid once, and the buffer is empty
    // afterwards (one more piece does not complete anything).
    r = enabled_mtc_receiver();
    feed_mtc(r, {0xF1, 0x00, 0xF1, 0x10, 0xF1, 0x20, 0xF1, 0x30, 0xF1, 0x40, 0xF1, 0x50, 0xF1, 0x68, 0xF1, 0x73});
    EXPECT_EQ(r.state, MtcInputState::invalid);
    EXPECT_EQ(r.invalid_message_count, 1u);
    EXPECT_EQ(r.full_frame_count, 0u);
    feed_mtc(r, {0xF1, 0x00});
    EXPECT_EQ(r.invalid_message_count, 1u);
    EXPECT_EQ(r.state, MtcInputState::invalid);

    MtcQuarterFrameBuffer buffer;
    EXPECT_TRUE(std::holds_alternative<MtcQuarterFrameBuffer::Invalid>(buffer.feed(8, 0)));
}

TEST(MtcReceiver, DisabledChangesNothing) {
    MtcReceiver r;
    feed_mtc(r, kQuarterFrames01020304, 42);
    feed_mtc(r, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7}, 43);
    EXPECT_EQ(r.to_summary(), MtcReceiver{}.to_summary());
    EXPECT_FALSE(r.last_message_at_ms);
}

TEST(MtcBuild, FullAndQuarterFramesParseBack) {
    EXPECT_EQ(build_mtc_full_frame_bytes(*Timecode::parse("00:00:59;28", TimecodeRate::fps2997_drop)),
              (std::array<std::uint8_t, 10>{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x40, 0x00, 0x3B, 0x1C, 0xF7}));
    EXPECT_EQ(build_mtc_quarter_frame_bytes(*Timecode::parse("01:02:03:04", TimecodeRate::fps25)),
              (std::array<std::uint8_t, 16>{0xF1, 0x04, 0xF1, 0x10, 0xF1, 0x23, 0xF1, 0x30, 0xF1, 0x42, 0xF1, 0x50,
                                            0xF1, 0x61, 0xF1, 0x72}));

    const TimecodeRate rates[] = {TimecodeRate::fps24, TimecodeRate::fps25, TimecodeRate::fps2997_drop,
                                  TimecodeRate::fps30};
    const char* texts[] = {"00:00:00:00", "23:59:59:23", "10:20:30:15", "00:09:59;23", "17:31:18:19"};
    for (TimecodeRate rate : rates) {
        for (const char* text : texts) {
            const Timecode t = *Timecode::parse(text, rate);
            for (bool full : {true, false}) {
                MtcReceiver r = enabled_mtc_receiver();
                if (full) {
                    const auto bytes = build_mtc_full_frame_bytes(t);
                    feed_mtc(r, MtcBytes(bytes.begin(), bytes.end()));
                } else {
                    const auto bytes = build_mtc_quarter_frame_bytes(t);
                    feed_mtc(r, MtcBytes(bytes.begin(), bytes.end()));
                }
                ASSERT_TRUE(r.last_timecode) << text;
                // A full frame is exact; a quarter-frame set is two frames on
                // (over midnight back to the day's start).
                const std::uint64_t day = Timecode::from_hmsf(24, 0, 0, 0, rate).frame_count;
                const Timecode expected{full ? t.frame_count : (t.frame_count + 2) % day, rate};
                EXPECT_EQ(*r.last_timecode, expected) << text << (full ? " full" : " quarter");
            }
        }
    }
}

MtcBytes mtc_quarter_set(const char* text, TimecodeRate rate) {
    const auto bytes = build_mtc_quarter_frame_bytes(*Timecode::parse(text, rate));
    return MtcBytes(bytes.begin(), bytes.end());
}

TEST(MtcReceiver, ForwardSetGivesItsTimePlusTwoFrames) {
    struct Case {
        TimecodeRate rate;
        const char* sent;
        const char* position;
    };
    const Case cases[] = {
        {TimecodeRate::fps25, "01:02:03:04", "01:02:03:06"},
        {TimecodeRate::fps25, "01:02:03:23", "01:02:04:00"},   // second
        {TimecodeRate::fps24, "00:00:59:22", "00:01:00:00"},   // minute
        {TimecodeRate::fps30, "09:59:59:29", "10:00:00:01"},   // hour
        {TimecodeRate::fps2997_drop, "00:00:59;28", "00:01:00;02"},  // dropped labels skipped
        {TimecodeRate::fps2997_drop, "00:09:59;28", "00:10:00;00"},  // tenth minute keeps its labels
        {TimecodeRate::fps25, "23:59:59:24", "00:00:00:01"},   // midnight
    };
    for (const Case& c : cases) {
        MtcReceiver r = enabled_mtc_receiver();
        feed_mtc(r, mtc_quarter_set(c.sent, c.rate));
        ASSERT_TRUE(r.last_timecode) << c.sent;
        EXPECT_EQ(r.last_timecode->format(), c.position) << c.sent;
        EXPECT_EQ(r.last_timecode->rate, c.rate) << c.sent;
    }
}

// A source running from 00:00:10:00 at 25 fps: after the first set each
// piece moves the position a quarter frame, so it steps one frame at a time
// and agrees with the next set when that completes.
TEST(MtcReceiver, PositionAdvancesAQuarterFramePerPiece) {
    MtcReceiver r = enabled_mtc_receiver();
    feed_mtc(r, mtc_quarter_set("00:00:10:00", TimecodeRate::fps25));
    ASSERT_TRUE(r.last_timecode);
    EXPECT_EQ(r.last_timecode->format(), "00:00:10:02");
    const MtcBytes next = mtc_quarter_set("00:00:10:02", TimecodeRate::fps25);
    const char* after_piece[] = {"00:00:10:02", "00:00:10:02", "00:00:10:02", "00:00:10:03",
                                 "00:00:10:03", "00:00:10:03", "00:00:10:03", "00:00:10:04"};
    for (std::size_t piece = 0; piece < 8; ++piece) {
        feed_mtc(r, {next[2 * piece], next[2 * piece + 1]});
        EXPECT_EQ(r.last_timecode->format(), after_piece[piece]) << piece;
    }

    // A piece out of order holds the position until the next full set.
    feed_mtc(r, {0xF1, 0x04});  // piece 0 of 00:00:10:04
    EXPECT_EQ(r.last_timecode->format(), "00:00:10:04");
    feed_mtc(r, {0xF1, 0x30});  // piece 3, skipping 1 and 2
    const MtcBytes later = mtc_quarter_set("00:00:10:04", TimecodeRate::fps25);
    for (std::size_t piece = 4; piece < 8; ++piece) feed_mtc(r, {later[2 * piece], later[2 * piece + 1]});
    EXPECT_EQ(r.last_timecode->format(), "00:00:10:04");
    EXPECT_FALSE(r.running_quarter_frames);

    // A full frame is exact and stops the advance; the pieces after it wait
    // for a set of their own.
    feed_mtc(r, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x20, 0x00, 0x14, 0x00, 0xF7});
    EXPECT_EQ(r.last_timecode->format(), "00:00:20:00");
    feed_mtc(r, {0xF1, 0x00, 0xF1, 0x10, 0xF1, 0x24});
    EXPECT_EQ(r.last_timecode->format(), "00:00:20:00");
    EXPECT_EQ(r.state, MtcInputState::stable);
}

// Joining a running source part-way through a set: the tail of the older set
// is dropped at the next piece 0, so no position mixes two sets.
TEST(MtcReceiver, JoiningMidSetWaitsForAWholeSet) {
    MtcReceiver r = enabled_mtc_receiver();
    // The end of 00:00:59:23 at 24 fps (minutes and hours pieces differ
    // from the next set's), then the whole of 00:01:00:01.
    const MtcBytes first = mtc_quarter_set("00:00:59:23", TimecodeRate::fps24);
    for (std::size_t piece = 3; piece < 8; ++piece) feed_mtc(r, {first[2 * piece], first[2 * piece + 1]});
    const MtcBytes second = mtc_quarter_set("00:01:00:01", TimecodeRate::fps24);
    for (std::size_t piece = 0; piece < 8; ++piece) {
        feed_mtc(r, {second[2 * piece], second[2 * piece + 1]});
        if (piece < 7) {
            EXPECT_FALSE(r.last_timecode) << piece;
        }
    }
    ASSERT_TRUE(r.last_timecode);
    EXPECT_EQ(r.last_timecode->format(), "00:01:00:03");
    EXPECT_EQ(r.full_frame_count, 1u);
}

// Random and truncated bytes never crash the parser or the receiver; only
// the counters move.
TEST(MtcParse, HostileBytes) {
    std::mt19937 random(36);
    MtcReceiver r = enabled_mtc_receiver();
    for (int i = 0; i < 10'000; ++i) {
        MtcBytes bytes(random() % 64);
        for (auto& b : bytes) {
            const unsigned pick = random() % 8;
            b = pick == 0 ? 0xF0 : pick == 1 ? 0xF1 : pick == 2 ? 0xF7 : static_cast<std::uint8_t>(random());
        }
        feed_mtc(r, bytes, static_cast<std::uint64_t>(i));
    }
    MtcBytes huge(64 * 1024, 0x42);
    huge.front() = 0xF0;
    feed_mtc(r, huge);
    huge.back() = 0xF7;
    feed_mtc(r, huge);
    EXPECT_GT(r.quarter_frame_count, 0u);
    EXPECT_TRUE(r.enabled);
}

}  // namespace
}  // namespace tiberlin::timecode
