// Making templates from show content, the dependencies they record, and
// turning them back into fresh cues.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cue/types/cue.hpp"
#include "json/json.hpp"
#include "project/schema/project_file.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ids.hpp"
#include "template/dependencies.hpp"
#include "template/instantiate.hpp"
#include "template/template_record.hpp"
#include "triggers/targets.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::templates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Class = DependencyClassification;
using Kind = DependencyKind;

// The two times differ and readiness starts at ready, so the instantiation tests can tell a fresh
// cue from a copy: a new cue must have equal times and be unloaded, and neither holds for what is
// made here. The name repeats the id.
cue::Cue make_cue(const std::string& id, std::optional<std::string> parent = std::nullopt) {
    cue::Cue cue;
    cue.id = cue::CueId(id);
    cue.name = id;
    cue.created_at = "2020-01-01T00:00:00+00:00";
    cue.updated_at = "2021-01-01T00:00:00+00:00";
    cue.readiness = cue::MediaReadiness::ready;
    if (parent) cue.parent_id = cue::CueId(*parent);
    return cue;
}

// Each mapping gets the same id "m"; the tests tell mappings apart by position and target only.
triggers::TriggerMapping mapping_to(triggers::TriggerTarget::Family family) {
    triggers::TriggerMapping mapping;
    mapping.id = "m";
    mapping.target = triggers::TriggerTarget{std::move(family)};
    return mapping;
}

// A bus is named after its id, which is why the expected items show "master" or "b1" in both
// places. A bus, profile or variable left out of the project is how a test gets an unresolved
// item.
project::ProjectFile show_with(std::vector<std::string> buses) {
    project::ProjectFile project;
    project.metadata.schema_version = "0.11.0";
    for (auto& id : buses) project.audio_buses.push_back(audio::AudioBus::make(id, id));
    return project;
}

// Comparing the JSON text checks every written field and the order of the items at once, and a
// mismatch prints both lists in readable form.
std::string items_text(const std::vector<DependencyItem>& items) {
    return json::dump(json::to_value(items));
}

TEST(TemplateDependencies, MediaBusesProfilesAndVariablesOfOneCue) {
    testing::ScratchDir dir;
    const fs::path song = dir / "song.wav";
    // The file only has to exist: these four bytes are no playable sound, yet the item is expected
    // as referenced, while gone.mp4, which is never written, is expected as unresolved.
    std::ofstream(song) << "RIFF";
    cue::Cue cue = make_cue("c");
    cue.file_path = song.string();
    // An empty path counts as no media: the expected list goes straight from song.wav to gone.mp4.
    cue.image_path = "";
    cue.video_path = (dir / "gone.mp4").string();
    cue.audio_bus_id = "master";
    cue.osc_target_profile_id = "osc1";
    cue::TimelineMarker marker;
    // q1 is in no profile list of the project, so it comes out unresolved with its id as the name.
    // osc1 is named here and by the cue itself, and both uses are listed.
    marker.trigger_mappings = {mapping_to(triggers::QlabTarget{"q1", "/go"}),
                               mapping_to(triggers::OscTarget{"osc1", "/x", {}})};
    cue.markers = {marker};
    variables::CueCondition both;
    // The same variable twice gives two items, as repeats are not merged. The project lacks v1, so
    // both are unresolved.
    both.conditions = {variables::AtomicCondition{"v1", {}, {}}, variables::AtomicCondition{"v1", {}, {}}};
    cue.start_condition = both;
    // Resetting all variables names none of them and adds no item; only the toggle of v2 does.
    cue.runtime_actions = {variables::RuntimeAction{variables::RuntimeAction::ResetAllVariables{}},
                           variables::RuntimeAction{variables::RuntimeAction::BooleanToggle{"v2"}}};

    project::ProjectFile project = show_with({"master"});
    cue::OscTargetProfile osc;
    osc.id = "osc1";
    project.osc_target_profiles.push_back(osc);
    variables::RuntimeVariable v2;
    v2.id = "v2";
    project.runtime_variables.push_back(v2);

    // The order is part of the result: media, the cue's bus, its OSC profile, the marker mappings,
    // the start condition, then the runtime actions.
    EXPECT_EQ(items_text(extract_dependencies_from_cue(cue, project, false)),
              "[" + json::dump(json::to_value(DependencyItem{song.string(), Kind::media, "song.wav", Class::referenced})) +
                  "," +
                  json::dump(json::to_value(
                      DependencyItem{(dir / "gone.mp4").string(), Kind::media, "gone.mp4", Class::unresolved})) +
                  R"(,{"classification":"referenced","id":"master","kind":"audio_bus","name":"master"})"
                  R"(,{"classification":"referenced","id":"osc1","kind":"osc_profile","name":"osc1"})"
                  R"(,{"classification":"unresolved","id":"q1","kind":"qlab_profile","name":"q1"})"
                  R"(,{"classification":"referenced","id":"osc1","kind":"osc_profile","name":"osc1"})"
                  R"(,{"classification":"unresolved","id":"v1","kind":"variable","name":""})"
                  R"(,{"classification":"unresolved","id":"v1","kind":"variable","name":""})"
                  R"(,{"classification":"referenced","id":"v2","kind":"variable","name":""}])");

    // A bus that is set but empty adds nothing. Empty cue ids differ: the next test expects an
    // item for one.
    cue::Cue empty_bus = make_cue("e");
    empty_bus.audio_bus_id = "";
    EXPECT_TRUE(extract_dependencies_from_cue(empty_bus, project, false).empty());
}

