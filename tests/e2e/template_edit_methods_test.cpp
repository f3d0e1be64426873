// The template methods through the real binary: capturing show content into
// the library, renaming, deleting and resetting it (written to the file at
// once, never touching the show), applying templates as undoable show edits,
// and previews of what an apply would need.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cue/types/cue.hpp"
#include "e2e/engine_reads.hpp"
#include "e2e/harness.hpp"
#include "e2e/project_show.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "template/template_record.hpp"
#include "util/time_text.hpp"

namespace tiberlin::e2e {
namespace {

namespace fs = std::filesystem;

std::string member_text(const json::Value& value, std::string_view member) {
    const json::Value* found = value.find(member);
    return found && found->as_string() ? *found->as_string() : std::string("<none>");
}

// An item that is not text keeps its place as "<not text>", so the size still equals the array's
// and a stray number cannot go unnoticed. A value that is not an array gives an empty list.
std::vector<std::string> texts(const json::Value& array) {
    std::vector<std::string> out;
    if (const auto* items = array.as_array()) {
        for (const json::Value& item : *items) out.push_back(item.as_string() ? *item.as_string() : "<not text>");
    }
    return out;
}

// Reads member names without their values, for tests that care which fields were captured and not
// what they hold. A value that is not an object gives an empty list.
std::vector<std::string> keys(const json::Value& object) {
    std::vector<std::string> out;
    if (const auto* members = object.as_object()) {
        for (const auto& [key, value] : *members) out.push_back(key);
    }
    return out;
}

// The ids of the show's cues in order, and each cue's parent ("" for none).
std::vector<std::pair<std::string, std::string>> show_order(EngineProcess& engine, std::uint64_t id) {
    // The caller supplies the request id, as with the other helpers here that ask the engine. The
    // chain below is dereferenced unchecked, so the state must hold cue_list.cues as an array.
    const json::Value state = result_of(engine.request(id, "engine.get_state"));
    std::vector<std::pair<std::string, std::string>> out;
    for (const json::Value& c : *state.find("cue_list")->find("cues")->as_array()) {
        const json::Value* parent = c.find("parent_id");
        // A parent_id that is absent and one that is null both become "", so tests need not know
        // which form the engine writes for a top-level cue.
        out.emplace_back(member_text(c, "id"), parent && parent->as_string() ? *parent->as_string() : "");
    }
    return out;
}

// The 999 for an absent or unreadable count matches none of the expected values, 0 and 1, so a
// malformed reply fails the test instead of passing as an empty journal.
std::uint64_t journal_count(EngineProcess& engine, std::uint64_t id) {
    const json::Value status = result_of(engine.request(id, "engine.journal_state"));
    const json::Value* count = status.find("count");
    return count && count->as_u64() ? *count->as_u64() : 999;
}

// Reads the file afresh on each call, so it shows what has been saved by then and not what the
// engine holds in memory. EXPECT is used because a fatal ASSERT cannot return from a function with
// a result; a null value is returned on failure.
json::Value library_file(const EngineProcess& engine) {
    auto parsed = json::parse(tiberlin::testing::read_file(engine.templates_path()));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : json::Value();
}

// A library as its record: the file writes a 32-bit volume shorter than a
// reply does.
templates::TemplateLibrary library_record(const json::Value& value) {
    // Comparing two records compares the numbers after they are read back, so a different spelling
    // of the same volume in file and reply does not count as a difference.
    auto read = json::from_value<templates::TemplateLibrary>(value);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error());
    return read ? *read : templates::TemplateLibrary();
}

std::string id_of_named(EngineProcess& engine, std::uint64_t id, std::string_view name) {
    const json::Value library = result_of(engine.request(id, "template.list"));
    for (const json::Value& t : *library.find("templates")->as_array()) {
        if (member_text(t, "name") == name) return member_text(t, "id");
    }
    return "<none>";
}

// Whether the engine announced a change of the cue list.
bool any_event(const EngineProcess& engine) { return !events_of(engine, "cue_list_updated").empty(); }

// Neither this function nor load creates the "none" directory, so the media starts out missing.
// The path depends on the engine's root, which is why expected texts are put together from it
// instead of written out.
std::string song_path(const EngineProcess& engine) { return (engine.root() / "none" / "song.wav").string(); }

// read_cue is given the members without the outer braces. The path goes into the JSON text
// unescaped, so the engine's root must not contain quotes or backslashes.
cue::Cue song(const EngineProcess& engine) {
    return read_cue(R"("id":"A1","name":"Song","cue_type":"audio","file_path":")" + song_path(engine) + "\"");
}

