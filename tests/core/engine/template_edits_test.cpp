// The engine's template operations: library changes that never touch the
// show, applies that are undoable show edits, and the user's old library
// file kept before anything is written over it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/engine/engine_fixture.hpp"
#include "core/journal/mutation_journal.hpp"
#include "cue/list.hpp"
#include "cue/semantic.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"
#include "template/preview.hpp"
#include "template/template_record.hpp"

namespace tiberlin::core::testing {
namespace {

namespace fs = std::filesystem;

// Drives the engine's template calls and reads the outcome from the returned results, the cue
// list, the journal, the drained events and the library file. Each test starts on a library path
// in its own folder where no file exists yet, so the library holds the defaults. A capture puts a
// template in the library, and an apply turns it into a show edit.
class TemplateEditsTest : public EngineTest {
protected:
    fs::path library_path() const { return dir.path() / "templates.json"; }

    // Starts the engine again on a library file in the test's folder.
    void restart() {
        // The path has to be set before make(), which loads the library as it builds the engine.
        // The outbox is attached again because the engine it listened to has been replaced.
        h.templates_path = library_path();
        engine = h.make();
        outbox = Outbox::attach(*engine);
    }

    TemplateEditsTest() { restart(); }

    // The reference points into the live library, so it must not be held across a change to it. A
    // missing name throws, which fails the running test.
    const templates::Template& named(std::string_view name) const {
        for (const templates::Template& t : testing_view(*engine).templates().templates) {
            if (t.name == name) return t;
        }
        throw std::runtime_error("no template named " + std::string(name));
    }

