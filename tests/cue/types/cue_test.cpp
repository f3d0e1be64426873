/*
 * Covers the cue record from reading to use: defaults, the written member list, refusals,
 * construction by kind, equality, and the choice of semantic metadata. Most tests start from one
 * small JSON cue and change a single thing, so a difference points to that change. The same record
 * is read from text, from a value and from buffered content, and the three routes agree on good
 * input but word some errors differently.
 */
#include "cue/types/cue.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "cue/types/cue_members.hpp"  // the test reads member names from the table
#include "json/json.hpp"
#include "support/manual_clock.hpp"
#include "support/test_ids.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::cue {
namespace {

// This text names just five members; the rest of the record comes from defaults, so changing a
// default changes what many tests below start from.
constexpr std::string_view kMinimal = R"({"id":"a","name":"n","cue_type":"audio","created_at":"t","updated_at":"t"})";

Cue minimal_cue() { return *json::from_text<Cue>(kMinimal); }

// Lists member names in the order they stand in the text. It goes through Content because
// json::Value does not keep that order. The text must parse and hold an object, since the result
// is used without a check.
std::vector<std::string> text_keys(const std::string& text) {
    auto content = json::from_text<json::Content>(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : std::get<json::Content::Object>(content->data)) keys.push_back(k);
    return keys;
}

TEST(CueRecord, MinimalObjectTakesEveryDefault) {
    auto r = json::from_text<Cue>(kMinimal);
    ASSERT_TRUE(r.has_value()) << r.error();
    const Cue& c = *r;
    EXPECT_EQ(c.http_timeout_ms, 3000u);
    EXPECT_EQ(c.video_default_transition_duration_ms, 1000u);
    EXPECT_EQ(c.volume, 1.0f);
    EXPECT_EQ(c.manual_intensity, 0.5f);
    EXPECT_EQ(c.osc_host, "127.0.0.1");
    EXPECT_EQ(c.osc_port, 8000);
    EXPECT_EQ(c.osc_address, "/lumatrel/test");
    EXPECT_EQ(c.http_url, "http://127.0.0.1:8080/");
    EXPECT_EQ(c.image_background, "black");
    EXPECT_TRUE(c.video_muted);
    EXPECT_EQ(c.audio_output_route, std::optional(AudioOutputRoute::master));
    EXPECT_EQ(c.visual_output_target, std::optional(VisualOutputTarget::main()));
    EXPECT_EQ(c.category, CueCategory::music);
    EXPECT_EQ(c.timer_overlay_size, TimerOverlaySize::large);
    EXPECT_EQ(c.midi_channel, 1);
    EXPECT_EQ(c.midi_note, 60);
    EXPECT_EQ(c.midi_velocity, 100);
    EXPECT_EQ(c.midi_value, 127);
    EXPECT_EQ(c.readiness, MediaReadiness::unloaded);
    EXPECT_EQ(c.notes, std::nullopt);
    EXPECT_TRUE(c.markers.empty());
}

// The record has 90 members, but this cue writes 77, so 13 are left out when they hold nothing to
// write. Other empty members, such as `notes`, are still written as null.
TEST(CueRecord, WritersEmitSeventySevenMembers) {
    const std::string text = json::to_text(minimal_cue());
    const auto keys = text_keys(text);
    ASSERT_EQ(keys.size(), 77u) << text;
    const std::vector<std::string> head{"id", "name", "cue_type", "notes", "created_at", "updated_at", "pre_wait_ms"};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), keys.begin()));
    EXPECT_EQ(keys.back(), "memo_requires_ack");
    EXPECT_NE(text.find("\"notes\": null"), std::string::npos);

    const json::Value value = json::to_value(minimal_cue());
    const auto& obj = *value.as_object();
    ASSERT_EQ(obj.size(), 77u);
    // A value holds its members sorted by name, whereas the text above keeps the record's own
    // order and ends with `memo_requires_ack`.
    EXPECT_EQ(obj.begin()->first, "audio_bus_id");
    EXPECT_EQ(obj.rbegin()->first, "volume");
    EXPECT_EQ(*json::from_text<Cue>(text), minimal_cue());
}