// Captures the same cue three times with different parameters to pin the defaults, then checks the
// refusals and that neither the journal nor the cue list noticed.
TEST(TemplateEditMethods, CapturingACueKeepsItAsItIsInTheShow) {
    EngineProcess engine;
    ASSERT_TRUE(load(engine, 1, {song(engine)}));
    // Drops the events caused by loading the show; without this the any_event check at the end
    // would see them.
    engine.clear_events();

    const json::Value t =
        result_of(engine.request(2, "template.create_cue_from_cue", R"({"cue_id":"A1","name":"Intro"})"));
    EXPECT_EQ(member_text(t, "kind"), "cue");
    EXPECT_EQ(member_text(t, "name"), "Intro");
    // Left-out optional parameters differ in form: tags are written as an empty array, while
    // description and category do not appear at all.
    EXPECT_EQ(json::dump(*t.find("tags")), "[]");
    EXPECT_EQ(t.find("description"), nullptr);
    EXPECT_EQ(t.find("category"), nullptr);
    EXPECT_EQ(member_text(*t.find("payload"), "type"), "cue");
    // The cue inside the payload keeps its id from the show, A1. The template has an id of its
    // own, so the same cue can be captured more than once.
    EXPECT_EQ(member_text(*t.find("payload")->find("cue"), "id"), "A1");
    // The audio file does not exist, so it is listed as unresolved, with its full path as id and
    // its file name as name.
    EXPECT_EQ(json::dump(*t.find("dependency_summary")), R"({"items":[{"classification":"unresolved","id":")" +
                                                             song_path(engine) +
                                                             R"(","kind":"media","name":"song.wav"}]})");
    // The versions are spelled out as literals, so a capture stamped with any other schema version
    // fails here.
    EXPECT_EQ(member_text(t, "source_project_schema_version"), "0.11.0");
    EXPECT_EQ(member_text(t, "source_cue_schema_version"), "0.33.0");
    EXPECT_EQ(member_text(t, "created_at"), member_text(t, "updated_at"));
    const json::Value on_disk = library_file(engine);
    // A new template goes to the end of the library, and the saved entry equals the reply as a
    // JSON value.
    EXPECT_EQ(on_disk.find("templates")->as_array()->back(), t);

    const json::Value unnamed = result_of(engine.request(3, "template.create_cue_from_cue", R"({"cue_id":"A1"})"));
    EXPECT_EQ(member_text(unnamed, "name"), "New Template");
    EXPECT_NE(member_text(unnamed, "id"), member_text(t, "id"));
    EXPECT_EQ(member_text(*unnamed.find("payload")->find("cue"), "id"), "A1");
    // Parameters of the wrong type do not fail the request. The name 7 falls back to the default
    // name, and of the tags ["a",1,"b"] the number is dropped, leaving "a" and "b".
    const json::Value described =
        result_of(engine.request(4, "template.create_cue_from_cue",
                                 R"({"cue_id":"A1","name":7,"description":"d","category":"c","tags":["a",1,"b"]})"));
    EXPECT_EQ(member_text(described, "name"), "New Template");
    EXPECT_EQ(member_text(described, "description"), "d");
    EXPECT_EQ(texts(*described.find("tags")), (std::vector<std::string>{"a", "b"}));

    // A missing parameter answers -32602, while an id that is given but unknown answers -32000.
    // The other template methods in this suite keep the same split.
    EXPECT_EQ(engine.request(5, "template.create_cue_from_cue", "{}"), error(5, -32602, "Missing cue_id"));
    EXPECT_EQ(engine.request(6, "template.create_cue_from_cue", R"({"cue_id":"B9"})"),
              error(6, -32000, "Cue not found"));
    // The library is the user's, not the show's.
    EXPECT_EQ(journal_count(engine, 7), 0u);
    EXPECT_FALSE(any_event(engine));
}