TEST(TemplateDependencies, CueReferencesInTheirOrder) {
    cue::Cue cue = make_cue("c");
    // The show holds no cue called "nowhere", yet the item is expected as referenced: a cue id is
    // not checked against the project, unlike a bus or a variable.
    cue.target_cue_id = cue::CueId("nowhere");
    cue.call_target_cue_id = cue::CueId("");
    cue.flow_control = cue::FlowControl{cue::FlowControl::JumpToCue{cue::CueId("j")}};
    cue::TimelineMarker legacy_trigger;
    legacy_trigger.trigger_enabled = true;
    legacy_trigger.trigger_cue_id = cue::CueId("t");
    cue::TimelineMarker disabled = legacy_trigger;
    // Switching the trigger off removes the mapping made from it but not the marker's own cue id.
    // So "t" is expected three times: twice from the enabled marker and once from this one.
    disabled.trigger_enabled = false;
    cue.markers = {legacy_trigger, disabled};
    std::vector<std::string> ids;
    for (const auto& item : extract_dependencies_from_cue(cue, show_with({}), false)) {
        EXPECT_EQ(item.kind, Kind::internal_cue);
        EXPECT_EQ(item.classification, Class::referenced);
        EXPECT_EQ(item.name, "");
        ids.push_back(item.id);
    }
    // The enabled marker counts twice: its own member and the mapping made from it.
    EXPECT_EQ(ids, (std::vector<std::string>{"nowhere", "", "j", "t", "t", "t"}));
}

TEST(TemplateDependencies, SubtreeEmbedsReferencesAmongItsCuesAndPresetsNameOnlyTheirBus) {
    cue::Cue root = make_cue("r");
    cue::Cue a = make_cue("a", "r");
    cue::Cue b = make_cue("b", "r");
    // "a" belongs to the subtree and becomes embedded; "outside" does not and stays referenced.
    // The target is listed before the call target, whatever the order of assignment here. The
    // parent links to "r" add no items.
    b.call_target_cue_id = cue::CueId("a");
    b.target_cue_id = cue::CueId("outside");
    // The list holds references, not copies, so root, a and b must outlive it.
    const std::vector<std::reference_wrapper<const cue::Cue>> subtree = {root, a, b};
    EXPECT_EQ(items_text(extract_dependencies_from_subtree(subtree, show_with({}))),
              R"([{"classification":"referenced","id":"outside","kind":"internal_cue","name":""},)"
              R"({"classification":"embedded","id":"a","kind":"internal_cue","name":""}])");

    PropertyPresetFields fields;
    EXPECT_TRUE(extract_dependencies_from_preset_fields(fields, show_with({"b1"})).empty());
    // A preset can leave the bus out, set it to none, or set it to an id. Only the last names a
    // dependency, so this second state gives an empty list like the first.
    fields.audio_bus_id = std::optional<std::string>();
    EXPECT_TRUE(extract_dependencies_from_preset_fields(fields, show_with({"b1"})).empty());
    fields.audio_bus_id = std::optional<std::string>("b1");
    EXPECT_EQ(items_text(extract_dependencies_from_preset_fields(fields, show_with({"b1"}))),
              R"([{"classification":"referenced","id":"b1","kind":"audio_bus","name":"b1"}])");
}

TEST(TemplateDependencies, MediaNamesFallBackToTheWholePath) {
    // A trailing slash does not hide the last part, so "clips/a.mov/" gives "a.mov". Where no
    // usable last part is left, as in "/", "a/.." or "./", the path itself is the name. A byte
    // that is not valid UTF-8 passes through unchanged.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"/media/song.wav", "song.wav"}, {"clips/a.mov/", "a.mov"}, {"/", "/"}, {"a/..", "a/.."},
                 {"./", "./"},                    {"bad\xff", "bad\xff"}};
    for (const auto& c : cases) {
        cue::Cue cue = make_cue("c");
        cue.file_path = c.path;
        const auto items = extract_dependencies_from_cue(cue, show_with({}), false);
        // Stops the test here if the list is empty, since the next line reads its first item.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].name, c.name) << c.path;
    }
}

