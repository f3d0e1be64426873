// The lenient readers of a cue's structured members: which list elements
// are kept, the defaults of missing members, and the facts a beat-grid
// payload carries for its merge.

#include "ipc/server/cue_member_readers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "support/record_io.hpp"

namespace tiberlin::ipc::server {
namespace {

// Each test parses a JSON text, passes it to one reader and checks what survives. List readers
// drop the elements they cannot use and keep the rest in order, while the readers of single
// objects return nothing when the value as a whole is unusable. Lists with simple elements are
// compared by writing them back to JSON through this helper, so one string checks the count, the
// order and the members together; the other results are checked field by field.
template <class T>
std::string written(const T& value) {
    return json::dump(json::to_value(value));
}

struct ListCase {
    const char* list;
    const char* expected;  // the kept elements as written
};

TEST(CueMemberReaders, OscArgumentsKeepOnlyValuesThatFitTheirType) {
    const ListCase cases[] = {
        {R"([{"type":"int","value":-5},{"type":"int","value":2147483647}])",
         R"([{"type":"int","value":-5},{"type":"int","value":2147483647}])"},
        // beyond 32 bits the value is refused, never wrapped
        {R"([{"type":"int","value":4294967297},{"type":"int","value":-2147483649}])", "[]"},
        {R"([{"type":"int","value":1.5},{"type":"int","value":"1"}])", "[]"},
        {R"([{"type":"float","value":3}])", R"([{"type":"float","value":3.0}])"},
        {R"([{"type":"float","value":1e39}])", "[]"},
        {R"([{"type":"bool","value":true},{"type":"bool","value":1}])", R"([{"type":"bool","value":true}])"},
        {R"([{"type":"string","value":"go"},{"type":"blob","value":"x"},{"value":"x"},5])",
         R"([{"type":"string","value":"go"}])"},
        {R"({"type":"int","value":1})", "[]"},
    };
    // The list is added to the failure message because all cases share this line. Cut to 32 bits,
    // 4294967297 would have become 1, so the empty result proves a refusal. The last case shows
    // that a lone object is not taken as a list of one.
    for (const ListCase& c : cases) EXPECT_EQ(written(read_osc_arguments(testing::parsed_value(c.list))), c.expected) << c.list;
}

TEST(CueMemberReaders, HeadersAndTagsKeepWellFormedElements) {
    // A header needs both its name and its value, and a pair written as an array is not accepted
    // in place of an object.
    EXPECT_EQ(written(read_http_headers(testing::parsed_value(R"([{"name":"A"},{"name":"B","value":"1"},["C","2"]])"))),
              R"([{"name":"B","value":"1"}])");
    // Tag texts are matched with their case, so "Intro" is dropped as an unknown text while its
    // neighbours stay.
    EXPECT_EQ(written(read_semantic_tags(testing::parsed_value(R"(["intro","Intro","outro",3,"speech"])"))),
              R"(["intro","outro","speech"])");
}

TEST(CueMemberReaders, MarkersNeedIdNameAndTimeAndTakeDefaultsForTheRest) {
    const auto markers = read_timeline_markers(
        testing::parsed_value(R"([{"id":"m1","name":"Hit","time_ms":1500},)"
              R"({"id":"m2","name":"No time"},)"
              R"({"id":"m3","name":"Neg","time_ms":-1},)"
              R"({"id":"m4","name":"Full","time_ms":9,"color":"#fff","trigger_enabled":true,"trigger_cue_id":"c",)"
              R"("time_mode":"remaining","category":"drop","notes":"n","trigger_mappings":7}])"));
    // Two of the four survive, m1 and m4: a missing time and a negative one each cost the whole
    // marker. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].id, "m1");
    EXPECT_EQ(markers[0].color, "#3b82f6");
    EXPECT_EQ(markers[0].time_mode, cue::MarkerTimeMode::elapsed);
    EXPECT_EQ(markers[0].category, cue::TimelineMarkerCategory::none);
    EXPECT_FALSE(markers[0].trigger_enabled);
    EXPECT_EQ(markers[1].id, "m4");
    EXPECT_EQ(markers[1].color, "#fff");
    EXPECT_TRUE(markers[1].trigger_enabled);
    EXPECT_EQ(markers[1].trigger_cue_id, cue::CueId("c"));
    EXPECT_EQ(markers[1].time_mode, cue::MarkerTimeMode::remaining);
    EXPECT_EQ(markers[1].category, cue::TimelineMarkerCategory::drop);
    EXPECT_EQ(markers[1].notes, "n");
    // An unusable optional member does not cost the marker: the 7 given for the mappings reads as
    // an empty list.
    EXPECT_TRUE(markers[1].trigger_mappings.empty());
}

TEST(CueMemberReaders, PhrasesNeedAnIdAndEndJustAfterTheirStart) {
    const auto phrases = read_timeline_phrases(testing::parsed_value(
        R"([{"id":"p1","start_time_ms":500},{"name":"no id"},{"id":"p2","start_time_ms":18446744073709551615},)"
        R"({"id":"p3","name":"Verse","start_time_ms":10,"end_time_ms":20,"category":"nope","color":"#000"}])"));
    ASSERT_EQ(phrases.size(), 3u);
    // No end was given, so it is the start plus one: 500 gives 501.
    EXPECT_EQ(phrases[0].end_time_ms, 501u);
    EXPECT_EQ(phrases[0].name, "");
    EXPECT_EQ(phrases[0].color, "#3b82f6");
    // the largest start cannot be followed: the phrase ends where it starts
    EXPECT_EQ(phrases[1].end_time_ms, 18446744073709551615u);
    EXPECT_EQ(phrases[2].end_time_ms, 20u);
    EXPECT_EQ(phrases[2].category, cue::TimelineMarkerCategory::none);
    EXPECT_EQ(phrases[2].color, "#000");
}

TEST(CueMemberReaders, TimecodeTriggerAndPrepMetadataObjects) {
    // The timecode is the one member a trigger cannot do without, and a bare timecode text is not
    // accepted for the object.
    EXPECT_FALSE(read_timecode_trigger(testing::parsed_value(R"({"enabled":true})")));
    EXPECT_FALSE(read_timecode_trigger(testing::parsed_value(R"("00:00:01:00")")));
    const auto trigger = read_timecode_trigger(testing::parsed_value(R"({"timecode":"01:00:00:00","policy":"Fire_Every_Pass"})"));
    ASSERT_TRUE(trigger);
    // The policy differs from a known text only in its case, so it falls back to the default
    // without costing the trigger.
    EXPECT_EQ(trigger->policy, cue::TimecodeTriggerPolicy::fire_once);

    EXPECT_FALSE(read_prep_metadata(testing::parsed_value("null")));
    // Both members are present but unusable, one an unknown text and the other too large for a
    // float. Each takes its default on its own and the object is still read.
    const auto defaults = read_prep_metadata(testing::parsed_value(R"({"category":"Lighting","intensity":1e39})"));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->category, cue::CueCategory::music);
    EXPECT_EQ(defaults->intensity, 0.5f);
    const auto given =
        read_prep_metadata(testing::parsed_value(R"({"category":"video","semantic_tags":["drop","x"],"intensity":0.8,"notes":"n"})"));
    ASSERT_TRUE(given);
    EXPECT_EQ(given->category, cue::CueCategory::video);
    EXPECT_EQ(given->semantic_tags, std::vector<cue::SemanticTag>{cue::SemanticTag::drop});
    EXPECT_EQ(given->intensity, 0.8f);
    EXPECT_EQ(given->notes, "n");
}

TEST(CueMemberReaders, BeatGridPayloadDefaultsAndMergeFacts) {
    const auto empty = read_beat_grid_payload(testing::parsed_value("{}"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->grid.bpm, 120.0);
    EXPECT_EQ(empty->grid.time_signature_numerator, 4);
    EXPECT_EQ(empty->grid.model_version, 1u);
    EXPECT_EQ(empty->grid.source, cue::BeatGridSource::default_);
    // An empty object still gives a grid full of defaults, so these flags are what tells a merge
    // that the members were left out.
    EXPECT_FALSE(empty->has_analysis || empty->has_correction || empty->has_marker_corrections);

    // out-of-range integers keep their defaults rather than their low bits
    const auto wide = read_beat_grid_payload(
        testing::parsed_value(R"({"time_signature_numerator":259,"time_signature_denominator":8,"model_version":4294967296,)"
              R"("source":"default","stability":"Stable","reliability":"high","analysis":null,"correction":5})"));
    ASSERT_TRUE(wide);
    // The low eight bits of 259 are 3, so a cut value would show up here as 3 instead of the
    // default 4.
    EXPECT_EQ(wide->grid.time_signature_numerator, 4);
    EXPECT_EQ(wide->grid.time_signature_denominator, 8);
    EXPECT_EQ(wide->grid.model_version, 1u);
    // A source text that is given but not recognised reads as manual, and "default" is such a
    // text. Only a payload without the member, like the empty one above, keeps default_.
    EXPECT_EQ(wide->grid.source, cue::BeatGridSource::manual);
    EXPECT_EQ(wide->grid.stability, cue::BeatGridStability::unknown);
    EXPECT_EQ(wide->grid.reliability, cue::BeatGridReliability::high);
    EXPECT_FALSE(wide->grid.analysis.has_value());
    // The flags record that a member was present, not that it could be read: null and 5 both
    // count. A merge can so tell an analysis given as null from one not mentioned.
    EXPECT_TRUE(wide->has_analysis);
    EXPECT_TRUE(wide->has_correction);
    EXPECT_FALSE(wide->has_marker_corrections);

    const auto analysed = read_beat_grid_payload(
        testing::parsed_value(R"({"analysis":{"bpm":128,"analysis_version":2,"algorithm":"x"},"correction":{"marker_corrections":[]}})"));
    // Both levels are checked before the nested analysis is dereferenced below.
    ASSERT_TRUE(analysed && analysed->grid.analysis);
    EXPECT_EQ(analysed->grid.analysis->bpm, 128.0);
    EXPECT_EQ(analysed->grid.analysis->analysis_version, 2u);
    EXPECT_EQ(analysed->grid.analysis->algorithm, "x");
    // The list is empty, yet the flag is set, since presence is what counts here too.
    EXPECT_TRUE(analysed->has_marker_corrections);

    EXPECT_FALSE(read_beat_grid_payload(testing::parsed_value("[]")));
}

}  // namespace
}  // namespace tiberlin::ipc::server