// Uses one show with a song, a group of two memos and a lone memo, so that group capture can be
// checked with and without children and preset capture with and without field names.
TEST(TemplateEditMethods, GroupsAndPresetsCaptureWhatTheyAreGiven) {
    EngineProcess engine;
    ASSERT_TRUE(load(engine, 1,
                     {song(engine), read_cue(R"("id":"G","name":"G","cue_type":"group")"),
                      read_cue(R"("id":"C1","name":"C1","cue_type":"memo","parent_id":"G")"),
                      read_cue(R"("id":"C2","name":"C2","cue_type":"memo","parent_id":"G")"),
                      read_cue(R"("id":"M","name":"M","cue_type":"memo")")}));

    const json::Value group = result_of(engine.request(2, "template.create_group_from_cue", R"({"cue_id":"G"})"));
    EXPECT_EQ(member_text(group, "name"), "New Group Template");
    EXPECT_EQ(member_text(group, "kind"), "group");
    const json::Value& payload = *group.find("payload");
    // Absent and null are both accepted as "no parent" for the captured root.
    const json::Value* root_parent = payload.find("root_cue")->find("parent_id");
    EXPECT_TRUE(!root_parent || root_parent->is_null());
    std::vector<std::string> children;
    for (const json::Value& c : *payload.find("children")->as_array()) {
        // Writes each child as "id<parent", so C1 under G reads "C1<G". The expected list thereby
        // checks order, ids and links at once: children keep the ids from the show and still point
        // at the root's.
        children.push_back(member_text(c, "id") + "<" + member_text(c, "parent_id"));
    }
    EXPECT_EQ(children, (std::vector<std::string>{"C1<G", "C2<G"}));

    // A cue that is not a group can be captured this way too; it becomes a root with no children.
    const json::Value memo = result_of(engine.request(3, "template.create_group_from_cue", R"({"cue_id":"M"})"));
    EXPECT_EQ(json::dump(*memo.find("payload")->find("children")), "[]");

    // Without field_names the preset is still made but holds no fields; it does not fall back to
    // taking all of the cue's properties.
    const json::Value bare =
        result_of(engine.request(4, "template.create_property_preset_from_cue", R"({"cue_id":"A1"})"));
    EXPECT_EQ(member_text(bare, "name"), "New Preset");
    EXPECT_EQ(member_text(bare, "kind"), "property_preset");
    EXPECT_EQ(json::dump(*bare.find("payload")->find("fields")), "{}");
    // The number 3 among the names is passed over without an error, leaving volume as the one
    // captured field.
    const json::Value volume = result_of(
        engine.request(5, "template.create_property_preset_from_cue", R"({"cue_id":"A1","field_names":["volume",3]})"));
    EXPECT_EQ(keys(*volume.find("payload")->find("fields")), std::vector<std::string>{"volume"});
    EXPECT_EQ(engine.request(6, "template.create_group_from_cue", R"({"cue_id":"nope"})"),
              error(6, -32000, "Cue not found"));
}

