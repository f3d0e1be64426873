/*
 * Pins the JSON form of an actor voice track and the arithmetic for how long it plays and where it
 * starts. Most tests begin with one minimal track, change a few fields, and compare whole values,
 * exact text or exact error messages, so a renamed key, a moved member or a changed default shows
 * up here. Reading is checked for both the object form and the positional array form. The last two
 * tests leave JSON aside and call the length and position methods directly. Tests share no state,
 * since the minimal track is built anew for each use.
 */
#include "cue/types/actor_voice_track.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using tiberlin::testing::expect_refused;
using tiberlin::testing::expect_round_trip;
using tiberlin::testing::read_error;
using tiberlin::testing::read_everywhere;

// Sets just the three members that reading requires and leaves the rest at their defaults, so it
// equals what a three-member object reads as. The id, name and path match the literals in the
// documents below; changing one here breaks those comparisons.
ActorVoiceTrack minimal() {
    ActorVoiceTrack t;
    t.id = "t1";
    t.actor_name = "Anna";
    t.file_path = "/show/anna.wav";
    return t;
}

// Sixteen of the 17 members are written: audio_channel_map is left out when it has no value, while
// the other unset optionals (actor_id, parent_cue_id, audio_bus_id) are written as null.
TEST(ActorVoiceTrack, ThreeRequiredMembersGiveDefaultsAndSixteenWrittenMembers) {
    const auto track =
        read_everywhere<ActorVoiceTrack>(R"({"id":"t1","actor_name":"Anna","file_path":"/show/anna.wav"})");
    EXPECT_EQ(track, minimal());
    EXPECT_EQ(track.mode, ActorVoiceTrackMode::rehearsal_only);
    EXPECT_EQ(track.activation_policy, ActorVoiceTrackActivationPolicy::join_parent_time);
    // The member order in this text is also the order of positions in the array form tested next.
    EXPECT_EQ(json::to_text(track),
              "{\n"
              "  \"id\": \"t1\",\n"
              "  \"actor_id\": null,\n"
              "  \"actor_name\": \"Anna\",\n"
              "  \"parent_cue_id\": null,\n"
              "  \"file_path\": \"/show/anna.wav\",\n"
              "  \"start_offset_ms\": 0,\n"
              "  \"start_trim_ms\": 0,\n"
              "  \"end_trim_ms\": 0,\n"
              "  \"fade_in_ms\": 0,\n"
              "  \"fade_out_ms\": 0,\n"
              "  \"gain_db\": 0.0,\n"
              "  \"mute\": false,\n"
              "  \"solo\": false,\n"
              "  \"mode\": \"rehearsal_only\",\n"
              "  \"activation_policy\": \"join_parent_time\",\n"
              "  \"audio_bus_id\": null\n"
              "}");
    const json::Value value = json::to_value(track);
    // Stops the test before the next line would dereference a null pointer.
    ASSERT_NE(value.as_object(), nullptr);
    EXPECT_EQ(value.as_object()->size(), 16u);
    EXPECT_EQ(value.find("audio_channel_map"), nullptr);
}

// An array is matched by position and cannot skip a member. The last required one, file_path, is
// fifth, so actor_id and parent_cue_id have to be given as null to reach it. Later members may be
// cut off and take their defaults. The error names all 17 elements, not the minimum of five.
TEST(ActorVoiceTrack, ArrayFormNeedsTheFirstFiveMembers) {
    EXPECT_EQ(read_everywhere<ActorVoiceTrack>(R"(["t1",null,"Anna",null,"/show/anna.wav"])"), minimal());
    EXPECT_EQ(read_error<ActorVoiceTrack>(R"(["t1",null,"Anna",null])"),
              "invalid length 4, expected struct ActorVoiceTrack with 17 elements");
    EXPECT_EQ(read_error<ActorVoiceTrack>(R"(["t1"])"),
              "invalid length 1, expected struct ActorVoiceTrack with 17 elements");

    // The five millisecond members take the values 1 to 5, so a swap between two of their
    // positions makes the comparison fail.
    ActorVoiceTrack full = minimal();
    full.actor_id = "a";
    full.parent_cue_id = "c";
    full.start_offset_ms = 1;
    full.start_trim_ms = 2;
    full.end_trim_ms = 3;
    full.fade_in_ms = 4;
    full.fade_out_ms = 5;
    full.gain_db = -6.5f;
    full.mute = true;
    full.solo = true;
    full.mode = ActorVoiceTrackMode::show_enabled;
    full.activation_policy = ActorVoiceTrackActivationPolicy::start_from_beginning;
    full.audio_bus_id = "bus";
    full.audio_channel_map = std::vector<AudioChannelRoute>{AudioChannelRoute{}};
    EXPECT_EQ(read_everywhere<ActorVoiceTrack>(
                  R"(["t1","a","Anna","c","/show/anna.wav",1,2,3,4,5,-6.5,true,true,"show_enabled",)"
                  R"("start_from_beginning","bus",[{"source_channel":0}]])"),
              full);
    // Eighteen elements: one more than the struct has is refused, not ignored.
    expect_refused<ActorVoiceTrack>(
        R"(["t1","a","Anna","c","p",1,2,3,4,5,-6.5,true,true,"manual","join_parent_time","b",null,0])");
    expect_round_trip(full);
}

