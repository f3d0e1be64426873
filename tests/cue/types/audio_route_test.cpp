/*
 * Checks how output routes, channel routes and channel mixes read from and write to JSON, and
 * which output route counts as silent. Records are held to JSON types and integer widths only;
 * limits that matter for playback are not applied while reading. A channel route may carry a mix,
 * so several route tests also run through the rules for the mix. Expected text and errors are
 * exact, which makes member names, order and defaults part of what is fixed here.
 */
#include "cue/types/audio_route.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using tiberlin::testing::expect_refused;
using tiberlin::testing::expect_round_trip;
using tiberlin::testing::read_error;
using tiberlin::testing::read_everywhere;

// Variant names match by exact case. The object form must hold a single key whose value is null; a
// second key or any other value is refused.
TEST(AudioOutputRoute, ReadsStringOrUnitObjectAndWritesTheString) {
    EXPECT_EQ(read_everywhere<AudioOutputRoute>(R"("master")"), AudioOutputRoute::master);
    EXPECT_EQ(read_everywhere<AudioOutputRoute>(R"({"preview":null})"), AudioOutputRoute::preview);
    EXPECT_EQ(read_everywhere<AudioOutputRoute>(R"("none")"), AudioOutputRoute::none);
    EXPECT_EQ(json::to_text(AudioOutputRoute::preview), R"("preview")");
    for (const char* bad : {R"("Preview")", R"("Master")"}) {
        // The substring drops the JSON quotes around the name: the nine characters of the quoted
        // Preview become the seven that the message shows.
        EXPECT_EQ(read_error<AudioOutputRoute>(bad), std::string("unknown variant `") +
                                                         std::string(bad).substr(1, std::string(bad).size() - 2) +
                                                         "`, expected one of `master`, `preview`, `none`");
    }
    expect_refused<AudioOutputRoute>("null");
    expect_refused<AudioOutputRoute>(R"({"preview":1})");
    expect_refused<AudioOutputRoute>(R"({"preview":null,"master":null})");
}

// An unset route plays, while a route set to none does not. Code that folds the two together would
// silence cues that have no route, or play those meant to be silent.
TEST(AudioOutputRoute, NoneIsSilentAndNoRoutePlaysLikeMaster) {
    EXPECT_TRUE(plays_sound(std::nullopt));
    EXPECT_TRUE(plays_sound(AudioOutputRoute::master));
    EXPECT_TRUE(plays_sound(AudioOutputRoute::preview));
    EXPECT_FALSE(plays_sound(AudioOutputRoute::none));
    EXPECT_NE(std::optional<AudioOutputRoute>(AudioOutputRoute::none), std::optional<AudioOutputRoute>());
}

// The unset mix, source_label and destination_channel are omitted, not written as null. The text
// and value forms agree on the key order for the three members that remain.
TEST(AudioChannelRoute, BareSourceChannelIsWrittenWithExactlyThreeMembers) {
    const auto route = read_everywhere<AudioChannelRoute>(R"({"source_channel":0})");
    EXPECT_EQ(route, AudioChannelRoute{});
    EXPECT_EQ(json::to_text(route), "{\n  \"gain_db\": 0,\n  \"muted\": false,\n  \"source_channel\": 0\n}");
    EXPECT_EQ(json::dump(json::to_value(route)), R"({"gain_db":0,"muted":false,"source_channel":0})");
}

// An empty mix is kept apart from no mix. Inside it the unset stereo_partner and pan_right_channel
// are written as null, whereas the route leaves its own unset members out.
TEST(AudioChannelRoute, EmptyMixIsWrittenWithItsFourMembers) {
    const auto route = read_everywhere<AudioChannelRoute>(R"({"source_channel":1,"mix":{}})");
    ASSERT_TRUE(route.mix.has_value());
    EXPECT_EQ(*route.mix, AudioChannelMix{});
    EXPECT_EQ(json::to_text(route),
              "{\n  \"mix\": {\n    \"polarity_inverted\": false,\n    \"stereo_partner\": null,\n    \"pan\": 0,\n"
              "    \"pan_right_channel\": null\n  },\n  \"gain_db\": 0,\n  \"muted\": false,\n"
              "  \"source_channel\": 1\n}");
}

// The one required member, source_channel, is fourth, so an array must reach that far and spell
// out the mix, gain and muted flag, which the object form may omit. The label and the destination
// after it may be cut off.
TEST(AudioChannelRoute, ArrayFormNeedsTheFirstFourMembers) {
    AudioChannelRoute full;
    full.gain_db = -6;
    full.source_channel = 1;
    full.source_label = "R";
    full.destination_channel = 2;
    EXPECT_EQ(read_everywhere<AudioChannelRoute>(R"([null,-6,false,1,"R",2])"), full);
    // Without its last two members the same value is what the four-element array should give.
    full.source_label.reset();
    full.destination_channel.reset();
    EXPECT_EQ(read_everywhere<AudioChannelRoute>(R"([null,-6,false,1])"), full);

    EXPECT_EQ(read_error<AudioChannelRoute>(R"([null,-6,false])"),
              "invalid length 3, expected struct AudioChannelRoute with 6 elements");
    EXPECT_EQ(read_error<AudioChannelRoute>(R"([])"),
              "invalid length 0, expected struct AudioChannelRoute with 6 elements");
    // A seventh element is refused, since the struct has six.
    expect_refused<AudioChannelRoute>(R"([null,-6,false,1,"R",2,3])");
}