// Starts from the built-in library of six templates with no file on disk, so it can also tell when
// the file first appears.
TEST(TemplateEditMethods, RenameDeleteAndReset) {
    EngineProcess engine;
    const std::string standard = id_of_named(engine, 1, "Standard Audio");
    // Kept as the reference for the whole test: the refusals must leave the library equal to it,
    // and the reset must bring back its names.
    const json::Value before = result_of(engine.request(2, "template.list"));

    EXPECT_EQ(engine.request(3, "template.rename", R"({"id":"nope","name":"n"})"),
              error(3, -32000, "Template not found"));
    EXPECT_EQ(engine.request(4, "template.rename", R"({"id":"x"})"), error(4, -32602, "Missing id or name"));
    EXPECT_EQ(engine.request(5, "template.delete", "{}"), error(5, -32602, "Missing id"));
    EXPECT_EQ(engine.request(6, "template.delete", R"({"id":"nope"})"), error(6, -32000, "Template not found"));
    EXPECT_EQ(result_of(engine.request(7, "template.list")), before);
    // Neither listing nor refused changes write the file. It first comes into being with the
    // successful rename below.
    EXPECT_FALSE(fs::exists(engine.templates_path()));

    // The timestamps are to the millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const json::Value renamed =
        result_of(engine.request(8, "template.rename", R"({"id":")" + standard + R"(","name":"Loud"})"));
    // Standard Audio is the first of the built-in templates. Comparing against index 0 here and in
    // the file also shows that a rename leaves the template in its place.
    const json::Value& original = (*before.find("templates")->as_array())[0];
    EXPECT_EQ(member_text(renamed, "name"), "Loud");
    EXPECT_EQ(member_text(renamed, "created_at"), member_text(original, "created_at"));
    // The times are compared as text, which works because later times sort after earlier ones in
    // the written form.
    EXPECT_GT(member_text(renamed, "updated_at"), member_text(original, "updated_at"));
    EXPECT_EQ((*library_file(engine).find("templates")->as_array())[0], renamed);

    EXPECT_EQ(engine.request(9, "template.delete", R"({"id":")" + standard + R"("})"), reply(9, "null"));
    EXPECT_EQ(id_of_named(engine, 10, "Loud"), "<none>");
    // Six built-in templates less the deleted one leaves five.
    EXPECT_EQ(library_file(engine).find("templates")->as_array()->size(), 5u);

    // The reset replaces what is there: five templates become six, not eleven.
    const json::Value reset = result_of(engine.request(11, "template.create_default"));
    ASSERT_EQ(reset.find("templates")->as_array()->size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const json::Value& fresh = (*reset.find("templates")->as_array())[i];
        const json::Value& old = (*before.find("templates")->as_array())[i];
        // The names return in the same order but under new ids, so a template id remembered from
        // before a reset no longer finds anything.
        EXPECT_EQ(member_text(fresh, "name"), member_text(old, "name"));
        EXPECT_NE(member_text(fresh, "id"), member_text(old, "id"));
    }
    EXPECT_EQ(library_record(library_file(engine)), library_record(reset));
    EXPECT_EQ(journal_count(engine, 12), 0u);
}

// The starting file is in the older form, a bare array of flat entries. The engine must read it
// and keep the id L1 for the delete to find its template.
TEST(TemplateEditMethods, DeletingTheOneMigratedTemplateLeavesAnEmptyLibraryFile) {
    tiberlin::testing::ScratchDir dir;
    const fs::path path = dir / "templates.json";
    std::ofstream(path) << R"([{"id":"L1","name":"Old","cue_type":"audio","volume":2.5,"fade_in_ms":100,)"
                           R"("fade_out_ms":200,"continue_mode":"manual","pre_wait_ms":0,"post_wait_ms":0,)"
                           R"("collapsed":false}])";
    EngineProcess::Options options;
    // The path is handed over in the environment of the process, so it has to be set, and the file
    // written, before the engine is started.
    options.env["LUMATREL_TEMPLATES_PATH"] = path.string();
    EngineProcess engine(options);
    EXPECT_EQ(engine.request(1, "template.delete", R"({"id":"L1"})"), reply(1, "null"));
    // Compares the exact text: the file is now an object with a schema version, indented by two
    // spaces and without a final newline. An emptied library stays empty and is not refilled with
    // the built-in templates.
    EXPECT_EQ(tiberlin::testing::read_file(path), "{\n  \"schema_version\": \"1.0.0\",\n  \"templates\": []\n}");
}