// ---- Creation -------------------------------------------------------------------

class TemplateCreation : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so every test starts from this same
    // time and a newly seeded id source.
    util::ManualClock clock{util::WallTime{} + 1'700'000'000s};
    util::SeededIdSource ids{3};
};

TEST_F(TemplateCreation, ConstructorsStoreTheContentUnchanged) {
    project::ProjectFile project = show_with({});
    // Differs from the version show_with sets, so the check below proves that the template takes
    // it from the project it is given.
    project.metadata.schema_version = "0.9.0";
    cue::Cue cue = make_cue("c");
    // A single cue that targets itself is still expected as referenced; embedded is what the
    // subtree test gets for cues of a group.
    cue.target_cue_id = cue::CueId("c");
    const Template made = Template::new_cue("", cue, project, clock, ids);
    EXPECT_TRUE(util::is_uuid_v4_text(made.id));
    EXPECT_EQ(made.kind, TemplateKind::cue);
    EXPECT_EQ(made.name, "");
    EXPECT_EQ(made.schema_version, "1.0.0");
    EXPECT_EQ(made.source_project_schema_version, "0.9.0");
    EXPECT_EQ(made.source_cue_schema_version, "0.33.0");
    EXPECT_EQ(std::get<TemplatePayload::Cue>(made.payload.body).cue, cue);
    // Holds because the clock is not advanced between making the template and this line.
    EXPECT_EQ(made.created_at, util::now_time_text(clock));
    EXPECT_EQ(made.updated_at, made.created_at);
    ASSERT_EQ(made.dependency_summary.items.size(), 1u);
    EXPECT_EQ(made.dependency_summary.items[0].classification, Class::referenced);

    const Template group = Template::new_group("G", make_cue("r"), {make_cue("a", "r")}, project, clock, ids);
    EXPECT_EQ(group.kind, TemplateKind::group);
    // The root is passed apart from the children and is not counted among them.
    EXPECT_EQ(std::get<TemplatePayload::Group>(group.payload.body).children.size(), 1u);
    EXPECT_NE(group.id, made.id);

    PropertyPresetFields fields;
    // The project was made without buses, so b9 cannot be found and the preset's one item is
    // unresolved.
    fields.audio_bus_id = std::optional<std::string>("b9");
    const Template preset = Template::new_property_preset("P", fields, project, clock, ids);
    EXPECT_EQ(preset.kind, TemplateKind::property_preset);
    ASSERT_EQ(preset.dependency_summary.items.size(), 1u);
    EXPECT_EQ(preset.dependency_summary.items[0].classification, Class::unresolved);
}

// ---- Instantiation ------------------------------------------------------------------

TEST_F(TemplateCreation, ACueTemplateGivesANewCueEachTime) {
    cue::Cue stored = make_cue("s");
    // The self-target is kept as stored: each new cue still points at "s", not at itself. Only
    // group instantiation rewrites references.
    stored.target_cue_id = cue::CueId("s");
    const cue::Cue first = instantiate_cue_template(stored, clock, ids);
    clock.advance(5ms);
    const cue::Cue second = instantiate_cue_template(stored, clock, ids);
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.id, stored.id);
    for (const cue::Cue* made : {&first, &second}) {
        EXPECT_EQ(made->readiness, cue::MediaReadiness::unloaded);
        EXPECT_EQ(made->created_at, made->updated_at);
        EXPECT_EQ(made->target_cue_id, cue::CueId("s"));
    }
    EXPECT_EQ(stored.id, cue::CueId("s"));
}

