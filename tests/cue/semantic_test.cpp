/*
 * Checks the removal of repeated tags, the reading of tag names, and the JSON form of PrepMetadata
 * together with its test for emptiness. The record is read from an object or from an array, and
 * written with its members in a fixed order.
 */
#include "cue/semantic.hpp"

#include <gtest/gtest.h>

#include "cue/types/prep_metadata.hpp"
#include "json/json.hpp"

namespace tiberlin::cue {
namespace {

using T = SemanticTag;

TEST(Semantic, DedupeKeepsFirstOccurrences) {
    EXPECT_EQ(dedupe_tags({T::chorus, T::intro, T::chorus, T::drop, T::intro}),
              (std::vector<T>{T::chorus, T::intro, T::drop}));
    EXPECT_TRUE(dedupe_tags({}).empty());
    EXPECT_EQ(tag_from_text("chorus"), T::chorus);
    // Names are matched with their case, so the capitalised form used in logs does not read back.
    EXPECT_EQ(tag_from_text("Chorus"), std::nullopt);
    // The names shown in logs: the JSON text with a capital first letter.
    EXPECT_EQ(json::debug_name(CueCategory::presentation), "Presentation");
    EXPECT_EQ(json::debug_name(T::intermission), "Intermission");
}

TEST(PrepMetadataRecord, ReadsWritesAndEmptiness) {
    // A whole number is accepted for the float, and an intensity other than the default still
    // leaves the record empty.
    auto whole = json::from_text<PrepMetadata>(R"({"intensity":1})");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->intensity, 1.0f);
    EXPECT_TRUE(whole->is_empty());
    EXPECT_EQ(json::from_text<PrepMetadata>(R"({"intensity":2.5})")->intensity, 2.5f);
    EXPECT_FALSE(json::from_text<PrepMetadata>(R"({"category":"Music"})").has_value());
    // Null is refused for the category but accepted for the notes, which are optional.
    EXPECT_FALSE(json::from_text<PrepMetadata>(R"({"category":null})").has_value());
    EXPECT_EQ(json::from_text<PrepMetadata>(R"({"notes":null})")->notes, std::nullopt);

    // An array gives the members by position, and those left out keep their defaults, here 0.5.
    auto arr = json::from_text<PrepMetadata>(R"(["lighting"])");
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(arr->category, CueCategory::lighting);
    EXPECT_EQ(arr->intensity, 0.5f);
    // Seven elements for six members: the extra one makes the read fail.
    EXPECT_FALSE(json::from_text<PrepMetadata>(R"(["music",[],0.5,false,false,null,1])").has_value());

    EXPECT_EQ(json::to_text(PrepMetadata{}),
              "{\n  \"category\": \"music\",\n  \"semantic_tags\": [],\n  \"intensity\": 0.5,\n"
              "  \"is_transition\": false,\n  \"is_critical\": false,\n  \"notes\": null\n}");

    PrepMetadata p;
    p.notes = "";
    EXPECT_TRUE(p.is_empty());
    p.notes = "x";
    EXPECT_FALSE(p.is_empty());
    // Starts again from the defaults, so that the category alone decides the last check.
    p = PrepMetadata{};
    p.category = CueCategory::video;
    EXPECT_FALSE(p.is_empty());
}

}  // namespace
}  // namespace tiberlin::cue