// The template is captured before the lock is set, because capturing is itself among the refused
// changes.
TEST(TemplateEditMethods, TheShowLockRefusesChangesButNotReading) {
    EngineProcess engine;
    ASSERT_TRUE(load(engine, 1, {song(engine)}));
    const std::string intro =
        member_text(result_of(engine.request(2, "template.create_cue_from_cue", R"({"cue_id":"A1","name":"Intro"})")), "id");
    const json::Value library = result_of(engine.request(3, "template.list"));
    ASSERT_EQ(engine.request(4, "engine.set_show_lock", R"({"locked":true})"), reply(4, "null"));

    constexpr const char* kLocked = R"({"code":-32001,"message":"Show is locked"})";
    // The parameters are empty on purpose. Were they checked before the lock, these calls would
    // answer with a missing-parameter error instead of -32001, so the loop also pins the order of
    // the two checks.
    for (const char* method :
         {"template.delete", "template.create_default", "template.create_cue_from_cue", "template.rename",
          "template.apply_cue", "template.apply_group", "template.apply_property_preset"}) {
        // All seven calls share request id 5, and the answer is searched for the error object
        // alone instead of being compared whole.
        const auto answer = engine.request(5, method, "{}");
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->find(kLocked), std::string::npos) << method << ": " << *answer;
    }
    EXPECT_EQ(result_of(engine.request(6, "template.list")), library);
    // A preview is a read, so it still answers under the lock.
    const json::Value preview = result_of(
        engine.request(7, "template.preview_apply_cue", R"({"template_id":")" + intro + R"(","cue_id":"A1"})"));
    EXPECT_EQ(member_text(preview, "template_name"), "Intro");
    EXPECT_EQ(library_record(library_file(engine)), library_record(library));
}

