/*
 * Checks the autosave cycle on real files: an edited show is written to a temporary folder,
 * reported in the state, restored and discarded. The first four cases share a fixture that names
 * the folder and builds engines on it, so a second engine finds what an earlier one left there.
 * Their checks look at returned values, the published state and the files themselves. The last
 * case starts sounds on an engine with cues loaded, then checks that a restore ends them all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio/synthetic.hpp"
#include "core/actor_voice_tracks/actor_voice_tracks.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "cue/types/actor_voice_track.hpp"
#include "json/json.hpp"
#include "project/autosave/autosave_file.hpp"
#include "project/autosave/autosave_manager.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"
#include "support/show_document_view.hpp"
#include "support/show_file_steps.hpp"
#include "timecode/timecode_rate.hpp"

namespace tiberlin::core::testing {
namespace {

namespace fs = std::filesystem;

// Only the name and the type are set. Creating such a cue is the edit these cases use to make a
// show dirty.
CueCreateItem memo_item(std::string name) {
    CueCreateItem item;
    item.name = std::move(name);
    item.cue_type = cue::CueType::memo;
    return item;
}

// An event with no type, or with a type that is not a string, is passed over rather than failing
// the count.
std::size_t cue_list_updates(std::vector<json::Value> events) {
    std::size_t count = 0;
    for (const auto& e : events) {
        if (const auto* kind = e.find("type"); kind && kind->as_string() && *kind->as_string() == "cue_list_updated") {
            ++count;
        }
    }
    return count;
}

class AutosaveRecovery : public ::testing::Test {
protected:
    // The folder is named here but not made; the first write makes it. A case that needs another
    // folder, or none, has to change this before it calls build().
    void SetUp() override { h.autosave_dir = dir.path() / "D"; }
    std::unique_ptr<Engine> build() { return h.make(); }

    TempDir dir;
    Harness h;
};

// The result has three outcomes: an error, a value holding nothing when there was nothing to
// write, and a value holding the path written. That is why the path is read through two
// dereferences below.
TEST_F(AutosaveRecovery, WritesOnlyDirtyShowsAndKeepsThemDirty) {
    auto engine = build();
    auto clean = autosave(*engine);
    ASSERT_TRUE(clean.has_value()) << clean.error();
    EXPECT_FALSE(*clean);
    EXPECT_FALSE(fs::exists(*h.autosave_dir));

    ASSERT_TRUE(testing_view(*engine).cue_create_many({memo_item("One")}));
    auto written = autosave(*engine);
    ASSERT_TRUE(written.has_value()) << written.error();
    ASSERT_TRUE(*written);
    EXPECT_EQ(**written, (*h.autosave_dir / "autosave-latest.lumatrel").string());
    // An autosave does not count as saving the project, so the show must still ask to be saved
    // afterwards.
    EXPECT_TRUE(engine->show().project_dirty());
    EXPECT_EQ(engine->published_state().autosave_path, **written);

    auto file = project::read_autosave_file(tiberlin::testing::read_file(**written));
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_TRUE(file->autosave.autosave);
    // The time is written in UTC with a numeric offset, not with a trailing Z.
    EXPECT_TRUE(file->autosave.autosave_timestamp.ends_with("+00:00"));
    EXPECT_EQ(file->autosave.source_project_name, "Untitled Show");
    EXPECT_FALSE(file->autosave.source_project_path);
    EXPECT_EQ(file->project.cue_list.records().size(), 1U);

    // The second write makes a previous generation, and the state says so
    // at once; a discard takes it back out.
    EXPECT_FALSE(engine->published_state().autosave_previous_path);
    ASSERT_TRUE(testing_view(*engine).cue_create_many({memo_item("Two")}));
    ASSERT_TRUE(autosave(*engine).value());
    EXPECT_EQ(engine->published_state().autosave_previous_path,
              (*h.autosave_dir / "autosave-previous.lumatrel").string());
    recovery_discard(*engine);
    EXPECT_FALSE(engine->published_state().autosave_previous_path);
}

TEST_F(AutosaveRecovery, AFolderThatCannotBeMadeIsReportedAndRecoveryIsUnavailable) {
    // A plain file stands where a parent folder is needed, so making "D" beneath it fails with
    // "Not a directory". The stream is a temporary, closed at the end of this statement, so the
    // file is there before the engine is built.
    std::ofstream(dir.path() / "plain") << "x";
    h.autosave_dir = dir.path() / "plain" / "D";
    auto engine = build();
    // A clean show has nothing to write, so without this edit the autosave would have no cause to
    // need the folder.
    ASSERT_TRUE(testing_view(*engine).cue_create_many({memo_item("One")}));
    EXPECT_EQ(autosave(*engine).error(),
              "Autosave manager init failed: Cannot create autosave dir: Not a directory (os error 20)");
    EXPECT_FALSE(engine->show().autosave_path());
    // The object holds this one member; has_latest and has_previous are left out when the folder
    // cannot be used.
    EXPECT_EQ(recovery_get_status(*engine), json::Value::object({{"available", false}}));
    // Only the first 22 characters are compared, exactly the length of the expected prefix.
    EXPECT_EQ(recovery_restore(*engine, AutosaveGeneration::latest).error().substr(0, 22), "Autosave manager error");
    // A discard answers true even here, where there was no autosave to delete.
    EXPECT_EQ(recovery_discard(*engine), json::Value::object({{"discarded", true}}));

    // With no folder set at all the messages differ from those of a folder that cannot be made,
    // and autosave and restore each have their own.
    h.autosave_dir.reset();
    auto nowhere = build();
    ASSERT_TRUE(testing_view(*nowhere).cue_create_many({memo_item("One")}));
    EXPECT_EQ(autosave(*nowhere).error(), "Cannot determine autosave directory");
    EXPECT_EQ(recovery_restore(*nowhere, AutosaveGeneration::previous).error(), "No autosave directory");
}

TEST_F(AutosaveRecovery, StatusWithOnlyAPreviousFileAndDiscard) {
    auto engine = build();
    ASSERT_TRUE(testing_view(*engine).cue_create_many({memo_item("One")}));
    ASSERT_TRUE(autosave(*engine).value());
    // The move is made behind the engine's back, so the status below has to come from the files on
    // disk and not from what the engine remembers writing.
    fs::rename(*h.autosave_dir / "autosave-latest.lumatrel", *h.autosave_dir / "autosave-previous.lumatrel");

    const json::Value status = recovery_get_status(*engine);
    // A previous file alone does not make recovery available, although has_previous still reports
    // it.
    EXPECT_EQ(*status.find("available"), json::Value(false));
    EXPECT_EQ(*status.find("has_latest"), json::Value(false));
    EXPECT_EQ(*status.find("has_previous"), json::Value(true));
    EXPECT_TRUE(status.find("latest")->is_null());
    const json::Value* previous = status.find("previous");
    ASSERT_TRUE(previous && previous->is_object());
    EXPECT_EQ(*previous->find("project_name"), json::Value("Untitled Show"));
    EXPECT_TRUE(previous->find("source_project_path")->is_null());
    EXPECT_EQ(*previous->find("source_project_dirty"), json::Value(true));

    // Asking for the latest does not fall back to the previous file that is there.
    EXPECT_EQ(recovery_restore(*engine, AutosaveGeneration::latest).error(), "No latest autosave found");
    EXPECT_EQ(recovery_discard(*engine), json::Value::object({{"discarded", true}}));
    EXPECT_FALSE(fs::exists(*h.autosave_dir / "autosave-previous.lumatrel"));
    EXPECT_EQ(recovery_restore(*engine, AutosaveGeneration::previous).error(), "No previous autosave found");
}

TEST_F(AutosaveRecovery, RestoreBringsTheShowBackDirtyWithItsSettings) {
    {
        // This engine is gone at the end of the block, and only its autosave is left for the one
        // built later from the same harness.
        auto crashed = build();
        ASSERT_TRUE(testing_view(*crashed).cue_create_many({memo_item("One"), memo_item("Two")}));
        crashed->show().set_project_path("/shows/Gala.json");
        ShowDocumentTestView::timecode_config(crashed->show()).rate = timecode::TimecodeRate::fps30;
        ASSERT_TRUE(autosave(*crashed).value());
    }
    // A file whose buses lack "master" gets it back.
    project::AutosaveManager manager = project::AutosaveManager::create(*h.autosave_dir).value();
    project::AutosaveFile file = manager.read_latest().value();
    // The name comes from the project path without folder or extension: /shows/Gala.json gives
    // Gala.
    EXPECT_EQ(file.autosave.source_project_name, "Gala");
    file.project.audio_buses.clear();
    // The altered file must go in as the latest generation, since that is the one restored below.
    ASSERT_TRUE(manager.save(file));

    auto engine = build();
    // Attached before the restore, or the events it sends would be missed.
    auto outbox = Outbox::attach(*engine);
    const json::Value restored = recovery_restore(*engine, AutosaveGeneration::latest).value();
    EXPECT_EQ(restored, json::Value::object({{"from", "latest"}, {"restored", true}}));
    // Two cues come back but the list is announced once, as a whole.
    EXPECT_EQ(cue_list_updates(outbox.drain()), 1U);
    EXPECT_EQ(engine->show().cue_list().size(), 2U);
    EXPECT_EQ(engine->show().project_path(), "/shows/Gala.json");
    EXPECT_EQ(engine->show().timecode_config().rate, timecode::TimecodeRate::fps30);
    ASSERT_EQ(engine->show().audio_buses().size(), 1U);
    EXPECT_EQ(engine->show().audio_buses()[0].id, "master");
    EXPECT_TRUE(engine->show().project_dirty());

    // An edit and its undo do not make the restored show look saved.
    ASSERT_TRUE(testing_view(*engine).cue_create_many({memo_item("Three")}));
    ASSERT_TRUE(engine->undo());
    EXPECT_TRUE(engine->show().project_dirty());
}

// The old show's sound ends with a restore: voice track rows, test signals,
// the preview and the cue timers.
class AutosaveRestoreSound : public EngineTest {
protected:
    AutosaveRestoreSound() : EngineTest(true) {}
};

TEST_F(AutosaveRestoreSound, NothingOfTheOldShowKeepsSounding) {
    cue::Cue c1 = make_cue("c1", cue::CueType::audio);
    c1.file_path = file("main.wav");
    c1.duration_ms = 100'000;
    cue::ActorVoiceTrack voice;
    voice.id = "t";
    voice.file_path = file("t.wav");
    voice.mode = cue::ActorVoiceTrackMode::show_enabled;
    c1.actor_voice_tracks = {voice};
    // The copy keeps the audio file and duration, so c2 can be previewed. It needs its own id, and
    // its voice tracks are cleared so that the only track belongs to c1.
    cue::Cue c2 = c1;
    c2.id = cue::CueId("c2");
    c2.actor_voice_tracks.clear();
    load({c1, c2});
    // Taken before anything plays, and holding the same two cues. The restored show therefore
    // still has c1 and c2, and sound that went on could not be told from theirs by id.
    project::AutosaveFile saved;
    saved.project = testing_view(*engine).project_snapshot();

    ASSERT_TRUE(testing_view(*engine).go_cue_id(cue::CueId("c1")));
    audio::SyntheticSignalRequest tone;
    tone.kind = audio::SyntheticSignalKind::Test;
    tone.sample_rate = 48'000;
    tone.channels = 1;
    tone.duration_ms = 10'000;
    ASSERT_TRUE(testing_view(*engine).start_synthetic_signal_for_test(tone));
    ASSERT_TRUE(engine->preview_start(cue::CueId("c2"), std::nullopt));
    // These checks show that there is sound to end; without them the empty lists after the restore
    // would prove nothing.
    ASSERT_EQ(engine->outputs().audio().voice_tracks().rows().size(), 1u);
    ASSERT_FALSE(engine->outputs().audio().synthetic_voices().empty());

    restore_autosave_file(*engine, std::move(saved));
    EXPECT_TRUE(engine->outputs().audio().voice_tracks().rows().empty());
    EXPECT_TRUE(engine->outputs().audio().synthetic_voices().empty());
    EXPECT_FALSE(engine->outputs().audio().preview().cue_id());
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
    EXPECT_TRUE(engine->published_state().actor_voice_track_runtime.empty());
    EXPECT_TRUE(engine->show().project_dirty());
}

}  // namespace
}  // namespace tiberlin::core::testing
