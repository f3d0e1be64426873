// The template library's records, property presets, old-format records and
// the built-in defaults: what they read, what they refuse and what they
// write.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cue/list.hpp"
#include "cue/types/cue.hpp"
#include "json/json.hpp"
#include "support/manual_clock.hpp"
#include "support/test_ids.hpp"
#include "template/defaults.hpp"
#include "template/legacy.hpp"
#include "template/preset_fields.hpp"
#include "template/preview.hpp"
#include "template/template_record.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::templates {
namespace {

using namespace std::chrono_literals;

// Feeds JSON text to the record readers and compares the result, the error or the text written
// back. Records go through two writers: json::to_text indents and keeps declaration order, while
// compact() dumps a json::Value on one line with members sorted by name and floats widened to
// double. The preset tests capture fields from a cue or set them directly and apply them to
// another cue, with sample_cue() giving both the input and the expected value. The old-format
// tests also migrate a record they have read, which turns it into such a preset.
constexpr const char* kCue =
    R"({"id":"c1","name":"Intro","cue_type":"audio","created_at":"t","updated_at":"t"})";

std::string preset_template(const std::string& extra) {
    return R"({"id":"t1","kind":"property_preset","name":"P",)" + extra +
           R"("schema_version":"1.0.0","source_project_schema_version":"0.11.0","source_cue_schema_version":"0.33.0",)"
           R"("payload":{"type":"property_preset","fields":{}},"created_at":"a","updated_at":"b"})";
}

std::string compact(const json::Value& value) { return json::dump(value); }

TEST(TemplateRecords, DefaultedMembersAreWrittenAndNullDescriptionIsOmitted) {
    // Null for the optional description reads as absent, and the unknown member colour is ignored
    // rather than refused.
    auto read = json::from_text<Template>(preset_template(R"("description":null,"colour":"red",)"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_FALSE(read->description.has_value());
    EXPECT_TRUE(read->tags.empty());
    EXPECT_TRUE(read->dependency_summary.items.empty());
    // tags and dependency_summary were not in the input, yet both are written with empty lists;
    // only description is left out.
    EXPECT_EQ(json::to_text(*read),
              "{\n  \"id\": \"t1\",\n  \"kind\": \"property_preset\",\n  \"name\": \"P\",\n  \"tags\": [],\n"
              "  \"schema_version\": \"1.0.0\",\n  \"source_project_schema_version\": \"0.11.0\",\n"
              "  \"source_cue_schema_version\": \"0.33.0\",\n  \"payload\": {\n    \"type\": \"property_preset\",\n"
              "    \"fields\": {}\n  },\n  \"dependency_summary\": {\n    \"items\": []\n  },\n"
              "  \"created_at\": \"a\",\n  \"updated_at\": \"b\"\n}");
    // Replies list members by name.
    EXPECT_EQ(compact(json::to_value(*read)),
              R"({"created_at":"a","dependency_summary":{"items":[]},"id":"t1","kind":"property_preset","name":"P",)"
              R"("payload":{"fields":{},"type":"property_preset"},"schema_version":"1.0.0",)"
              R"("source_cue_schema_version":"0.33.0","source_project_schema_version":"0.11.0","tags":[],)"
              R"("updated_at":"b"})");
}

TEST(TemplateRecords, ReadingFailuresNameWhatIsWrong) {
    // base has no source_cue_schema_version, so the first row fails on just that; the other rows
    // built on base supply it themselves.
    const std::string base = R"({"id":"t","kind":"cue","name":"n","schema_version":"1.0.0",)"
                             R"("source_project_schema_version":"0.11.0",)";
    const std::string cue_payload = std::string(R"("payload":{"type":"cue","cue":)") + kCue + "},";
    const std::string times = R"("created_at":"a","updated_at":"b"})";
    // Reading stops at the first problem: the "Cue" row also lacks many members, yet the bad
    // variant is what gets reported. The array row has twelve values, ending at created_at, where
    // all thirteen are needed.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {base + cue_payload + times, "missing field `source_cue_schema_version`"},
        {R"({"id":"t","kind":"Cue"})", "unknown variant `Cue`, expected one of `cue`, `group`, `property_preset`"},
        {base + R"("source_cue_schema_version":"0.33.0","payload":{"type":"group","root_cue":)" + kCue + "}," + times,
         "missing field `children`"},
        {base + R"("source_cue_schema_version":"0.33.0","payload":{"root_cue":1},)" + times, "missing field `type`"},
        {base + R"("source_cue_schema_version":"0.33.0","payload":{"type":"preset"},)" + times,
         "unknown variant `preset`, expected one of `cue`, `group`, `property_preset`"},
        {base + R"("source_cue_schema_version":"0.33.0","payload":7,)" + times,
         "expected internally tagged enum TemplatePayload"},
        {base + R"("source_cue_schema_version":"0.33.0","payload":{"type":"cue","cue":)" + kCue +
             R"(},"dependency_summary":{"items":[{"id":"x","kind":"bus","name":"","classification":"referenced"}]},)" +
             times,
         "unknown variant `bus`"},
        {R"(["t","cue","n",null,null,[],"1.0.0","0.11.0","0.33.0",{"type":"property_preset","fields":{}},{"items":[]},"a"])",
         "invalid length 12, expected struct Template with 13 elements"},
        {R"({"id":"t","id":"u"})", "duplicate field `id`"},
        {"3", "expected struct Template"},
    };
    for (const auto& c : cases) {
        auto read = json::from_text<Template>(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
}

TEST(TemplateRecords, KindAndPayloadMayDisagreeAndEnumsTakeTheUnitObjectForm) {
    // Three leniencies in one text: the kind is an object holding null, schema_version "9" is
    // accepted because reading a record does not check it, and the payload's type comes after the
    // members that depend on it. The reader therefore can't rely on seeing the type first.
    const std::string text = R"({"id":"t","kind":{"cue":null},"name":"n","schema_version":"9",)"
                             R"("source_project_schema_version":"x","source_cue_schema_version":"y",)"
                             R"("payload":{"children":[],"root_cue":)" +
                             std::string(kCue) + R"(,"type":"group"},"created_at":"a","updated_at":"b"})";
    auto read = json::from_text<Template>(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    // The kind comes from its own member and is not corrected to match the payload. Code that
    // needs the payload's shape has to look at payload.body.
    EXPECT_EQ(read->kind, TemplateKind::cue);
    ASSERT_TRUE(std::holds_alternative<TemplatePayload::Group>(read->payload.body));
    // A payload array names its type first.
    auto array_payload = json::from_text<TemplatePayload>(R"(["property_preset",{"volume":0.5}])");
    ASSERT_TRUE(array_payload.has_value()) << array_payload.error();
    EXPECT_EQ(std::get<TemplatePayload::PropertyPreset>(array_payload->body).fields.volume, 0.5f);
}

TEST(TemplateRecords, PreviewOmitsItsEmptyListsAndLabelsNameKindsAndClassifications) {
    // template_kind is not set here, so the "cue" in the expected text is the value a fresh
    // preview starts with.
    TemplatePreview preview;
    preview.template_id = "t";
    preview.template_name = "n";
    preview.cue_count = 2;
    EXPECT_EQ(compact(json::to_value(preview)),
              R"({"cue_count":2,"dependency_summary":{"items":[]},"template_id":"t","template_kind":"cue",)"
              R"("template_name":"n"})");
    EXPECT_EQ(dependency_classification_name(DependencyClassification::unresolved), "Unresolved");
    EXPECT_EQ(dependency_kind_label(DependencyKind::osc_profile), "OSC profile");
    EXPECT_EQ(dependency_kind_label(DependencyKind::internal_cue), "internal cue");
}

TEST(TemplateRecords, CopiesAreDeepAndEqual) {
    Template original;
    original.id = "t";
    cue::Cue cue;
    cue.name = "root";
    original.payload.body = TemplatePayload::Group{cue, {cue, cue}};
    Template copy = original;
    EXPECT_EQ(copy, original);
    // Changes one child inside the copy; if the two shared storage, the new name would show up in
    // the original as well.
    std::get<TemplatePayload::Group>(copy.payload.body).children[1].name = "changed";
    EXPECT_EQ(std::get<TemplatePayload::Group>(original.payload.body).children[1].name, "root");
}

// ---- Property presets -------------------------------------------------------

cue::Cue sample_cue() {
    // Two calls must compare equal, because tests use a fresh call as the expected value after
    // applying a preset. The bus, notes and tag are set so that a cleared member can be told from
    // an untouched one.
    cue::Cue cue;
    cue.id = cue::CueId("c");
    cue.volume = 0.7f;
    cue.audio_bus_id = "b1";
    cue.notes = "keep";
    cue.semantic_tags = {cue::SemanticTag::intro};
    return cue;
}

TEST(PropertyPresets, CaptureTakesExactNamesOnly) {
    cue::Cue cue = sample_cue();
    // Only "volume" selects anything here: "Volume" differs in case, and fade_stop_ms and name are
    // not preset fields. Names that match nothing are skipped without an error.
    const std::vector<std::string> names = {"volume", "Volume", "fade_stop_ms", "name"};
    const auto preset = PropertyPresetFields::from_cue_selection(cue, names);
    EXPECT_EQ(json::to_text(preset), "{\n  \"volume\": 0.7\n}");
    EXPECT_EQ(json::to_text(PropertyPresetFields::from_cue_selection(cue, {})), "{}");

    // Optional cue members that the cue lacks stay absent.
    cue.notes.reset();
    cue.audio_output_route.reset();
    cue.visual_output_target.reset();
    // For these three, selecting a value the cue lacks gives the same preset as not selecting it,
    // so applying the result can't clear them. The bus behaves differently, as the next test
    // shows.
    const std::vector<std::string> missing = {"notes", "audio_output_route", "visual_output_target"};
    EXPECT_EQ(json::to_text(PropertyPresetFields::from_cue_selection(cue, missing)), "{}");
}

TEST(PropertyPresets, TheBusHasThreeStatesThatSurviveTheFile) {
    cue::Cue without_bus = sample_cue();
    without_bus.audio_bus_id.reset();
    const std::vector<std::string> bus = {"audio_bus_id"};
    const auto captured = PropertyPresetFields::from_cue_selection(without_bus, bus);
    // The outer optional says whether the preset has the member, the inner one whether there is a
    // bus. Selecting the bus of a cue without one sets the outer and leaves the inner empty, which
    // is written as null.
    EXPECT_EQ(compact(json::to_value(captured)), R"({"audio_bus_id":null})");

    auto reread = json::from_text<PropertyPresetFields>(json::to_text(captured));
    ASSERT_TRUE(reread.has_value()) << reread.error();
    // Starts out with bus b1, so an empty bus afterwards proves that the null was applied and not
    // skipped.
    cue::Cue target = sample_cue();
    reread->apply_to_cue(target);
    EXPECT_FALSE(target.audio_bus_id.has_value());

    auto untouched = json::from_text<PropertyPresetFields>("{}");
    ASSERT_TRUE(untouched.has_value());
    cue::Cue kept = sample_cue();
    untouched->apply_to_cue(kept);
    EXPECT_EQ(kept, sample_cue());

    // In the array form too, null is the no-bus state.
    auto array = json::from_text<PropertyPresetFields>(
        R"([null,null,null,null,null,null,null,null,null,null,null])");
    ASSERT_TRUE(array.has_value()) << array.error();
    // The inner empty optional has to be spelled out: a plain std::nullopt would give an empty
    // outer optional, which is the state for a member the preset does not have.
    EXPECT_EQ(array->audio_bus_id, std::optional<std::optional<std::string>>(std::optional<std::string>()));
}

TEST(PropertyPresets, ApplyingClampsVolumeAndEmptyNotesRemoveNotes) {
    // The range is 0 to 1: 1.2 becomes 1 and -0.5 becomes 0, while 0.25 passes through unchanged.
    const struct {
        float preset_volume;
        float applied;
    } volumes[] = {{1.2f, 1.0f}, {-0.5f, 0.0f}, {0.25f, 0.25f}};
    for (const auto& v : volumes) {
        PropertyPresetFields preset;
        preset.volume = v.preset_volume;
        cue::Cue cue = sample_cue();
        preset.apply_to_cue(cue);
        EXPECT_EQ(cue.volume, v.applied);
        // Clamping touches the cue only; the preset keeps its out-of-range value.
        EXPECT_EQ(*preset.volume, v.preset_volume);
    }
    PropertyPresetFields preset;
    // Notes and tags are both set here, though empty, so applying them clears the cue's own.
    // Leaving the members unset would keep both.
    preset.notes = "";
    preset.semantic_tags = std::vector<cue::SemanticTag>{};
    cue::Cue cue = sample_cue();
    preset.apply_to_cue(cue);
    EXPECT_FALSE(cue.notes.has_value());
    EXPECT_TRUE(cue.semantic_tags.empty());
    // Capturing empty notes gives such a preset.
    cue::Cue blank = sample_cue();
    blank.notes = "";
    const std::vector<std::string> names = {"notes"};
    // Empty notes are captured as an empty string, so applying such a preset to another cue
    // removes its notes instead of copying the empty text.
    EXPECT_EQ(PropertyPresetFields::from_cue_selection(blank, names).notes, std::optional<std::string>(""));
}

TEST(PropertyPresets, MembersAreWrittenInDeclarationOrder) {
    // The members are assigned in the reverse of the expected order, so the output can't be
    // following the order of assignment.
    PropertyPresetFields preset;
    preset.video_default_transition_duration_ms = 500;
    preset.volume = 0.8f;
    preset.continue_mode = cue::ContinueMode::auto_follow;
    EXPECT_EQ(json::to_text(preset),
              "{\n  \"continue_mode\": \"auto_follow\",\n  \"volume\": 0.8,\n"
              "  \"video_default_transition_duration_ms\": 500\n}");
    // 0.8f widened to double prints as 0.800000011920929, where the text writer above gives the
    // short 0.8. Sorting by name also puts the video member before volume.
    EXPECT_EQ(compact(json::to_value(preset)),
              R"({"continue_mode":"auto_follow","video_default_transition_duration_ms":500,"volume":0.800000011920929})");
}

TEST(PropertyPresets, ReadingRules) {
    // Null leaves an ordinary preset member unset, hence "{}". In the array form values go by
    // position: [null,250] skips the first member, sets pre_wait_ms and leaves the rest unset,
    // while an overlong array is refused. 1e39 is beyond the largest float, about 3.4e38.
    const struct {
        const char* text;
        const char* error;  // empty: reads
        const char* written;
    } cases[] = {
        {R"({"pre_wait_ms":1,"pre_wait_ms":2})", "duplicate field `pre_wait_ms`", ""},
        {R"({"pre_wait_ms":null})", "", "{}"},
        {R"({"pre_wait_ms":-1})", "invalid value: integer `-1`, expected u64", ""},
        {R"({"fade_in_ms":1.5})", "expected u64", ""},
        {R"([null,250])", "", R"({"pre_wait_ms":250})"},
        {R"({"volume":1e39})", "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32",
         ""},
        {R"({"volume":0.5,"colour":"red"})", "", R"({"volume":0.5})"},
        {R"({"category":"Music"})", "unknown variant `Music`", ""},
        {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
         "trailing characters", ""},
        {R"("x")", "expected struct PropertyPresetFields", ""},
    };
    for (const auto& c : cases) {
        auto read = json::from_text<PropertyPresetFields>(c.text);
        if (*c.error) {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
        } else {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
            EXPECT_EQ(compact(json::to_value(*read)), c.written);
        }
    }
}

TEST(PropertyPresets, UpdatingACueInTheListStampsItOnlyWhenFound) {
    util::ManualClock clock(util::WallTime{} + 1000s);
    cue::CueList list;
    cue::Cue cue = sample_cue();
    cue.updated_at = "before";
    list.push_back(cue);
    // A preset with no members changes no field, so the new updated_at seen below must come from
    // update itself.
    const PropertyPresetFields empty;
    EXPECT_FALSE(list.update(cue::CueId("other"), [&](cue::Cue& c) { empty.apply_to_cue(c); }, clock));
    EXPECT_EQ(list.find(cue::CueId("c"))->updated_at, "before");
    EXPECT_TRUE(list.update(cue::CueId("c"), [&](cue::Cue& c) { empty.apply_to_cue(c); }, clock));
    EXPECT_EQ(list.find(cue::CueId("c"))->updated_at, util::now_time_text(clock));
}

// ---- Old-format records -------------------------------------------------------

constexpr const char* kLegacyRequired =
    R"({"id":"L1","name":"Old","cue_type":"audio","volume":2.5,"fade_in_ms":100,"fade_out_ms":200,)"
    R"("continue_mode":"manual","pre_wait_ms":0,"post_wait_ms":0,"collapsed":false})";

TEST(LegacyTemplates, RequiredMembersAloneTakeTheDefaults) {
    auto read = read_legacy_templates(std::string("[") + kLegacyRequired + "," + kLegacyRequired + "]");
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->size(), 2u);
    const LegacyCueTemplate& r = (*read)[0];
    // An out-of-range volume is read as it stands and also survives migration; it is clamped only
    // when the preset is applied to a cue.
    EXPECT_EQ(r.volume, 2.5f);
    EXPECT_EQ(r.fade_stop_ms, 0u);
    EXPECT_EQ(r.duration_ms, 0u);
    EXPECT_FALSE(r.audio_bus_id.has_value());
    EXPECT_EQ(r.category, cue::CueCategory::music);
    EXPECT_EQ(r.manual_intensity, 0.5f);
    EXPECT_FALSE(r.is_transition || r.is_critical);

    const Template migrated = migrate_legacy_template(r, "now");
    EXPECT_EQ(migrated.id, "L1");
    EXPECT_EQ(migrated.created_at, "now");
    EXPECT_EQ(migrated.updated_at, "now");
    // The null bus and the empty tag list are set members, so applying this preset removes a cue's
    // bus and tags. Notes were absent and stay unset. The cue type, fade_stop_ms, the intensity
    // and the two flags are not carried over.
    EXPECT_EQ(compact(json::to_value(std::get<TemplatePayload::PropertyPreset>(migrated.payload.body).fields)),
              R"({"audio_bus_id":null,"category":"music","collapsed":false,"continue_mode":"manual","duration_ms":0,)"
              R"("fade_in_ms":100,"fade_out_ms":200,"post_wait_ms":0,"pre_wait_ms":0,"semantic_tags":[],"volume":2.5})");
}

TEST(LegacyTemplates, ReadingRules) {
    const std::string required = kLegacyRequired;
    // Reopens the record by dropping its final brace, then appends the member. Passing "volume":1
    // therefore makes a second volume, which is why that row expects a duplicate error.
    const auto with = [&](const std::string& member) { return "[" + required.substr(0, required.size() - 1) + "," + member + "}]"; };
    // Fifteen values with the array left open, so that rows can close it or add more. The
    // fifteenth is collapsed, the last required member.
    std::string fifteen = R"(["i","n","wait",1,0,0,0,0,"manual",null,0,0,0,null,true)";
    // A defaulted number is not nullable: duration_ms may be left out but not be null, whereas the
    // bus and notes accept null. By position, fifteen values are enough and fourteen fail,
    // although the error speaks of 20. The row that adds six more has 21 and fails on the extra
    // one.
    const struct {
        std::string text;
        const char* error;  // empty: reads
    } cases[] = {
        {with(R"("duration_ms":null)"), "expected u64"},
        {with(R"("audio_bus_id":null,"notes":null,"colour":1)"), ""},
        {with(R"("category":"Music")"), "unknown variant `Music`"},
        {with(R"("volume":1)"), "duplicate field `volume`"},
        {with(R"("fade_stop_ms":1.5)"), "expected u64"},
        {R"([{"id":"i","name":"n","cue_type":"wait","volume":1,"fade_in_ms":0,"fade_out_ms":0,)"
         R"("continue_mode":"manual","pre_wait_ms":0,"post_wait_ms":0}])",
         "missing field `collapsed`"},
        {"[" + fifteen + "]]", ""},
        {R"([["i","n","wait",1,0,0,0,0,"manual",null,0,0,0,null]])",
         "invalid length 14, expected struct LegacyCueTemplate with 20 elements"},
        {"[" + fifteen + R"(,[],"music",0.5,false,false,true]])", "trailing characters"},
        {"[7]", "expected struct LegacyCueTemplate"},
        {"{}", "expected a sequence"},
    };
    for (const auto& c : cases) {
        auto read = read_legacy_templates(c.text);
        if (*c.error) {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
        } else {
            EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error();
        }
    }
}

// ---- Defaults ---------------------------------------------------------------------

TEST(DefaultTemplates, SixPresetsWithOneTimeAndDistinctIds) {
    util::ManualClock clock(util::WallTime{} + 1'700'000'000s);
    util::SeededIdSource ids(5);
    const TemplateLibrary library = create_default_templates(clock, ids);
    EXPECT_EQ(library.schema_version, "1.0.0");
    std::vector<std::string> names;
    // A set drops repeats, so its size after the loop shows whether two templates share an id.
    std::set<std::string> distinct;
    for (const Template& t : library.templates) {
        names.push_back(t.name);
        distinct.insert(t.id);
        EXPECT_TRUE(util::is_uuid_v4_text(t.id)) << t.id;
        EXPECT_EQ(t.kind, TemplateKind::property_preset);
        EXPECT_EQ(t.created_at, util::now_time_text(clock));
        EXPECT_EQ(t.updated_at, t.created_at);
        EXPECT_TRUE(t.dependency_summary.items.empty());
    }
    // The order is part of the check, and the lines below depend on it when they pick templates by
    // index.
    EXPECT_EQ(names, (std::vector<std::string>{"Standard Audio", "Music Fade", "Wait 5s", "AutoContinue Wait",
                                               "Empty Group", "Memo Note"}));
    EXPECT_EQ(distinct.size(), 6u);

    // std::get throws if the payload is not a property preset, so this also checks the payload
    // behind each kind it looks at.
    const auto fields_text = [&](std::size_t i) {
        return json::to_text(std::get<TemplatePayload::PropertyPreset>(library.templates[i].payload.body).fields);
    };
    EXPECT_EQ(fields_text(0), "{\n  \"continue_mode\": \"manual\",\n  \"category\": \"music\",\n  \"volume\": 1.0,\n"
                              "  \"fade_in_ms\": 0,\n  \"fade_out_ms\": 1000\n}");
    EXPECT_NE(fields_text(1).find("\"volume\": 0.8,"), std::string::npos);
    // Only members that are set get written: this preset has no volume or fades, so applying it
    // leaves those of the cue alone.
    EXPECT_EQ(fields_text(4), "{\n  \"continue_mode\": \"manual\",\n  \"category\": \"system\",\n  \"collapsed\": false\n}");
    EXPECT_EQ(fields_text(5), "{\n  \"continue_mode\": \"manual\",\n  \"category\": \"presentation\"\n}");

    // Applying "AutoContinue Wait" touches only its three members.
    cue::Cue cue = sample_cue();
    std::get<TemplatePayload::PropertyPreset>(library.templates[3].payload.body).fields.apply_to_cue(cue);
    cue::Cue expected = sample_cue();
    expected.continue_mode = cue::ContinueMode::auto_continue;
    expected.category = cue::CueCategory::system;
    expected.duration_ms = 1000;
    // Comparing the whole cue shows that volume 0.7, bus b1, the notes and the tag all survived.
    EXPECT_EQ(cue, expected);

    // Another call: the same texts, new ids.
    const TemplateLibrary again = create_default_templates(clock, ids);
    // The id source carries on from where the first call left it, so the ids differ although the
    // clock has not moved.
    EXPECT_NE(again.templates[0].id, library.templates[0].id);
    EXPECT_EQ(again.templates[0].name, library.templates[0].name);
}

}  // namespace
}  // namespace tiberlin::templates