// The target X1 sits inside P and has a child of its own, Y, so the test can tell "behind the cue"
// from "behind its subtree".
TEST(TemplateEditMethods, ApplyingACueTemplateIsAnUndoableEditBehindTheTargetsSubtree) {
    EngineProcess engine;
    ASSERT_TRUE(load(engine, 1,
                     {song(engine), read_cue(R"("id":"P","name":"P","cue_type":"group")"),
                      read_cue(R"("id":"X1","name":"X1","cue_type":"group","parent_id":"P")"),
                      read_cue(R"("id":"Y","name":"Y","cue_type":"memo","parent_id":"X1")"),
                      read_cue(R"("id":"Z","name":"Z","cue_type":"memo","parent_id":"P")")}));
    const std::string intro =
        member_text(result_of(engine.request(2, "template.create_cue_from_cue", R"({"cue_id":"A1","name":"Intro"})")), "id");
    engine.clear_events();

    const json::Value made =
        result_of(engine.request(3, "template.apply_cue", R"({"template_id":")" + intro + R"(","cue_id":"X1"})"));
    ASSERT_TRUE(made.as_string());
    const std::string id = *made.as_string();
    EXPECT_EQ(id.size(), 36u);
    // Exactly one announcement is expected for the edit. This relies on the events having been
    // cleared after the load and the capture.
    EXPECT_EQ(events_of(engine, "cue_list_updated"),
              std::vector<json::Value>{json::parse(R"({"type":"cue_list_updated"})").value()});
    using Row = std::pair<std::string, std::string>;
    // The new cue comes after Y, the last cue of X1's subtree, and takes X1's parent P. It
    // therefore stands between Y and its new sibling Z.
    EXPECT_EQ(show_order(engine, 4),
              (std::vector<Row>{{"A1", ""}, {"P", ""}, {"X1", "P"}, {"Y", "X1"}, {id, "P"}, {"Z", "P"}}));
    EXPECT_EQ(
        result_of(engine.request(5, "engine.undo")),
        json::parse(R"({"command":"template.apply_cue","label":"Apply cue template 'Intro'","undo":true})").value());
    // Undo takes the new cue out again, which leaves the five loaded ones.
    EXPECT_EQ(show_order(engine, 6).size(), 5u);

    // Standard Audio is a property preset, so applying it as a cue must be refused by kind
    // although its id is known.
    const std::string standard = id_of_named(engine, 7, "Standard Audio");
    EXPECT_EQ(engine.request(8, "template.apply_cue", R"({"template_id":")" + standard + R"(","cue_id":"X1"})"),
              error(8, -32000, "Template is not a cue template"));
    EXPECT_EQ(engine.request(9, "template.apply_cue", R"({"template_id":")" + intro + R"(","cue_id":"nope"})"),
              error(9, -32000, "Target cue not found"));
    EXPECT_EQ(engine.request(10, "template.apply_cue", R"({"template_id":")" + intro + R"("})"),
              error(10, -32602, "Missing template_id or cue_id"));

    // Captures X1 together with its child Y, giving a template that makes two cues.
    const std::string block = member_text(
        result_of(engine.request(11, "template.create_group_from_cue", R"({"cue_id":"X1","name":"Block"})")), "id");
    const json::Value ids =
        result_of(engine.request(12, "template.apply_group", R"({"template_id":")" + block + R"(","cue_id":"A1"})"));
    // The ids come back with the root first and then its child.
    const std::vector<std::string> new_ids = texts(ids);
    ASSERT_EQ(new_ids.size(), 2u);
    const auto order = show_order(engine, 13);
    // The captured X1 had P as parent, but the new root takes the position and level of the
    // target: directly behind A1 and at the top. The child is linked to the root's new id, not to
    // X1.
    EXPECT_EQ(order[1], (Row{new_ids[0], ""}));
    EXPECT_EQ(order[2], (Row{new_ids[1], new_ids[0]}));
}

// The child K names the parent "elsewhere", which is not the root R or any other cue in the
// template. The library is written by hand because the captures in this suite yield children tied
// to their root.
TEST(TemplateEditMethods, AGroupTemplateWithAStrayChildIsRefusedWithoutAnEdit) {
    const std::string library =
        R"({"schema_version":"1.0.0","templates":[{"id":"bad","kind":"group","name":"Bad","tags":[],)"
        R"("schema_version":"1.0.0","source_project_schema_version":"0.11.0","source_cue_schema_version":"0.33.0",)"
        R"("payload":{"type":"group","root_cue":)" +
        json::to_text(read_cue(R"("id":"R","name":"R","cue_type":"group")")) + R"(,"children":[)" +
        json::to_text(read_cue(R"("id":"K","name":"K","cue_type":"memo","parent_id":"elsewhere")")) +
        R"(]},"dependency_summary":{"items":[]},"created_at":"","updated_at":""}]})";
    tiberlin::testing::ScratchDir dir;
    std::ofstream(dir / "templates.json") << library;
    EngineProcess::Options options;
    options.env["LUMATREL_TEMPLATES_PATH"] = (dir / "templates.json").string();
    EngineProcess fresh(options);
    // Makes sure the engine accepted the file; otherwise the refusal below could come from a
    // missing template instead of the stray child.
    ASSERT_EQ(id_of_named(fresh, 1, "Bad"), "bad");
    ASSERT_TRUE(load(fresh, 2, {read_cue(R"("id":"X","name":"X","cue_type":"memo")")}));
    fresh.clear_events();
    EXPECT_EQ(fresh.request(3, "template.apply_group", R"({"template_id":"bad","cue_id":"X"})"),
              error(3, -32000, "Template group contains top-level cue other than root"));
    // The refusal has to come before anything is changed: no event and no journal entry, so no
    // half-inserted group either.
    EXPECT_FALSE(any_event(fresh));
    EXPECT_EQ(journal_count(fresh, 4), 0u);
}