TEST(CueRecord, ArrayFormAndReadingErrors) {
    // Six elements suffice because members after `updated_at` fall back to their defaults. `notes`
    // is fourth, so the array needs a null there to keep the later positions right.
    EXPECT_EQ(*json::from_text<Cue>(R"(["a","n","audio",null,"t","t"])"), minimal_cue());
    struct Case {
        std::string text;
        std::string error_start;
    };
    const std::string base = R"("id":"a","name":"n","cue_type":"audio","created_at":"t","updated_at":"t")";
    // Repeated members are refused before their value matters: `Audio` would be a bad kind, but
    // the duplicate is reported. In the `category` row the opening brace and base take 73
    // characters and `,\"category\":` takes 12, so the null starts at column 86.
    const Case cases[] = {
        {R"(["a","n","audio",null,"t"])", "invalid length 5, expected struct Cue with 90 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct Cue"},
        {R"({"cue_type":"audio","created_at":"t","updated_at":"t"})", "missing field `id`"},
        {"{" + base + R"(,"volume":null})", "invalid type: null, expected f32"},
        {"{" + base + R"(,"osc_port":65536})", "invalid value: integer `65536`, expected u16"},
        {"{" + base + R"(,"pre_wait_ms":-1})", "invalid value: integer `-1`, expected u64"},
        {"{" + base + R"(,"pre_wait_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {"{" + base + R"(,"pre_wait_ms":1e3})", "invalid type: floating point `1000.0`, expected u64"},
        {"{" + base + R"(,"midi_channel":256})", "invalid value: integer `256`, expected u8"},
        {"{" + base + R"(,"name":"m"})", "duplicate field `name`"},
        {"{" + base + R"(,"markers":null})", "invalid type: null, expected a sequence"},
        {"{" + base + R"(,"category":null})", "expected value at line 1 column 86"},
        {"{" + base + R"(,"volume":1e39})", "invalid value: floating point"},
        {"{" + base + R"(,"cue_type":"Audio"})", "duplicate field `cue_type`"},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<Cue>(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    }
    // All 90 members in order, then one element too many.
    json::Value full = json::to_value(minimal_cue());
    json::Value::Array elements;
    for (std::size_t i = 0; i < 90; ++i) {
        const auto name = json::detail::member_name<Cue>(i);
        const json::Value* v = full.find(name);
        const bool list = name == "runtime_actions" || name == "actor_voice_tracks";
        elements.push_back(v ? *v : list ? json::Value::array() : json::Value());
    }
    EXPECT_EQ(*json::from_value<Cue>(json::Value(elements)), minimal_cue());
    elements.push_back(json::Value(0));
    const json::Value too_long(elements);
    // With 91 elements, the text reader stops after the ninetieth and reports what follows, while
    // the other two routes know the full length and name it.
    EXPECT_TRUE(json::from_text<Cue>(json::dump(too_long)).error().starts_with("trailing characters"));
    EXPECT_EQ(json::from_value<Cue>(too_long).error(), "invalid length 91, expected fewer elements in array");
    EXPECT_EQ(json::from_content<Cue>(*json::from_text<json::Content>(json::dump(too_long))).error(),
              "invalid length 91, expected 90 elements in sequence");
    // Only the u8 range is enforced on reading, so a channel of 0 and a note of 200 pass while 256
    // is refused above. Member names are case sensitive, so `ID` is ignored and does not count as
    // a second `id`.
    auto accepted = json::from_text<Cue>("{" + base + R"(,"midi_channel":0,"midi_note":200,"volume":1,"ID":"x"})");
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    EXPECT_EQ(accepted->volume, 1.0f);
    EXPECT_EQ(accepted->id, CueId("a"));
}

// For these two members null and absence differ: absent means the master route and main target,
// null means no choice. The writer has to emit the null, or reading back would restore the
// defaults.
TEST(CueRecord, NullRouteAndTargetStayNone) {
    const std::string base = R"({"id":"a","name":"n","cue_type":"video","created_at":"t","updated_at":"t",)";
    auto c = json::from_text<Cue>(base + R"("audio_output_route":null,"visual_output_target":null})");
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->audio_output_route, std::nullopt);
    EXPECT_EQ(c->visual_output_target, std::nullopt);
    const std::string text = json::to_text(*c);
    EXPECT_NE(text.find("\"audio_output_route\": null"), std::string::npos);
    EXPECT_NE(text.find("\"visual_output_target\": null"), std::string::npos);
    auto again = json::from_text<Cue>(text);
    EXPECT_EQ(again->audio_output_route, std::nullopt);
    EXPECT_EQ(again->visual_output_target, std::nullopt);
    EXPECT_EQ(*json::from_value<Cue>(json::to_value(*c)), *c);
}

TEST(CueConstruction, KindSpecificStartValues) {
    // The clock and id source are passed in, so the construction does not depend on the system
    // time or on random ids.
    util::ManualClock clock;
    util::SeededIdSource ids(3);
    const Cue timer = Cue::make("T", CueType::timer, clock, ids);
    EXPECT_EQ(timer.duration_ms, 60000u);
    EXPECT_EQ(timer.readiness, MediaReadiness::ready);
    EXPECT_EQ(timer.created_at, timer.updated_at);
    EXPECT_TRUE(timer.created_at.ends_with("+00:00"));
    // 36 characters is the length of a UUID written with hyphens.
    EXPECT_EQ(timer.id.text.size(), 36u);
    EXPECT_EQ(Cue::make("A", CueType::audio, clock, ids).readiness, MediaReadiness::unloaded);
    const Cue image = Cue::make("I", CueType::image, clock, ids);
    ASSERT_TRUE(image.visual_geometry.has_value());
    // One member more than the 77 of the minimal cue.
    EXPECT_EQ(text_keys(json::to_text(image)).size(), 78u);
    // The short overload takes no id source, and two calls must still give different ids.
    EXPECT_NE(Cue::make("x", CueType::memo).id, Cue::make("x", CueType::memo).id);

    // The cast relies on the kinds being numbered from 0 without gaps. Every kind is sent through
    // all three reading routes, since each starts with different values.
    for (std::size_t k = 0; k < json::variant_count<CueType>(); ++k) {
        const Cue c = Cue::make("c", static_cast<CueType>(k), clock, ids);
        EXPECT_EQ(*json::from_text<Cue>(json::to_text(c)), c);
        EXPECT_EQ(*json::from_value<Cue>(json::to_value(c)), c);
        EXPECT_EQ(*json::from_content<Cue>(*json::from_text<json::Content>(json::to_text(c))), c);
    }
}

TEST(CueComparison, CopiesAreDeepAndEqualityIsExact) {
    Cue original = minimal_cue();
    original.markers.push_back(*json::from_text<TimelineMarker>(R"({"id":"m","name":"M","time_ms":5})"));
    Cue copy = original;
    EXPECT_EQ(copy, original);
    copy.markers[0].name = "changed";
    EXPECT_EQ(original.markers[0].name, "M");
    EXPECT_NE(copy, original);

    Cue nan = minimal_cue();
    nan.volume = std::nanf("");
    // A copy of a cue holding NaN is unequal to its source, so equality cannot tell whether such a
    // cue has changed.
    EXPECT_NE(Cue(nan), nan);
    Cue zero = minimal_cue();
    zero.volume = 0.0f;
    Cue negative_zero = zero;
    negative_zero.volume = -0.0f;
    // Equality follows float comparison, so the two zeros count as the same although their signs
    // differ.
    EXPECT_EQ(zero, negative_zero);

    Cue no_notes = minimal_cue();
    Cue empty_notes = minimal_cue();
    empty_notes.notes = "";
    // An unset text and an empty one are different states, and so are an unset route and the
    // explicit `none` route below.
    EXPECT_NE(no_notes, empty_notes);
    Cue no_route = minimal_cue();
    no_route.audio_output_route.reset();
    Cue none_route = minimal_cue();
    none_route.audio_output_route = AudioOutputRoute::none;
    EXPECT_NE(no_route, none_route);
}

TEST(CueSemantics, ResolutionPrefersNonEmptyPrepMetadata) {
    Cue c = minimal_cue();
    c.category = CueCategory::lighting;
    c.semantic_tags = {SemanticTag::chorus, SemanticTag::drop};
    c.manual_intensity = 0.8f;
    c.notes = "cue notes";
    const ResolvedSemanticMetadata own{
        CueCategory::lighting, {SemanticTag::chorus, SemanticTag::drop}, 0.8f, false, false, std::string("cue notes")};
    EXPECT_EQ(c.resolved_semantic_metadata(), own);

    // Prep metadata that is present but empty does not replace the cue's own fields.
    c.prep_metadata = *json::from_text<PrepMetadata>("{}");
    EXPECT_EQ(c.resolved_semantic_metadata(), own);
    // An intensity alone does not make the metadata count as filled: 0.9 is ignored and the cue's
    // 0.8 stays. Empty notes do not count either.
    c.prep_metadata = *json::from_text<PrepMetadata>(R"({"intensity":0.9})");
    EXPECT_EQ(c.resolved_semantic_metadata().intensity, 0.8f);
    c.prep_metadata = *json::from_text<PrepMetadata>(R"({"notes":""})");
    EXPECT_EQ(c.resolved_semantic_metadata(), own);

    // A category is enough to switch the source, and the switch is total. Tags, intensity and
    // notes then come from the prep metadata, giving no tags, 0.5 and no notes, with nothing
    // merged in from the cue.
    c.prep_metadata = *json::from_text<PrepMetadata>(R"({"category":"video"})");
    const auto resolved = c.resolved_semantic_metadata();
    EXPECT_EQ(resolved.category, CueCategory::video);
    EXPECT_TRUE(resolved.semantic_tags.empty());
    EXPECT_EQ(resolved.intensity, 0.5f);
    EXPECT_EQ(resolved.notes, std::nullopt);
}

}  // namespace
}  // namespace tiberlin::cue