// When several required members are absent, the error names the first in declaration order: the
// document holding only actor_name lacks both id and file_path, and reports id.
TEST(ActorVoiceTrack, RefusesMissingRequiredMembersInDeclarationOrder) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A fraction or a string in an integer or float member is an invalid type, while a number of
    // the right kind that does not fit is an invalid value. 1e39 is above the largest 32-bit
    // float, about 3.4e38, and is refused instead of turning into infinity.
    const Case cases[] = {
        {R"({"id":"t","actor_name":"A"})", "missing field `file_path`"},
        {R"({"actor_name":"A"})", "missing field `id`"},
        {R"({"id":"t","file_path":"p"})", "missing field `actor_name`"},
        {R"({"id":"t","actor_name":"A","file_path":"p","mode":"Manual"})",
         "unknown variant `Manual`, expected one of `rehearsal_only`, `manual`, `show_enabled`"},
        {R"({"id":"t","actor_name":"A","file_path":"p","activation_policy":"now"})",
         "unknown variant `now`, expected `join_parent_time` or `start_from_beginning`"},
        {R"({"id":"t","actor_name":"A","file_path":"p","gain_db":null})", "invalid type: null, expected f32"},
        {R"({"id":"t","actor_name":"A","file_path":"p","gain_db":"0"})", "invalid type: string \"0\", expected f32"},
        {R"({"id":"t","actor_name":"A","file_path":"p","gain_db":1e39})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
        {R"({"id":"t","actor_name":"A","file_path":"p","fade_in_ms":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":"t","actor_name":"A","file_path":"p","end_trim_ms":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"id":"t","actor_name":"A","file_path":"p","audio_channel_map":[{}]})", "missing field `source_channel`"},
        {R"({"id":null,"actor_name":"A","file_path":"p"})", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<ActorVoiceTrack>(c.text), c.error) << c.text;
    // A default covers an absent member only. Leaving mode out gives rehearsal_only, but an
    // explicit null is refused.
    expect_refused<ActorVoiceTrack>(R"({"id":"t","actor_name":"A","file_path":"p","mode":null})");
    expect_refused<ActorVoiceTrack>(R"({"id":"t","actor_name":"A","file_path":"p","activation_policy":null})");
}

TEST(ActorVoiceTrack, GainTakesAnyNumberAsAThirtyTwoBitFloat) {
    const char* base = R"({"id":"t","actor_name":"A","file_path":"p","gain_db":)";
    EXPECT_EQ(read_everywhere<ActorVoiceTrack>(std::string(base) + "-6}").gain_db, -6.0f);
    EXPECT_EQ(read_everywhere<ActorVoiceTrack>(std::string(base) + "12}").gain_db, 12.0f);
    EXPECT_EQ(read_everywhere<ActorVoiceTrack>(std::string(base) + "1.5}").gain_db, 1.5f);
    EXPECT_EQ(read_everywhere<ActorVoiceTrack>(std::string(base) + "0.1}").gain_db, 0.1f);

    ActorVoiceTrack t = minimal();
    t.gain_db = 0.1f;
    // The two output forms differ for the same float: the text prints 0.1, while the value form
    // widens it to a double, 0.10000000149011612. Comparing against json::Value(0.1) would fail.
    EXPECT_NE(json::to_text(t).find("\"gain_db\": 0.1,"), std::string::npos);
    EXPECT_EQ(*json::to_value(t).find("gain_db"), json::Value(0.10000000149011612));
    expect_round_trip(t);

    // A non-finite gain is written as null, which does not read back.
    t.gain_db = std::numeric_limits<float>::infinity();
    EXPECT_NE(json::to_text(t).find("\"gain_db\": null,"), std::string::npos);
    // Reading fails because gain_db does not accept null, so a caller that needs the text to load
    // again has to keep the gain finite.
    EXPECT_FALSE(json::from_text<ActorVoiceTrack>(json::to_text(t)).has_value());
}