TEST(TemplateEditMethods, PresetsApplyThroughTheirOwnMethod) {
    EngineProcess engine;
    ASSERT_TRUE(load(engine, 1, {read_cue(R"("id":"a","name":"a","cue_type":"audio","volume":0.5)")}));
    const std::string standard = id_of_named(engine, 2, "Standard Audio");
    engine.clear_events();
    // A cue_ids that is text and not an array counts as naming no cues. The reply is a plain
    // success, yet nothing enters the journal and no event is sent, unlike a cue_ids left out
    // altogether, which is an error.
    EXPECT_EQ(
        engine.request(3, "template.apply_property_preset", R"({"template_id":")" + standard + R"(","cue_ids":"a"})"),
        reply(3, "null"));
    EXPECT_EQ(engine.request(4, "template.apply_property_preset", R"({"template_id":")" + standard + R"("})"),
              error(4, -32602, "Missing template_id or cue_ids"));
    EXPECT_EQ(journal_count(engine, 5), 0u);
    EXPECT_FALSE(any_event(engine));

    // The unknown id and the repeated one do not fail the request, and the whole call makes a
    // single journal entry, so one undo reverts it.
    EXPECT_EQ(engine.request(6, "template.apply_property_preset",
                             R"({"template_id":")" + standard + R"(","cue_ids":["a","missing","a"]})"),
              reply(6, "null"));
    EXPECT_EQ(journal_count(engine, 7), 1u);
    EXPECT_EQ(result_of(engine.request(8, "engine.undo")),
              json::parse(R"({"command":"template.apply_property_preset",)"
                          R"("label":"Apply property preset 'Standard Audio'","undo":true})")
                  .value());
}

