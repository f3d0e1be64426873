/*
 * Checks how the cue enums, cue ids and tree rows turn into JSON and back. Enum spellings are fed
 * through the text, parsed-value and buffered-content readers and compared with the enumerator,
 * while refusals are compared with the wording of the error. The id and tree-row tests pin what is
 * kept unchanged and the exact compact output. The tests share no state, so their order does not
 * matter.
 */
#include "cue/types/enums.hpp"

#include <gtest/gtest.h>

#include "cue/id.hpp"
#include "cue/types/tree_entry.hpp"
#include "json/json.hpp"

namespace tiberlin::cue {
namespace {

TEST(CueEnums, ReadingIsExactAndErrorsListSpellingsInOrder) {
    const std::string twelve =
        "one of `group`, `audio`, `memo`, `wait`, `stop`, `osc`, `midi`, `http`, `image`, `video`, `call`, `timer`";
    // Near misses: wrong case, a leading space, and `timer`'s zero-based position given as a
    // string. Matching is by exact spelling, so none of them may read.
    for (const char* text : {R"("Audio")", R"("AUDIO")", R"(" audio")", R"("11")"}) {
        auto r = json::from_value<CueType>(*json::parse(text));
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_TRUE(r.error().ends_with("expected " + twelve)) << r.error();
    }
    // With two spellings the error joins them with "or" and drops the "one of" used for longer
    // lists.
    EXPECT_TRUE(
        json::from_value<FadeCurve>(json::Value("Linear")).error().ends_with("expected `linear` or `exponential`"));
    // An object whose single key is the spelling and whose value is null also reads as the
    // enumerator.
    EXPECT_EQ(*json::from_text<CueType>(R"({"video": null})"), CueType::video);
    for (const char* bad :
         {R"({"video": 1})", "{}", R"({"video": null, "audio": null})", "3", "true", "null", R"(["audio"])"}) {
        EXPECT_FALSE(json::from_text<CueType>(bad).has_value()) << bad;
    }
    EXPECT_EQ(*json::from_text<ContinueMode>(R"("manual")"), ContinueMode::manual);
    EXPECT_EQ(*json::from_text<TimerStartMode>(R"("manual")"), TimerStartMode::manual);
    EXPECT_EQ(*json::from_text<TimerOverlayPosition>(R"("top_left")"), TimerOverlayPosition::top_left);
    EXPECT_FALSE(json::from_text<TimerOverlayPosition>(R"("top-left")").has_value());
    EXPECT_FALSE(json::from_text<TimerOverlayPosition>(R"("topLeft")").has_value());
    EXPECT_EQ(json::debug_name(CueType::audio), "Audio");
    EXPECT_EQ(json::debug_name(TimerStartMode::auto_start), "Auto");
}

TEST(CueEnums, EveryValueRoundTripsThroughAllInputs) {
    // The argument only carries the type. Casting each index below the variant count relies on the
    // enumerators being numbered from 0 without gaps.
    const auto check = []<class E>(E) {
        for (std::size_t i = 0; i < json::variant_count<E>(); ++i) {
            const auto e = static_cast<E>(i);
            const std::string text = json::to_text(e);
            EXPECT_EQ(*json::from_text<E>(text), e);
            EXPECT_EQ(*json::from_value<E>(json::to_value(e)), e);
            EXPECT_EQ(*json::from_content<E>(*json::from_text<json::Content>(text)), e);
        }
    };
    check(CueType{});
    check(FadeCurve{});
    check(ContinueMode{});
    check(MediaReadiness{});
    check(ImageFitMode{});
    check(VideoPlaybackMode{});
    check(CallMode{});
    check(GroupMode{});
    check(TimerOverlayPosition{});
    check(TimerOverlaySize{});
    check(TimerOverlayContrast{});
    check(TimerStartMode{});
    check(MemoImportance{});
    // CueStatus is checked in the writing direction here, not through the round trip above.
    EXPECT_EQ(json::dump(json::to_value(CueStatus::condition_waiting)), R"("condition_waiting")");
    EXPECT_EQ(json::dump(json::to_value(CueStatus::locked)), R"("locked")");
}

TEST(CueIdentity, AnyTextIsKeptAndDebugFormEscapes) {
    EXPECT_EQ(json::from_text<CueId>(R"("")")->text, "");
    EXPECT_EQ(json::from_text<CueId>(R"("not a uuid")")->text, "not a uuid");
    EXPECT_NE(CueId("ABC"), CueId("abc"));
    EXPECT_EQ(debug_form(CueId("a\"b")), R"(CueId("a\"b"))");
    EXPECT_EQ(json::from_text<CueId>("5").error(), "invalid type: integer `5`, expected a string at line 1 column 1");
}

TEST(CueTreeEntry, WrittenWithAllSixMembersInNameOrder) {
    // The empty parent id is written as null, not left out.
    CueTreeEntry row{CueId("c1"), 0, true, std::nullopt, false, false};
    EXPECT_EQ(json::dump(json::to_value(row)),
              R"({"collapsed":false,"cue_id":"c1","depth":0,"has_children":false,"parent_id":null,"visible":true})");
}

}  // namespace
}  // namespace tiberlin::cue
