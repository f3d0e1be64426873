#include "project/schema/project_file.hpp"

#include <gtest/gtest.h>

#include "cue/list.hpp"
#include "json/json.hpp"
#include "project/project_samples.hpp"

namespace tiberlin::project {
namespace {

using testing::full_project;
using testing::minimal_document;

std::string read_failure(std::string_view text) {
    auto r = read_project_file(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

TEST(ProjectFile, MinimalDocumentTakesTheDefaultsOfEverySection) {
    auto p = read_project_file(minimal_document());
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->format_version, "");
    EXPECT_EQ(p->metadata.name, "Gala");
    EXPECT_TRUE(p->cue_list.empty());
    EXPECT_FALSE(p->selected_cue_id);
    EXPECT_TRUE(p->audio_buses.empty());
    EXPECT_TRUE(p->osc_target_profiles.empty());
    EXPECT_TRUE(p->midi_output_profiles.empty());
    EXPECT_TRUE(p->http_endpoint_profiles.empty());
    EXPECT_FALSE(p->timecode);
    EXPECT_TRUE(p->runtime_variables.empty());
    EXPECT_EQ(p->output_registry, output::OutputRegistry::with_default());
    EXPECT_TRUE(p->control_mappings.empty());

    const std::string written = write_project_file(*p);
    EXPECT_EQ(written.find("\"timecode\""), std::string::npos) << written;
    auto back = read_project_file(written);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, *p);
}

TEST(ProjectFile, ReaderErrors) {
    const std::string meta = R"({"name":"n","created_at":"a","modified_at":"b","schema_version":"0.11.0"})";
    const std::string cues = R"({"cues":[]})";
    struct Case {
        std::string text;
        std::string message;  // before " at line"
    };
    const Case cases[] = {
        {R"({"cue_list":{"cues":[]}})", "missing field `metadata`"},
        {"{}", "missing field `metadata`"},
        {R"({"metadata":)" + meta + "}", "missing field `cue_list`"},
        {"[]", "invalid length 1, expected struct ProjectFile with 12 elements"},
        {R"(["0.11.0",)" + meta + "]", "invalid length 2, expected struct ProjectFile with 12 elements"},
        {R"(["0.11.0",)" + meta + "," + cues + "]", "invalid length 3, expected struct ProjectFile with 12 elements"},
        {R"("show")", R"(invalid type: string "show", expected struct ProjectFile)"},
        {R"({"metadata":{"name":"n","created_at":"a","modified_at":"b"},"cue_list":{"cues":[]}})",
         "missing field `schema_version`"},
        {R"({"metadata":[],"cue_list":{"cues":[]}})",
         "invalid length 0, expected struct ProjectMetadata with 4 elements"},
        {R"({"metadata":)" + meta + R"(,"cue_list":{"cues":[]},"cue_list":{"cues":[]}})",
         "duplicate field `cue_list`"},
        {R"({"metadata":)" + meta + R"(,"cue_list":{"cues":[]},"audio_buses":null})",
         "invalid type: null, expected a sequence"},
    };
    for (const auto& c : cases) {
        const std::string message = read_failure(c.text);
        EXPECT_TRUE(message.starts_with(c.message + " at line ")) << c.text << "\n" << message;
    }
    // Nothing may follow the document, and the array form holds twelve members at most.
    EXPECT_FALSE(read_project_file(minimal_document() + " x").has_value());
    const std::string twelve = R"(["",)" + meta + "," + cues + ",null,[],[],[],[],null,[]," +
                               json::to_text(output::OutputRegistry::with_default()) + ",[]";
    EXPECT_TRUE(read_project_file(twelve + "]").has_value());
    EXPECT_FALSE(read_project_file(twelve + ",1]").has_value());
}

TEST(ProjectFile, ArrayFormNeedsItsFirstFourMembersAndDefaultsTheRest) {
    const std::string meta = R"({"name":"n","created_at":"a","modified_at":"b","schema_version":"0.11.0"})";
    auto p = read_project_file(R"(["0.10.2",)" + meta + R"(,{"cues":[]},"c9"])");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->format_version, "0.10.2");
    EXPECT_EQ(p->selected_cue_id, cue::CueId("c9"));
    EXPECT_FALSE(p->timecode);
    EXPECT_EQ(p->output_registry, output::OutputRegistry::with_default());
}

TEST(ProjectFile, UnknownKeysAreDroppedAndNullTimecodeIsNone) {
    auto p = read_project_file(minimal_document(R"("legacy_setting":{"deep":[1,2]},"timecode":null,)"));
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_FALSE(p->timecode);
    const std::string written = write_project_file(*p);
    EXPECT_EQ(written.find("legacy_setting"), std::string::npos);
    EXPECT_EQ(written.find("timecode"), std::string::npos);
}

TEST(ProjectFile, FullProjectRoundTripsInDeclarationOrder) {
    const ProjectFile p = full_project();
    const std::string text = write_project_file(p);
    auto back = read_project_file(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, p);
    // Pretty-printed, members in declaration order, no line break at the end.
    EXPECT_TRUE(text.starts_with("{\n  \"format_version\": \"0.11.0\",\n  \"metadata\": {\n    \"name\": \"Gala\",\n"))
        << text;
    EXPECT_EQ(text.back(), '}');
    std::size_t at = 0;
    for (const char* key : {"format_version", "metadata", "cue_list", "selected_cue_id", "audio_buses",
                            "osc_target_profiles", "midi_output_profiles", "http_endpoint_profiles", "timecode",
                            "runtime_variables", "output_registry", "control_mappings"}) {
        const std::size_t found = text.find(std::string("\n  \"") + key + "\": ");
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GT(found + 1, at) << key;
        at = found + 1;
    }
}

TEST(ProjectFile, EqualityIsMemberWiseAndOrderSensitive) {
    const ProjectFile p = full_project();
    ProjectFile swapped = p;
    std::swap(swapped.runtime_variables[0], swapped.runtime_variables[1]);
    EXPECT_NE(swapped, p);

    ProjectFile no_selection = p;
    no_selection.selected_cue_id.reset();
    EXPECT_NE(no_selection, p);

    ProjectFile no_timecode = p;
    no_timecode.timecode.reset();
    EXPECT_NE(no_timecode, p);

    // A copy behaves as a deep copy: replacing a cue in it leaves the original.
    ProjectFile copy = p;
    cue::Cue renamed = copy.cue_list[0];
    renamed.name = "Changed";
    copy.cue_list.replace(0, renamed);
    EXPECT_EQ(p.cue_list[0].name, "Intro");
    EXPECT_NE(copy, p);
}

TEST(ProjectFile, EmbeddedMembersSitBesideTheEnclosingRecordsOwn) {
    const ProjectFile p = full_project();
    json::TextWriter w(true);
    w.begin_object();
    w.key("_autosave");
    w.string("marker");
    write_project_members(w, p);
    w.end_object();
    const std::string text = w.take();

    auto content = json::from_text<json::Content>(text);
    ASSERT_TRUE(content.has_value());
    auto back = read_embedded_project(*content);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, p);

