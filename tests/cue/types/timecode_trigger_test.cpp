/*
 * Pins the JSON form of a timecode trigger: which members may be left out, what they default to,
 * and the exact wording of refusals. A trigger is read from an object or from an array whose slots
 * follow the written member order, and compared whole with an expected struct.
 */
#include "cue/types/timecode_trigger.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using namespace tiberlin::testing;

TEST(TimecodeTrigger, OnlyTheTimecodeIsRequired) {
    const auto t = read_text<TimecodeTrigger>(R"({"timecode":"01:00:00:00"})");
    EXPECT_EQ(t, (TimecodeTrigger{false, "01:00:00:00", TimecodeTriggerPolicy::fire_once}));
    EXPECT_EQ(json::to_text(t),
              "{\n  \"enabled\": false,\n  \"timecode\": \"01:00:00:00\",\n  \"policy\": \"fire_once\"\n}");
    // The text is not checked while reading.
    expect_round_trip(TimecodeTrigger{true, "not a timecode", TimecodeTriggerPolicy::fire_every_pass});

    EXPECT_EQ(value_error<TimecodeTrigger>(R"({"enabled":true,"policy":"fire_every_pass"})"),
              "missing field `timecode`");
    EXPECT_EQ(value_error<TimecodeTrigger>(R"({"timecode":null})"), "invalid type: null, expected a string");
    // Policy spellings are matched by exact case, so the upper-case form of a valid policy is
    // refused just like an unknown word.
    EXPECT_EQ(value_error<TimecodeTrigger>(R"({"timecode":"x","policy":"FIRE_ONCE"})"),
              "unknown variant `FIRE_ONCE`, expected `fire_once` or `fire_every_pass`");
    EXPECT_EQ(value_error<TimecodeTrigger>(R"({"timecode":"x","policy":"always"})"),
              "unknown variant `always`, expected `fire_once` or `fire_every_pass`");
}

TEST(TimecodeTrigger, ArrayFormNeedsTheTimecode) {
    EXPECT_EQ(read_text<TimecodeTrigger>(R"([true,"00:00:10:00"])"),
              (TimecodeTrigger{true, "00:00:10:00", TimecodeTriggerPolicy::fire_once}));
    // One element fills the enabled slot and leaves the timecode open, so the array is refused,
    // while the two-element array above lacks only the policy, which has a default. Column 6 is
    // the closing bracket.
    EXPECT_EQ(text_error<TimecodeTrigger>("[true]"),
              "invalid length 1, expected struct TimecodeTrigger with 3 elements at line 1 column 6");
    EXPECT_EQ(buffered_error<TimecodeTrigger>(R"([true,"x","fire_once",1])"),
              "invalid length 4, expected 3 elements in sequence");
}

}  // namespace
}  // namespace tiberlin::cue