    std::vector<cue::CueId> ids(std::initializer_list<const char*> texts) {
        std::vector<cue::CueId> out;
        for (const char* t : texts) out.emplace_back(t);
        return out;
    }
};

TEST_F(TemplateEditsTest, LibraryChangesNeverTouchTheShow) {
    load({make_cue("A1", cue::CueType::audio, "Song"), make_cue("M1", cue::CueType::memo)});
    const cue::CueList before = engine->show().cue_list();

    auto cue_template = engine->create_cue_template_from_cue(cue::CueId("A1"), "Intro", "first", std::nullopt, {"x"});
    ASSERT_TRUE(cue_template) << cue_template.error();
    // The source is a memo without children: a group template does not need a group cue.
    ASSERT_TRUE(engine->create_group_template_from_cue(cue::CueId("M1"), "G", std::nullopt, std::nullopt, {}));
    const std::vector<std::string> fields = {"volume"};
    ASSERT_TRUE(engine->create_property_preset_from_cue(cue::CueId("A1"), fields, "P", std::nullopt, "c", {}));
    ASSERT_TRUE(engine->rename_template(cue_template->id, "Outro"));
    ASSERT_TRUE(engine->delete_template(named("P").id));
    ASSERT_TRUE(engine->create_default_templates());

    EXPECT_EQ(engine->show().cue_list(), before);
    EXPECT_EQ(engine->show().journal().size(), 0u);
    EXPECT_FALSE(engine->show().project_dirty());
    EXPECT_TRUE(events().empty());
    // Every change is on disk at once.
    auto on_disk = json::from_text<templates::TemplateLibrary>(tiberlin::testing::read_file(library_path()));
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(*on_disk, engine->template_library());
}

TEST_F(TemplateEditsTest, FailuresChangeNothing) {
    load({make_cue("A1", cue::CueType::audio)});
    const templates::TemplateLibrary library = engine->template_library();
    const std::string preset = named("Standard Audio").id;
    struct Case {
        const char* what;
        Result<void> outcome;
        const char* error;
    };
    // The calls return different value types. This drops the value and keeps the error so that
    // they fit in one table; delete_template's result already does.
    const auto as_void = [](auto r) -> Result<void> {
        if (!r) return fail(r.error());
        return {};
    };
    // The ten calls run here, in the order written, while the table is built. The checks after the
    // loop therefore look at the state they left together.
    const Case cases[] = {
        {"capture", as_void(engine->create_cue_template_from_cue(cue::CueId("nope"), "n", {}, {}, {})),
         "Cue not found"},
        {"group", as_void(engine->create_group_template_from_cue(cue::CueId("nope"), "n", {}, {}, {})),
         "Cue not found"},
        {"preset", as_void(engine->create_property_preset_from_cue(cue::CueId("nope"), {}, "n", {}, {}, {})),
         "Cue not found"},
        {"rename", as_void(engine->rename_template("nope", "n")), "Template not found"},
        {"delete", engine->delete_template("nope"), "Template not found"},
        {"apply", as_void(engine->apply_cue_template("nope", cue::CueId("A1"))), "Template not found"},
        {"apply preset as cue", as_void(engine->apply_cue_template(preset, cue::CueId("A1"))),
         "Template is not a cue template"},
        {"apply preset as group", as_void(engine->apply_group_template(preset, cue::CueId("A1"))),
         "Template is not a group template"},
        {"preview preset as cue", as_void(engine->preview_apply_cue_template(preset, cue::CueId("A1"))),
         "Template is not a cue template"},
        {"preview missing target", as_void(engine->preview_apply_property_preset(preset, ids({"A1", "B"}))),
         "Target cue not found"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.outcome) << c.what;
        EXPECT_EQ(c.outcome.error(), c.error) << c.what;
    }
    EXPECT_EQ(engine->template_library(), library);
    EXPECT_FALSE(fs::exists(library_path()));
    EXPECT_EQ(engine->show().journal().size(), 0u);

    // The lock refuses library changes and show edits alike, while a preview still answers. The
    // template fits the cue, so the lock is the only reason left to refuse the apply.
    engine->show().set_locked(true);
    EXPECT_EQ(engine->delete_template(preset).error(), "Show is locked");
    EXPECT_EQ(engine->create_default_templates().error(), "Show is locked");
    EXPECT_EQ(engine->apply_property_preset(preset, ids({"A1"})).error(), "Show is locked");
    EXPECT_TRUE(engine->preview_apply_property_preset(preset, ids({"A1"})));
    EXPECT_EQ(engine->template_library(), library);
}

TEST_F(TemplateEditsTest, APresetChangesOnlyWhatItHoldsInOneUndoableStep) {
    cue::Cue a = make_cue("a", cue::CueType::audio);
    // Both fields start away from the preset's values, so the apply moves volume from 0.5 to 1.0
    // and fade_out_ms from 0 to 1000.
    a.volume = 0.5f;
    a.fade_out_ms = 0;
    load({a, make_cue("b", cue::CueType::memo)});
    const std::string preset = named("Standard Audio").id;
    // Without a step of the clock, updated_at could come out the same as before.
    advance(5000);

    // The unknown id is passed over without an error and the repeat adds nothing, so the entry
    // names a once. A preview with an unknown id fails instead, as FailuresChangeNothing shows.
    ASSERT_TRUE(engine->apply_property_preset(preset, ids({"a", "missing", "a"})));
    ASSERT_EQ(engine->show().journal().size(), 1u);
    const JournalEntry& entry = engine->show().journal().entries().back();
    EXPECT_EQ(entry.command, "template.apply_property_preset");
    EXPECT_EQ(entry.label, "Apply property preset 'Standard Audio'");
    EXPECT_EQ(entry.cue_ids, ids({"a"}));
    EXPECT_EQ(events(), std::vector<std::string>{"cue_list_updated"});

    // The old cue with five fields replaced; comparing the whole cue then also catches a change to
    // a field the preset does not hold.
    cue::Cue expected = a;
    expected.continue_mode = cue::ContinueMode::manual;
    expected.category = cue::CueCategory::music;
    expected.volume = 1.0f;
    expected.fade_in_ms = 0;
    expected.fade_out_ms = 1000;
    const cue::Cue& now = *engine->show().cue_list().find(cue::CueId("a"));
    EXPECT_NE(now.updated_at, a.updated_at);
    expected.updated_at = now.updated_at;
    EXPECT_EQ(now, expected);

    // Nothing left to change: no entry, no event; an empty list is no edit.
    ASSERT_TRUE(engine->apply_property_preset(preset, ids({"a"})));
    ASSERT_TRUE(engine->apply_property_preset(preset, {}));
    EXPECT_EQ(engine->show().journal().size(), 1u);
    EXPECT_TRUE(events().empty());

    ASSERT_TRUE(engine->undo());
    EXPECT_EQ(*engine->show().cue_list().find(cue::CueId("a")), a);
}

TEST_F(TemplateEditsTest, AGroupLandsAfterTheTargetsSubtreeAndUndoesInOneStep) {
    cue::Cue group_cue = group("G", cue::GroupMode::sequential);
    cue::Cue call = make_cue("C2", cue::CueType::memo);
    load({group_cue, child_of(make_cue("C1", cue::CueType::memo), "G"), child_of(call, "G")});
    // The library outlives the show: the template is taken from G here and applied after the next
    // load has replaced that show.
    auto made = engine->create_group_template_from_cue(cue::CueId("G"), "Block", {}, {}, {});
    ASSERT_TRUE(made);
    load({make_cue("X", cue::CueType::memo), child_of(make_cue("Y", cue::CueType::memo), "X"),
          make_cue("Z", cue::CueType::memo)});
    const cue::CueList before = engine->show().cue_list();

    // X owns Y, so X, Y, Z becomes X, Y, root, child, child, Z: the copies go in at index 2,
    // behind the subtree and not between X and Y. The ids come back root first, and the children
    // point to the new root instead of G.
    auto applied = engine->apply_group_template(made->id, cue::CueId("X"));
    ASSERT_TRUE(applied) << applied.error();
    ASSERT_EQ(applied->size(), 3u);
    const auto& cues = engine->show().cue_list().cues();
    ASSERT_EQ(cues.size(), 6u);
    EXPECT_EQ(cues[2].id, (*applied)[0]);
    EXPECT_FALSE(cues[2].parent_id);
    EXPECT_EQ(cues[3].parent_id, (*applied)[0]);
    EXPECT_EQ(cues[4].parent_id, (*applied)[0]);
    EXPECT_EQ(cues[5].id, cue::CueId("Z"));
    EXPECT_EQ(engine->show().journal().entries().back().cue_ids, *applied);
    EXPECT_EQ(engine->show().journal().entries().back().label, "Apply group template 'Block'");

    // Inside a group the copies stay in it.
    auto inside = engine->apply_group_template(made->id, cue::CueId("Y"));
    ASSERT_TRUE(inside);
    // Y is a child of X, so the root copy takes X as its parent, where the first apply left it at
    // the top level.
    EXPECT_EQ(engine->show().cue_list().find(inside->front())->parent_id, cue::CueId("X"));

    ASSERT_TRUE(engine->undo());
    ASSERT_TRUE(engine->undo());
    EXPECT_EQ(engine->show().cue_list(), before);
}

TEST_F(TemplateEditsTest, ABrokenGroupTemplateIsRefusedWithoutAnEdit) {
    load({make_cue("X", cue::CueType::memo)});
    templates::Template broken = named("Memo Note");
    broken.id = "broken";
    broken.kind = templates::TemplateKind::group;
    // K names a parent that is neither R nor a member of the group, so it counts as a second
    // top-level cue.
    broken.payload.body = templates::TemplatePayload::Group{make_cue("R", cue::CueType::group),
                                                            {child_of(make_cue("K", cue::CueType::memo), "elsewhere")}};
    testing_view(*engine).templates().templates.push_back(broken);

    EXPECT_EQ(engine->apply_group_template("broken", cue::CueId("X")).error(),
              "Template group contains top-level cue other than root");
    EXPECT_EQ(engine->preview_apply_group_template("broken", cue::CueId("X")).error(),
              "Template group contains top-level cue other than root");
    EXPECT_EQ(engine->show().cue_list().size(), 1u);
    EXPECT_EQ(engine->show().journal().size(), 0u);
    EXPECT_TRUE(events().empty());
}

TEST_F(TemplateEditsTest, PreviewsClassifyAgainstTheShowAsItIsNow) {
    cue::Cue song = make_cue("A1", cue::CueType::audio);
    // The file is named but not written yet, and bus-x is never added to the show, so both start
    // out unresolved.
    const fs::path media = dir.path() / "song.wav";
    song.file_path = media.string();
    song.audio_bus_id = "bus-x";
    load({song});
    auto made = engine->create_cue_template_from_cue(cue::CueId("A1"), "Intro", {}, {}, {});
    ASSERT_TRUE(made);

    auto first = engine->preview_apply_cue_template(made->id, cue::CueId("A1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->warnings,
              (std::vector<std::string>{"media 'song.wav' (Unresolved)", "audio bus 'bus-x' (Unresolved)"}));
    EXPECT_EQ(first->blocking_errors, (std::vector<std::string>{"Missing or incompatible media: 'song.wav'",
                                                                "Missing or incompatible audio bus: 'bus-x'"}));
    // Mere existence is enough, as one byte is no audio: the media becomes Referenced, leaves the
    // blocking errors and stays in the warnings.
    std::ofstream(media) << "x";
    auto second = engine->preview_apply_cue_template(made->id, cue::CueId("A1"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->warnings.front(), "media 'song.wav' (Referenced)");
    EXPECT_EQ(second->blocking_errors, std::vector<std::string>{"Missing or incompatible audio bus: 'bus-x'"});
    EXPECT_NE(first->affected_cue_ids, second->affected_cue_ids);
    EXPECT_EQ(engine->show().cue_list().size(), 1u);
    EXPECT_EQ(engine->show().journal().size(), 0u);
}

// The user's old library, which a reset at start-up could not keep, is
// never written over before it is kept.
TEST_F(TemplateEditsTest, AnOldFileThatCouldNotBeKeptIsKeptBeforeTheFirstSave) {
    const std::string old_bytes = "not a library";
    std::ofstream(library_path()) << old_bytes;
    // Every backup name of this second is taken.
    const std::string base = "templates.json.bak-20250615T150640Z";
    // The plain name and the suffixes -2 to -100 make 100 names. The stamp is fixed, so the test
    // clock must read that second when the engine looks for a free one; a directory blocks a name
    // as a file would.
    std::vector<fs::path> taken{dir.path() / base};
    for (int n = 2; n <= 100; ++n) taken.push_back(dir.path() / (base + "-" + std::to_string(n)));
    for (const fs::path& p : taken) fs::create_directory(p);
    restart();
    // Start-up goes on with the six defaults though the unreadable file could not be kept.
    ASSERT_EQ(testing_view(*engine).templates().templates.size(), 6u);

    // The delete counts in memory and reports success, but the save is held back while no backup
    // name is free, so the file keeps its bytes.
    ASSERT_TRUE(engine->delete_template(named("Wait 5s").id));
    EXPECT_EQ(testing_view(*engine).templates().templates.size(), 5u);
    EXPECT_EQ(tiberlin::testing::read_file(library_path()), old_bytes);

    // With one name free, the next save first keeps the old bytes there and then writes the
    // library. It holds 4 templates, 6 less both deletes, so the unsaved one was not lost.
    fs::remove(taken.front());
    ASSERT_TRUE(engine->delete_template(named("Memo Note").id));
    EXPECT_EQ(tiberlin::testing::read_file(taken.front()), old_bytes);
    auto on_disk = json::from_text<templates::TemplateLibrary>(tiberlin::testing::read_file(library_path()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->templates.size(), 4u);

    // Kept once is enough: later saves write straight away.
    fs::remove(taken.front());
    ASSERT_TRUE(engine->delete_template(named("Music Fade").id));
    EXPECT_FALSE(fs::exists(taken.front()));
}

}  // namespace
}  // namespace tiberlin::core::testing