TEST(ActorVoiceTrack, ChannelMapIsWrittenLastWhenPresent) {
    ActorVoiceTrack t = minimal();
    AudioChannelRoute route;
    route.source_channel = 1;
    t.audio_channel_map = std::vector<AudioChannelRoute>{route};
    const std::string text = json::to_text(t);
    const auto bus = text.find("\"audio_bus_id\"");
    const auto map = text.find("\"audio_channel_map\"");
    // An absent key gives npos, the largest size value, and the order check below would then hold
    // by accident.
    ASSERT_NE(map, std::string::npos);
    EXPECT_LT(bus, map);
    // The substring runs to the end of the text, which shows that nothing but closing brackets
    // follows the map. The route's gain is an integer and prints as 0, unlike the track's 0.0.
    EXPECT_EQ(text.substr(map),
              "\"audio_channel_map\": [\n    {\n      \"gain_db\": 0,\n      \"muted\": false,\n"
              "      \"source_channel\": 1\n    }\n  ]\n}");
    expect_round_trip(t);

    // An empty list is kept apart from no list.
    t.audio_channel_map = std::vector<AudioChannelRoute>{};
    EXPECT_NE(json::to_text(t).find("\"audio_channel_map\": []"), std::string::npos);
    expect_round_trip(t);
    // Null reads like an absent key: both give a track without a map.
    EXPECT_EQ(read_everywhere<ActorVoiceTrack>(R"({"id":"t1","actor_name":"Anna","file_path":"/show/anna.wav",)"
                                               R"("audio_channel_map":null})"),
              minimal());
}

// A variant can be given as a string or as an object with that one key and a null value. The name
// from debug_name is spelled differently from the JSON one, so the two cannot stand in for each
// other.
TEST(ActorVoiceTrack, EnumsReadFromStringOrUnitObject) {
    EXPECT_EQ(read_everywhere<ActorVoiceTrackMode>(R"({"manual":null})"), ActorVoiceTrackMode::manual);
    EXPECT_EQ(read_everywhere<ActorVoiceTrackMode>(R"("show_enabled")"), ActorVoiceTrackMode::show_enabled);
    EXPECT_EQ(read_everywhere<ActorVoiceTrackActivationPolicy>(R"("start_from_beginning")"),
              ActorVoiceTrackActivationPolicy::start_from_beginning);
    EXPECT_EQ(json::debug_name(ActorVoiceTrackMode::rehearsal_only), "RehearsalOnly");
}

// The result is the file length less both trims, with a floor of zero: 60000 - 1000 - 2000 =
// 57000. Trims that use up the file exactly (3000) or go past its end (2500) give 0, and so does
// an unknown length.
TEST(ActorVoiceTrack, PlayableLengthSubtractsBothTrims) {
    ActorVoiceTrack t = minimal();
    t.start_trim_ms = 1000;
    t.end_trim_ms = 2000;
    EXPECT_EQ(t.playable_length_ms(60000), 57000u);
    EXPECT_EQ(t.playable_length_ms(3000), 0u);
    EXPECT_EQ(t.playable_length_ms(2500), 0u);
    EXPECT_EQ(t.playable_length_ms(std::nullopt), 0u);
    // Plain unsigned subtraction would wrap here: 60000 less the maximum, taken twice, comes out
    // as 60002 instead of 0.
    t.start_trim_ms = std::numeric_limits<std::uint64_t>::max();
    t.end_trim_ms = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(t.playable_length_ms(60000), 0u) << "trims whose sum wraps still exceed the file";
}

// Under join_parent_time the position is the first argument less start_offset_ms, held between 0
// and the length: 8000 - 5000 = 3000, 3000 is before the offset and gives 0, and 90000 - 5000 =
// 85000 is cut to 60000. Under start_from_beginning it is 0 both before and after the offset.
TEST(ActorVoiceTrack, StartPositionFollowsTheActivationPolicy) {
    ActorVoiceTrack t = minimal();
    t.start_offset_ms = 5000;
    const std::uint64_t minute = 60000;
    EXPECT_EQ(t.start_position_ms(3000, minute), 0u);
    EXPECT_EQ(t.start_position_ms(5000, minute), 0u);
    EXPECT_EQ(t.start_position_ms(8000, minute), 3000u);
    EXPECT_EQ(t.start_position_ms(90000, minute), minute);
    t.activation_policy = ActorVoiceTrackActivationPolicy::start_from_beginning;
    EXPECT_EQ(t.start_position_ms(3000, minute), 0u);
    EXPECT_EQ(t.start_position_ms(8000, minute), 0u);
}

}  // namespace
}  // namespace tiberlin::cue