    auto minimal = json::from_text<json::Content>(
        R"({"_autosave":{},"metadata":{"name":"n","created_at":"a","modified_at":"b","schema_version":"0"},)"
        R"("cue_list":{"cues":[]}})");
    auto defaults = read_embedded_project(*minimal);
    ASSERT_TRUE(defaults.has_value()) << defaults.error();
    EXPECT_EQ(defaults->output_registry, output::OutputRegistry::with_default());
    EXPECT_FALSE(defaults->timecode);

    auto missing = json::from_text<json::Content>(R"({"_autosave":{},"cue_list":{"cues":[]}})");
    EXPECT_EQ(read_embedded_project(*missing).error(), "missing field `metadata`");
    auto array = json::from_text<json::Content>("[]");
    EXPECT_EQ(read_embedded_project(*array).error(), "invalid type: sequence, expected struct ProjectFile");
}

TEST(SharedCueList, SnapshotsShareTheRecordsOfUnchangedCues) {
    cue::CueList list(std::vector<cue::Cue>{testing::sample_cue("a", "A"), testing::sample_cue("b", "B"),
                                            testing::sample_cue("c", "C")});
    const SharedCueList first(list.cues());

    ASSERT_TRUE(list.modify(cue::CueId("b"), [](cue::Cue& c) { c.name = "B2"; }));
    const SharedCueList second(list.cues());
    EXPECT_EQ(second.records().record(0), first.records().record(0));
    EXPECT_NE(second.records().record(1), first.records().record(1));
    EXPECT_EQ(second.records().record(2), first.records().record(2));
    EXPECT_EQ(first[1].name, "B");
    EXPECT_EQ(second[1].name, "B2");

    // A cue inserted in front moves the others; they keep their records.
    list.insert(0, {testing::sample_cue("z", "Z")});
    const SharedCueList third(list.cues());
    EXPECT_EQ(third.records().record(1), second.records().record(0));
    EXPECT_EQ(third.records().record(3), second.records().record(2));
    EXPECT_EQ(third.to_cues(), list.cues().to_cues());
    EXPECT_NE(third, second);
    EXPECT_EQ(SharedCueList(list.cues().to_cues()), third);
}

TEST(SharedCueList, TakingCuesLeavesSharedRecordsIntact) {
    SharedCueList list({testing::sample_cue("a", "A"), testing::sample_cue("b", "B")});
    const SharedCueList kept(list.records());
    ASSERT_EQ(kept.records().record(0), list.records().record(0));

    std::vector<cue::Cue> taken = std::move(list).take_cues();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].name, "A");
    EXPECT_EQ(taken[1].name, "B");
    EXPECT_EQ(kept[0].name, "A");
    EXPECT_EQ(kept[1].name, "B");
}

}  // namespace
}  // namespace tiberlin::project

namespace tiberlin::project {
namespace {

TEST(ProjectFile, AWaveformStillBeingMadeIsNotWrittenAsPassingState) {
    ProjectFile loading = testing::full_project();
    ProjectFile settled = loading;
    ASSERT_FALSE(loading.cue_list.empty());
    cue::Cue c = loading.cue_list[0];
    c.readiness = cue::MediaReadiness::loading;
    loading.cue_list.replace(0, c);
    c.readiness = cue::MediaReadiness::ready;
    settled.cue_list.replace(0, c);
    const std::string text = write_project_file(loading);
    EXPECT_EQ(text.find("\"loading\""), std::string::npos);
    EXPECT_EQ(text, write_project_file(settled));
}

}  // namespace
}  // namespace tiberlin::project