TEST_F(TemplateCreation, AGroupFollowsItsNewIdsExceptInJumps) {
    // The stored parent lies outside the group. It must give way to the parent passed in, or to
    // none, as the last call of this test checks.
    cue::Cue root = make_cue("r", "old-parent");
    cue::Cue a = make_cue("a", "r");
    cue::Cue b = make_cue("b", "r");
    b.call_target_cue_id = cue::CueId("a");
    b.target_cue_id = cue::CueId("elsewhere");
    // The jump names the same cue as the call target above, but keeps the old id "a" while the
    // call target moves to the new one.
    b.flow_control = cue::FlowControl{cue::FlowControl::JumpToCue{cue::CueId("a")}};
    cue::TimelineMarker marker;
    marker.trigger_cue_id = cue::CueId("a");
    // A mapping back to the cue that holds it must follow that cue's new id. The QLab profile id
    // "a" only happens to match a child's id and must stay as it is.
    marker.trigger_mappings = {mapping_to(triggers::InternalCueTarget{cue::CueId("b")}),
                               mapping_to(triggers::QlabTarget{"a", "/a"})};
    // A mapping without a target has nothing to rewrite and must come through still without one.
    triggers::TriggerMapping untargeted;
    marker.trigger_mappings.push_back(untargeted);
    b.markers = {marker};
    const std::vector<cue::Cue> children = {a, b};

    auto made = instantiate_group_template(root, children, cue::CueId("P"), clock, ids);
    // The error text is only read when the check fails, so a successful result is never asked for
    // its error.
    ASSERT_TRUE(made.has_value()) << made.error();
    ASSERT_EQ(made->size(), 3u);
    // The result lists the root first, then the children in the order they were passed; the checks
    // below rely on these positions.
    const cue::Cue& new_root = (*made)[0];
    const cue::Cue& new_a = (*made)[1];
    const cue::Cue& new_b = (*made)[2];
    EXPECT_EQ(new_root.parent_id, cue::CueId("P"));
    EXPECT_EQ(new_a.parent_id, new_root.id);
    EXPECT_EQ(new_b.parent_id, new_root.id);
    for (const cue::Cue& c : *made) {
        EXPECT_TRUE(util::is_uuid_v4_text(c.id.text));
        EXPECT_EQ(c.readiness, cue::MediaReadiness::unloaded);
        EXPECT_EQ(c.created_at, c.updated_at);
    }
    EXPECT_EQ(new_b.call_target_cue_id, new_a.id);
    EXPECT_EQ(new_b.target_cue_id, cue::CueId("elsewhere"));
    EXPECT_EQ(*new_b.flow_control->target_cue_id(), cue::CueId("a"));
    EXPECT_EQ(new_b.markers[0].trigger_cue_id, new_a.id);
    EXPECT_EQ(std::get<triggers::InternalCueTarget>(new_b.markers[0].trigger_mappings[0].target->family).cue_id,
              new_b.id);
    EXPECT_EQ(std::get<triggers::QlabTarget>(new_b.markers[0].trigger_mappings[1].target->family).profile_id, "a");
    EXPECT_FALSE(new_b.markers[0].trigger_mappings[2].target.has_value());

    auto alone = instantiate_group_template(root, {}, std::nullopt, clock, ids);
    ASSERT_TRUE(alone.has_value());
    ASSERT_EQ(alone->size(), 1u);
    EXPECT_FALSE((*alone)[0].parent_id.has_value());
}

// A chain of `depth` cues below the root, each under the one before.
std::vector<cue::Cue> chain(int depth) {
    std::vector<cue::Cue> out;
    std::string parent = "r";
    // chain(2) gives l1 under "r" and l2 under l1, so the last cue sits exactly `depth` levels
    // below the root.
    for (int level = 1; level <= depth; ++level) {
        out.push_back(make_cue("l" + std::to_string(level), parent));
        // A copy of the id, so it stays valid when the next push_back moves the cues in memory.
        parent = out.back().id.text;
    }
    return out;
}

TEST_F(TemplateCreation, BrokenGroupsAreRefused) {
    const cue::Cue root = make_cue("r");
    // The limit counts levels below the root: 16 pass, 17 do not. A cue that is its own parent has
    // an error of its own, but a loop of two is reported as too deep. A child without a parent
    // gets the same error as one whose parent is outside. For a child with the root's id, the
    // outcome depends on the parent passed in: refused with none, accepted with "P".
    const struct {
        const char* what;
        std::vector<cue::Cue> children;
        std::optional<cue::CueId> parent;
        const char* error;  // empty: instantiates
    } cases[] = {
        {"parent outside", {make_cue("a", "r"), make_cue("b", "outside")}, std::nullopt,
         "Template group contains top-level cue other than root"},
        {"own parent", {make_cue("a", "a")}, std::nullopt, "Template group contains a self-cycle"},
        {"no parent", {make_cue("a")}, std::nullopt, "Template group contains top-level cue other than root"},
        {"shares the root's id", {make_cue("r", "r")}, std::nullopt, "Template group child has no parent"},
        {"shares the root's id, with a parent", {make_cue("r", "r")}, cue::CueId("P"), ""},
        {"loop", {make_cue("a", "b"), make_cue("b", "a")}, std::nullopt, "Template group depth exceeds maximum 16"},
        {"depth 16", chain(16), std::nullopt, ""},
        {"depth 17", chain(17), std::nullopt, "Template group depth exceeds maximum 16"},
    };
    for (const auto& c : cases) {
        auto made = instantiate_group_template(root, c.children, c.parent, clock, ids);
        // Tests the first character: an empty text means that the group must instantiate.
        if (*c.error) {
            // Ends the whole test on an unexpected success, as the next line reads an error that
            // would not be there. The other branch lets the remaining cases run.
            ASSERT_FALSE(made.has_value()) << c.what;
            EXPECT_EQ(made.error(), c.error) << c.what;
        } else {
            EXPECT_TRUE(made.has_value()) << c.what << ": " << made.error();
        }
    }
}

}  // namespace
}  // namespace tiberlin::templates