TEST(AudioChannelRoute, ChecksOnlyJsonTypesAndWidths) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The bounds come from the integer widths: 65536 is one past the largest u16, and 40000 is
    // above the i16 limit of 32767. A fraction or null is reported as a wrong type, a number that
    // does not fit as a wrong value.
    const Case cases[] = {
        {R"({})", "missing field `source_channel`"},
        {R"({"gain_db":-6})", "missing field `source_channel`"},
        {R"({"source_channel":0,"gain_db":1.5})", "invalid type: floating point `1.5`, expected i16"},
        {R"({"source_channel":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"source_channel":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"source_channel":0,"gain_db":40000})", "invalid value: integer `40000`, expected i16"},
        {R"({"source_channel":0,"gain_db":null})", "invalid type: null, expected i16"},
        {R"({"source_channel":0,"muted":null})", "invalid type: null, expected a boolean"},
        {R"({"source_channel":0,"destination_channel":-2})", "invalid value: integer `-2`, expected u16"},
        {R"({"source_channel":0,"mix":{"pan":0.5}})", "invalid type: floating point `0.5`, expected i16"},
        {R"({"source_channel":0,"mix":{"stereo_partner":70000}})", "invalid value: integer `70000`, expected u16"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<AudioChannelRoute>(c.text), c.error) << c.text;

    // Values playback would refuse still read and write back unchanged.
    const auto loud =
        read_everywhere<AudioChannelRoute>(R"({"source_channel":0,"gain_db":20,"mix":{"pan":101,"stereo_partner":0}})");
    // Both numbers come back as given and are not clamped, so a successful read does not prove
    // that a route is within playback limits.
    EXPECT_EQ(loud.gain_db, 20);
    EXPECT_EQ(loud.mix->pan, 101);
    expect_round_trip(loud);
}

// The expected aggregate lists values in declaration order: mix, gain_db, muted, source_channel,
// source_label, destination_channel. Reordering the struct would change its meaning, and that of
// the array form.
TEST(AudioChannelRoute, NullOptionalsReadAsNone) {
    EXPECT_EQ(read_everywhere<AudioChannelRoute>(
                  R"({"source_channel":3,"mix":null,"source_label":null,"destination_channel":null})"),
              (AudioChannelRoute{std::nullopt, 0, false, 3, std::nullopt, std::nullopt}));
}

// Unlike a route, a mix has no required member, so its array may stop after any element, even
// before the first. Null holds the place of an unset optional, as in the third array below, and a
// fifth element is refused.
TEST(AudioChannelMix, EveryMemberHasADefault) {
    EXPECT_EQ(read_everywhere<AudioChannelMix>("{}"), AudioChannelMix{});
    EXPECT_EQ(read_everywhere<AudioChannelMix>("[]"), AudioChannelMix{});
    EXPECT_EQ(read_everywhere<AudioChannelMix>("[true]"), (AudioChannelMix{true, std::nullopt, 0, std::nullopt}));
    EXPECT_EQ(read_everywhere<AudioChannelMix>("[false,1,-100]"), (AudioChannelMix{false, 1, -100, std::nullopt}));
    EXPECT_EQ(read_everywhere<AudioChannelMix>("[false,null,100,5]"), (AudioChannelMix{false, std::nullopt, 100, 5}));
    expect_refused<AudioChannelMix>("[false,null,0,null,1]");
    EXPECT_EQ(read_error<AudioChannelMix>(R"({"polarity_inverted":null})"), "invalid type: null, expected a boolean");
}

// The routes name each other as stereo partner, channels 0 and 1, but have gains of 0 and -3.
// Reading does not compare the two, so an uneven pair survives unchanged.
TEST(AudioChannelRoute, StereoPairWithDifferingGainsReadsAndWritesBack) {
    AudioChannelRoute left;
    left.source_channel = 0;
    left.mix = AudioChannelMix{false, 1, 0, std::nullopt};
    AudioChannelRoute right = left;
    right.source_channel = 1;
    right.mix->stereo_partner = 0;
    right.gain_db = -3;
    // The quotes inside the label have to be escaped on writing and restored on reading. The
    // destination below is the largest u16.
    right.source_label = "R \"side\"";
    right.destination_channel = 65535;
    const std::vector<AudioChannelRoute> map{left, right};
    auto back = json::from_text<std::vector<AudioChannelRoute>>(json::to_text(map));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, map);
    expect_round_trip(right);
    EXPECT_NE(left, right);
}

}  // namespace
}  // namespace tiberlin::cue