// Previews the same template before and after its media file appears, then covers presets with no
// or unknown targets and a group that calls a cue outside itself.
TEST(TemplateEditMethods, PreviewsSayWhatTheShowLacks) {
    EngineProcess engine;
    ASSERT_TRUE(load(engine, 1,
                     {song(engine), read_cue(R"("id":"X1","name":"X1","cue_type":"memo")"),
                      read_cue(R"("id":"G","name":"G","cue_type":"group")"),
                      read_cue(R"("id":"K","name":"K","cue_type":"memo","parent_id":"G","call_target_cue_id":"X1")")}));
    const std::string intro =
        member_text(result_of(engine.request(2, "template.create_cue_from_cue", R"({"cue_id":"A1","name":"Intro"})")), "id");
    const std::string params = R"({"template_id":")" + intro + R"(","cue_id":"X1"})";
    engine.clear_events();

    const json::Value first = result_of(engine.request(3, "template.preview_apply_cue", params));
    const std::vector<std::string> affected = texts(*first.find("affected_cue_ids"));
    // The id of the cue that would be made is not known beforehand, so it is taken from the reply
    // and put into the expected text below.
    ASSERT_EQ(affected.size(), 1u);
    // Compares the whole reply as text, so an added or missing member fails too. The last piece
    // uses the delimiter x because its text contains a closing parenthesis followed by a quote,
    // which would end a plain raw string.
    EXPECT_EQ(json::dump(first),
              R"({"affected_cue_ids":[")" + affected[0] +
                  R"("],"blocking_errors":["Missing or incompatible media: 'song.wav'"],"cue_count":1,)"
                  R"("dependency_summary":{"items":[{"classification":"unresolved","id":")" +
                  song_path(engine) +
                  R"(","kind":"media","name":"song.wav"}]},"insertion_target_id":"X1",)"
                  R"("template_id":")" +
                  intro +
                  R"(","template_kind":"cue","template_name":"Intro",)"
                  R"x("warnings":["media 'song.wav' (Unresolved)"]})x");

    // The file is given content that is not audio. Its mere presence turns the media from
    // unresolved to referenced and removes the blocking error, though the warning stays.
    fs::create_directories(fs::path(song_path(engine)).parent_path());
    std::ofstream(song_path(engine)) << "not audio";
    const json::Value second = result_of(engine.request(4, "template.preview_apply_cue", params));
    EXPECT_EQ(texts(*second.find("warnings")), std::vector<std::string>{"media 'song.wav' (Referenced)"});
    EXPECT_EQ(second.find("blocking_errors"), nullptr);
    // The second preview names a different id, so a previewed id must not be taken for the one a
    // later apply will return.
    EXPECT_NE(texts(*second.find("affected_cue_ids")), affected);

    const std::string standard = id_of_named(engine, 5, "Standard Audio");
    const json::Value empty = result_of(engine.request(6, "template.preview_apply_property_preset",
                                                       R"({"template_id":")" + standard + R"(","cue_ids":[]})"));
    // With no targets the members for insertion target and affected cues are left out, while the
    // count is still written as 0.
    EXPECT_EQ(empty.find("insertion_target_id"), nullptr);
    EXPECT_EQ(empty.find("affected_cue_ids"), nullptr);
    EXPECT_EQ(json::dump(*empty.find("cue_count")), "0");
    // A preview refuses the whole request for one unknown cue, whereas applying the preset passes
    // over such ids.
    EXPECT_EQ(engine.request(7, "template.preview_apply_property_preset",
                             R"({"template_id":")" + standard + R"(","cue_ids":["X1","nope"]})"),
              error(7, -32000, "Target cue not found"));
    EXPECT_EQ(engine.request(8, "template.preview_apply_cue", R"({"template_id":")" + intro + R"(","cue_id":"no"})"),
              error(8, -32000, "Target cue not found"));

    // K calls X1, which lies outside the captured group, so the template depends on a cue of the
    // show.
    const std::string group =
        member_text(result_of(engine.request(9, "template.create_group_from_cue", R"({"cue_id":"G"})")), "id");
    const json::Value calls = result_of(
        engine.request(10, "template.preview_apply_group", R"({"template_id":")" + group + R"(","cue_id":"X1"})"));
    // The dependency carries no name, hence the empty quotes. The count of 2 is the group G and
    // its child K.
    EXPECT_EQ(texts(*calls.find("warnings")), std::vector<std::string>{"internal cue '' (Referenced)"});
    EXPECT_EQ(json::dump(*calls.find("cue_count")), "2");

    // Previews change nothing.
    EXPECT_EQ(show_order(engine, 11).size(), 4u);
    EXPECT_EQ(journal_count(engine, 12), 0u);
    EXPECT_FALSE(any_event(engine));
}

// The library path leads through "file", an ordinary file, so the directory "lib" cannot be made
// beneath it and each save fails.
TEST(TemplateEditMethods, AFailedSaveIsLoggedAndTheChangeStands) {
    tiberlin::testing::ScratchDir dir;
    const fs::path blocker = dir / "file";
    std::ofstream(blocker) << "x";
    EngineProcess::Options options;
    options.env["LUMATREL_TEMPLATES_PATH"] = (blocker / "lib" / "templates.json").string();
    EngineProcess engine(options);
    const std::string standard = id_of_named(engine, 1, "Standard Audio");
    // The delete still replies with success and holds in memory; the failure is reported in the
    // log and not to the client.
    EXPECT_EQ(engine.request(2, "template.delete", R"({"id":")" + standard + R"("})"), reply(2, "null"));
    EXPECT_EQ(id_of_named(engine, 3, "Standard Audio"), "<none>");
    EXPECT_TRUE(engine.wait_for_log("Failed to save template library at")) << engine.stderr_text();
}

}  // namespace
}  // namespace tiberlin::e2e
