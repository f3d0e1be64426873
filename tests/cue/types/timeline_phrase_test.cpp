/*
 * Pins the JSON form of timeline phrases, which carry a start and an end time in milliseconds.
 * Four members must be given, the other three have defaults, and all seven are written even when
 * they hold those defaults. Object and array forms must read to the same value, and refusals are
 * compared by their exact text.
 */
#include "cue/types/timeline_phrase.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using namespace tiberlin::testing;

TEST(TimelinePhrase, FourRequiredMembersAndAllSevenWritten) {
    const auto p = read_text<TimelinePhrase>(R"({"id":"p1","name":"Verse","start_time_ms":0,"end_time_ms":8000})");
    EXPECT_EQ(p, (TimelinePhrase{"p1", "Verse", 0, 8000, TimelineMarkerCategory::none, "#3b82f6", ""}));
    EXPECT_EQ(json::to_text(p),
              "{\n  \"id\": \"p1\",\n  \"name\": \"Verse\",\n  \"start_time_ms\": 0,\n  \"end_time_ms\": 8000,\n"
              "  \"category\": \"none\",\n  \"color\": \"#3b82f6\",\n  \"remarks\": \"\"\n}");
    EXPECT_EQ(read_text<TimelinePhrase>(R"(["p1","Verse",0,8000])"), p);

    // No order between the times is enforced.
    expect_round_trip(TimelinePhrase{"p2", "", 5000, 1000, TimelineMarkerCategory::presentation_step, "red", "r"});
    // Equal times are kept too, and an empty colour stays empty: the default colour replaces only
    // an absent member.
    expect_round_trip(TimelinePhrase{"p3", "x", 7, 7, TimelineMarkerCategory::chorus, "", ""});
}

TEST(TimelinePhrase, ReadingRefusals) {
    struct Case {
        std::string_view doc;
        std::string_view error;
    };
    // The second row lacks both times and names the first of them in member order. The last row
    // has eight elements for seven members.
    const Case cases[] = {
        {R"({"id":"p","name":"n","start_time_ms":0})", "missing field `end_time_ms`"},
        {R"({"id":"p","name":"n"})", "missing field `start_time_ms`"},
        {R"({"id":"p","name":"n","start_time_ms":0,"end_time_ms":1,"color":null})",
         "invalid type: null, expected a string"},
        {R"({"id":"p","name":"n","start_time_ms":0,"end_time_ms":1,"remarks":null})",
         "invalid type: null, expected a string"},
        {R"({"id":"p","name":"n","start_time_ms":-5,"end_time_ms":1})", "invalid value: integer `-5`, expected u64"},
        {R"(["p","n",0,1,"none","#fff","",8])", "invalid length 8, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<TimelinePhrase>(c.doc), c.error) << c.doc;
    // The array ends before end_time_ms, the fourth required slot; column 11 is its closing
    // bracket.
    EXPECT_EQ(text_error<TimelinePhrase>(R"(["p","n",0])"),
              "invalid length 3, expected struct TimelinePhrase with 7 elements at line 1 column 11");
}

}  // namespace
}  // namespace tiberlin::cue
