/*
 * Pins the JSON form of a flow control action: an object tagged by `type`, or an array whose first
 * element is the tag. Most cases go through a shared helper that reads the text and returns the
 * action or its error, and the result is then compared, written out again or asked for its label
 * and target. The cue and marker ids are payload of the two jump actions and are required there;
 * members an action does not use are dropped on reading.
 */
#include "cue/types/flow_control.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "support/record_io.hpp"

namespace tiberlin::cue {
namespace {

using tiberlin::testing::as_text;
using tiberlin::testing::as_value_text;
using tiberlin::testing::read_error;
using tiberlin::testing::read_everywhere;
using tiberlin::testing::tag_of;
using tiberlin::testing::text_error;

TEST(FlowControlReader, TagAnywhereAndUnusedMembersDropped) {
    // The tag comes after `cue_id`, so the reader has to hold earlier members until it knows the
    // action. `stop_show` has no payload, so both ids vanish from the written form.
    const auto stop = read_everywhere<FlowControl>(R"({"cue_id":"c1","type":"stop_show","marker_id":"m"})");
    EXPECT_EQ(stop.kind(), FlowControlKind::stop_show);
    EXPECT_EQ(as_text(stop), R"({"type":"stop_show"})");

    // An unknown member with nested content before the tag must be skipped whole without losing
    // the `cue_id` already seen.
    const auto late = read_everywhere<FlowControl>(R"({"cue_id":"c9","extra":[1,{"x":null}],"type":"jump_to_cue"})");
    EXPECT_EQ(late, (FlowControl{FlowControl::JumpToCue{CueId("c9")}}));
    EXPECT_EQ(as_text(late), R"({"type":"jump_to_cue","cue_id":"c9"})");

    const auto marker = read_everywhere<FlowControl>(R"({"marker_id":"m1","cue_id":"c2","type":"jump_to_marker"})");
    EXPECT_EQ(as_text(marker), R"({"type":"jump_to_marker","cue_id":"c2","marker_id":"m1"})");
    // The text writer puts the tag first, while the value writer sorts by key, which moves `type`
    // behind `marker_id`.
    EXPECT_EQ(as_value_text(marker), R"({"cue_id":"c2","marker_id":"m1","type":"jump_to_marker"})");

    // An empty id counts as present; only a missing or non-string `cue_id` is an error.
    const auto empty = read_everywhere<FlowControl>(R"({"type":"jump_to_cue","cue_id":""})");
    EXPECT_EQ(as_text(empty), R"({"type":"jump_to_cue","cue_id":""})");
}

TEST(FlowControlReader, EveryTagRoundTripsInBothForms) {
    // The index is compared with the kind below, so the tag table and FlowControlKind must stay in
    // the same order. Inserting a tag in one of them alone fails here.
    for (std::size_t i = 0; i < flow_control_kind_count; ++i) {
        const std::string tag(flow_control_tags[i]);
        // Stays empty for tags without payload, giving `["go_show"]`; the jumps get their ids in
        // the order cue, then marker, as in `["jump_to_marker","c","m"]`.
        std::string payload;
        if (tag == "jump_to_cue") payload = R"(,"c")";
        if (tag == "jump_to_marker") payload = R"(,"c","m")";
        const auto from_array = read_everywhere<FlowControl>("[\"" + tag + "\"" + payload + "]");
        EXPECT_EQ(static_cast<std::size_t>(from_array.kind()), i) << tag;
        EXPECT_EQ(tag_of(from_array.action), tag);
        // The array was the input above; writing gives the object form, so reading that back
        // covers the second form.
        EXPECT_EQ(read_everywhere<FlowControl>(as_text(from_array)), from_array) << tag;
    }
}

TEST(FlowControlReader, Errors) {
    const std::string all_tags =
        "`continue_normally`, `skip_next`, `jump_to_cue`, `jump_to_marker`, `abort_group`, `restart_group`, "
        "`restart_show`, `stop_show`, `stop_current`, `pause_show`, `resume_show`, `next_cue`, `previous_cue`, "
        "`arm_current`, `disarm`, `take_next`, `panic_show`, `go_show`";
    struct Case {
        const char* text;
        std::string error;
    };
    // With both ids missing, `cue_id` is reported first. In the array form the reported length
    // leaves out the tag: `["jump_to_marker","c"]` has length 1 where 2 are expected. An empty
    // array has no tag at all, so it gives the missing `type` error instead of a length error.
    const Case cases[] = {
        {R"({"type":"Stop_Show"})", "unknown variant `Stop_Show`, expected one of " + all_tags},
        {R"({"type":"JumpToCue","cue_id":"a"})", "unknown variant `JumpToCue`, expected one of " + all_tags},
        {R"({"cue_id":"a"})", "missing field `type`"},
        {R"({"type":"jump_to_cue"})", "missing field `cue_id`"},
        {R"({"type":"jump_to_cue","cue_id":null})", "invalid type: null, expected a string"},
        {R"({"type":"jump_to_marker"})", "missing field `cue_id`"},
        {R"({"type":"jump_to_marker","cue_id":"c"})", "missing field `marker_id`"},
        {R"({"type":7})", "invalid type: integer `7`, expected variant identifier"},
        {R"("go_show")", "invalid type: string \"go_show\", expected internally tagged enum FlowControl"},
        {"null", "invalid type: null, expected internally tagged enum FlowControl"},
        {"[]", "missing field `type`"},
        {R"(["jump_to_cue"])", "invalid length 0, expected struct variant FlowControl::JumpToCue with 1 element"},
        {R"(["jump_to_marker","c"])",
         "invalid length 1, expected struct variant FlowControl::JumpToMarker with 2 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<FlowControl>(c.text), c.error) << c.text;

    // Extra elements after the tag are refused, for unit and payload variants.
    EXPECT_FALSE(json::from_text<FlowControl>(R"(["skip_next",1])").has_value());
    // Even a null after a unit tag counts as an extra element.
    EXPECT_FALSE(json::from_value<FlowControl>(*json::parse(R"(["skip_next",null])")).has_value());
    EXPECT_FALSE(json::from_text<FlowControl>(R"(["jump_to_cue","a","b"])").has_value());

    // A repeated member is refused in text; the parsed value has already merged it.
    EXPECT_EQ(text_error<FlowControl>(R"({"type":"go_show","type":"go_show"})"),
              "duplicate field `type` at line 1 column 24");
    // The columns differ because of when the repeat is noticed. A second `type` is refused at the
    // end of its key, column 24. A second `cue_id` is refused at the closing brace, column 48,
    // once the whole object has been read.
    EXPECT_EQ(text_error<FlowControl>(R"({"type":"jump_to_cue","cue_id":"a","cue_id":"b"})"),
              "duplicate field `cue_id` at line 1 column 48");
}

TEST(FlowControl, EqualityLabelsAndUses) {
    EXPECT_NE((FlowControl{FlowControl::JumpToCue{CueId("A")}}), (FlowControl{FlowControl::JumpToCue{CueId("a")}}));
    // The action takes part in the comparison, so a shared cue id and an empty marker do not make
    // two different jumps equal.
    EXPECT_NE((FlowControl{FlowControl::JumpToCue{CueId("a")}}),
              (FlowControl{FlowControl::JumpToMarker{CueId("a"), ""}}));
    EXPECT_EQ((FlowControl{FlowControl::PanicShow{}}), (FlowControl{FlowControl::PanicShow{}}));
    EXPECT_NE((FlowControl{FlowControl::PanicShow{}}), (FlowControl{FlowControl::GoShow{}}));

    // Labels cannot be derived from the tag by changing case: `skip_next` gains "Cue",
    // `arm_current` loses its second word and `go_show` becomes "GO". A new tag therefore needs
    // its own label.
    const std::pair<const char*, const char*> labels[] = {
        {"continue_normally", "Continue Normally"},
        {"skip_next", "Skip Next Cue"},
        {"abort_group", "Abort Current Group"},
        {"restart_group", "Restart Group"},
        {"arm_current", "Arm"},
        {"panic_show", "Panic"},
        {"go_show", "GO"},
        {"take_next", "Take Next"},
    };
    for (const auto& [tag, label] : labels) {
        // The one-element array is enough because the table lists tags without payload. A jump tag
        // here would fail to read, and the result is dereferenced unchecked.
        EXPECT_EQ(json::from_text<FlowControl>(std::string("[\"") + tag + "\"]")->label(), label) << tag;
    }
    EXPECT_EQ((FlowControl{FlowControl::JumpToMarker{CueId("c"), "m"}}).label(), "Jump To Marker");
    EXPECT_EQ((FlowControl{FlowControl::JumpToMarker{CueId("c"), "m"}}).target_cue_id()->str(), "c");
    // Actions without a cue target give a null pointer, so callers must test it before use.
    EXPECT_EQ((FlowControl{FlowControl::StopShow{}}).target_cue_id(), nullptr);

    // Stopping the show applies from a cue, but stopping the current one does not, although both
    // are stop actions without payload.
    EXPECT_TRUE((FlowControl{FlowControl::StopShow{}}).applies_from_cue());
    EXPECT_FALSE((FlowControl{FlowControl::StopCurrent{}}).applies_from_cue());
}

}  // namespace
}  // namespace tiberlin::cue
