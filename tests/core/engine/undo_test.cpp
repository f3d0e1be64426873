// Snapshots, the journal in the engine, undo and redo.

#include <gtest/gtest.h>

#include "audio/bus.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/journal/mutation_journal.hpp"
#include "json/json.hpp"
#include "outputs/http/request_thread.hpp"
#include "project/schema/project_file.hpp"
#include "support/engine_test_view.hpp"
#include "support/playback_view.hpp"
#include "support/show_document_view.hpp"
#include "support/test_ids.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_rate.hpp"
#include "timecode/timecode_state.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing {
namespace {

// Builds a show by pushing `count` audio cues straight into the cue list, so nothing is journaled:
// a test that renames once finds exactly one entry. Ids and names both count from 0, so index 1
// holds id "c1" with the name "Cue 1".
std::unique_ptr<Engine> show_with_cues(Harness& h, std::size_t count) {
    auto engine = h.make();
    for (std::size_t i = 0; i < count; ++i) {
        engine->show().edit_cue_list().push_back(
            make_cue("c" + std::to_string(i), cue::CueType::audio, "Cue " + std::to_string(i)));
    }
    // The pushes went round the editing operations, so the rows are marked stale by hand before
    // the sync that follows.
    ShowDocumentTestView::mark_rows_stale(engine->show());
    engine->sync_state();
    return engine;
}

// One journaled edit the way the editing operations make one.
void rename(Engine& engine, std::size_t index, std::string name) {
    // The snapshot has to be taken before the edit, since it is what undo puts back. Taken any
    // later it would already hold the new name.
    auto before = testing_view(engine).project_snapshot();
    const cue::Cue& c = engine.show().cue_list().cues()[index];
    // Built before the name changes, so the label keeps the old one: renaming "Cue 1" to "Changed"
    // is journaled as "Rename 'Cue 1'".
    const std::string label = "Rename '" + c.name + "'";
    engine.show().edit_cue_list().modify_at(index, [&](cue::Cue& changed) { changed.name = std::move(name); });
    // Marked dirty before the sync, so the published state already shows `project_dirty` when this
    // helper returns.
    engine.show().mark_dirty();
    engine.sync_state();
    // Recorded last, because only the earlier state is handed over. The entry's `after` side is
    // filled during this call and must find the edit already made.
    testing_view(engine).record_mutation("cue.update", label, {c.id}, std::move(before));
}

// Asks for undo and redo on the same empty journal twice, first unlocked and then locked. Both
// reasons to refuse hold the second time, so the message that comes back shows which check runs
// first.
TEST(EngineJournal, EmptyJournalRefusesAndTheLockComesFirst) {
    Harness h;
    auto engine = h.make();
    EXPECT_EQ(json::dump(json::to_value(engine->show().journal().status())),
              R"({"can_redo":false,"can_undo":false,"count":0,"cursor":0})");
    EXPECT_EQ(engine->undo().error(), "Nothing to undo");
    EXPECT_EQ(engine->redo().error(), "Nothing to redo");
    engine->set_show_lock(true);
    EXPECT_EQ(engine->undo().error(), "Show is locked \u2014 cannot undo");
    EXPECT_EQ(engine->redo().error(), "Show is locked \u2014 cannot redo");
}

// Follows one rename through undo and redo, checking the show, the published state and the events
// after each step.
TEST(EngineJournal, UndoAndRedoPutTheSnapshotsBackAndAnnounceOnce) {
    Harness h;
    auto engine = show_with_cues(h, 3);
    // Attached after the show is built, so the events of the setup stay out of it. The drain
    // further down then drops those of the rename, leaving the undo's to be checked alone.
    Outbox outbox = Outbox::attach(*engine);
    rename(*engine, 1, "Changed");
    ASSERT_EQ(engine->show().journal().size(), 1u);
    const JournalEntry& e = engine->show().journal().entries()[0];
    EXPECT_TRUE(util::is_uuid_v4_text(e.id));
    // The harness clock has not been advanced, so this is its starting wall time in milliseconds.
    EXPECT_EQ(e.timestamp_ms, 1'750'000'000'000u);
    EXPECT_EQ(e.cue_ids, std::vector<cue::CueId>{cue::CueId("c1")});
    EXPECT_EQ(e.after.format_version, "0.11.0");
    EXPECT_TRUE(engine->published_state().project_dirty);
    EXPECT_TRUE(engine->redo().error() == "Nothing to redo");
    outbox.drain();

    auto undone = engine->undo();
    ASSERT_TRUE(undone.has_value()) << undone.error();
    // The reply names the entry that was taken back, with the label as journaled. Redo answers
    // with the same command and label, but with the key `redo` in place of `undo`.
    EXPECT_EQ(json::dump(*undone), R"({"command":"cue.update","label":"Rename 'Cue 1'","undo":true})");
    EXPECT_EQ(engine->show().cue_list().cues()[1].name, "Cue 1");
    // The helper that built the show did not mark it dirty, so going back before the rename clears
    // the flag. Redo sets it again.
    EXPECT_FALSE(engine->published_state().project_dirty);
    EXPECT_TRUE(engine->published_state().can_redo);
    EXPECT_FALSE(engine->published_state().can_undo);
    EXPECT_EQ(engine->published_state().cue_list->cues()[1].name, "Cue 1");
    EXPECT_EQ(event_types(outbox), std::vector<std::string>{"cue_list_updated"});

    auto redone = engine->redo();
    ASSERT_TRUE(redone.has_value()) << redone.error();
    EXPECT_EQ(json::dump(*redone), R"({"command":"cue.update","label":"Rename 'Cue 1'","redo":true})");
    EXPECT_EQ(engine->show().cue_list().cues()[1].name, "Changed");
    EXPECT_TRUE(engine->published_state().project_dirty);
    // One event again, not two, so the earlier check has already taken the undo's event out of the
    // outbox.
    EXPECT_EQ(event_types(outbox), std::vector<std::string>{"cue_list_updated"});
}

// Fills each part of playback that undo has to empty: timers, the armed cue, the GO queue, the
// preview, a bus gain, a media gate and a pending HTTP request. It then undoes one unrelated
// rename.
TEST(EngineJournal, UndoSilencesEverythingThatPlaysWithoutStopEvents) {
    Harness h;
    TestBackend& backend = h.with_backend();
    auto engine = show_with_cues(h, 3);
    // Gives undo something to take back. The playback state set up below is not part of this
    // entry.
    rename(*engine, 0, "Changed");
    const util::MonoTime now = h.clock->now_mono();
    testing_view(*engine).playback().timers().start_run(cue::CueId("c1"), timer_at(now, CuePhase::running, 0, 5000, 0));
    testing_view(*engine).playback().timers().start_run(cue::CueId("c2"), timer_at(now, CuePhase::paused, 0, 5000, 0));
    testing_view(*engine).playback().arm(cue::CueId("c2"));
    testing_view(*engine).playback().queue_go(cue::CueId("c2"), 1);
    // The preview is tied to cue c0. After the undo the backend must have been told to stop the
    // key "_preview_c0", which is not the text passed here.
    engine->outputs().audio().preview().start(cue::CueId("c0"), "preview_c0_1", 0);
    testing_view(*engine).playback().record_started(cue::CueId("c1"));
    // Moved away from 1.0 so that the check after the undo can tell a reset gain from an untouched
    // one.
    engine->outputs().audio().set_bus_gain("master", 0.5f);
    testing_view(*engine).playback().hold_for_media(PendingMediaTimerGate{cue::CueId("c0"), {cue::CueId("c2")}, {}});
    // The sending end stays in scope until the test ends, so the request is still open when undo
    // runs. It leaves the list because undo drops it, not because its channel closed.
    auto [http_tx, http_rx] = util::Channel<outputs::http::HttpRequestResult>::make();
    testing_view(*engine).playback().track_http_request(PendingHttpRequest{std::move(http_rx), cue::CueId("c1")});
    // Attached once playback is set up, so whatever it holds afterwards comes from the undo.
    Outbox outbox = Outbox::attach(*engine);

    ASSERT_TRUE(engine->undo().has_value());
    EXPECT_TRUE(testing_view(*engine).playback().media_timer_gates().empty());
    EXPECT_TRUE(testing_view(*engine).playback().http_requests().empty());
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
    EXPECT_FALSE(engine->outputs().audio().preview().cue_id());
    EXPECT_FALSE(testing_view(*engine).playback().last_started_cue_id());
    EXPECT_EQ(engine->outputs().audio().bus_gain("master"), 1.0f);
    // Every cue voice at once; the preview's by its key.
    EXPECT_EQ(backend.stop_all_calls, 1);
    EXPECT_NE(std::find(backend.stopped.begin(), backend.stopped.end(), "_preview_c0"), backend.stopped.end());
    // A running and a paused cue were cut off, yet the list update is the single event: no stop is
    // announced for either.
    EXPECT_EQ(event_types(outbox), std::vector<std::string>{"cue_list_updated"});
}

TEST(EngineJournal, SnapshotOfAnEngineWithoutMetadataIsAnUntitledShowOfNow) {
    Harness h;
    auto engine = h.make();
    // Takes the metadata away, so the snapshot has to make up its own.
    ShowDocumentTestView::project_metadata(engine->show()).reset();
    h.clock->advance(std::chrono::milliseconds(1500));
    const project::ProjectFile s = testing_view(*engine).project_snapshot();
    EXPECT_EQ(s.metadata.name, "Untitled Show");
    // The clock starts at 15:06:40 and was advanced by 1500 ms, which gives 41.500 seconds.
    EXPECT_EQ(s.metadata.created_at, "2025-06-15T15:06:41.500+00:00");
    EXPECT_EQ(s.metadata.modified_at, s.metadata.created_at);
    ASSERT_TRUE(s.timecode);
    EXPECT_EQ(*s.timecode, engine->show().timecode_config());
    EXPECT_FALSE(engine->show().project_metadata());
}

// Damages a snapshot by hand, restores it directly without the journal, and checks what the
// restore fills in.
TEST(EngineJournal, RestoreRepairsTheShowAndKeepsRuntimeValuesOfVariables) {
    Harness h;
    auto engine = show_with_cues(h, 2);
    variables::RuntimeVariable v;
    v.id = "v1";
    v.name = "Scene";
    v.type = variables::RuntimeVariableType::number();
    v.default_value = variables::RuntimeVariableValue::number(1);
    // Differs from the default of 1, so a restore that reset the variable would show up as 1
    // instead of 7.
    v.runtime_value = variables::RuntimeVariableValue::number(7);
    v.persistence_policy = variables::VariablePersistencePolicy::ephemeral;
    testing_view(*engine).runtime().put_variable(v);

    project::ProjectFile s = testing_view(*engine).project_snapshot();
    ASSERT_EQ(s.runtime_variables.size(), 1u);
    // With no outputs left, the restore has to supply the default registry.
    s.output_registry.outputs.clear();
    // Leaves out the master bus. The restore adds it behind the buses that are there, so "fx"
    // stays at index 0 and "master" follows at index 1.
    s.audio_buses = {audio::AudioBus::make("fx", "FX")};
    // Empties the live variables first, so the 7 found after the restore can only have come from
    // the snapshot.
    testing_view(*engine).runtime().replace_variables({}, false);
    testing_view(*engine).playback().arm(cue::CueId("c0"));

    testing_view(*engine).restore_project_snapshot(s);
    EXPECT_EQ(engine->show().output_registry(), output::OutputRegistry::with_default());
    ASSERT_EQ(engine->show().audio_buses().size(), 2u);
    EXPECT_EQ(engine->show().audio_buses()[0].id, "fx");
    EXPECT_EQ(engine->show().audio_buses()[1], audio::AudioBus::make("master", "Master"));
    ASSERT_TRUE(testing_view(*engine).runtime().variables().contains("v1"));
    EXPECT_EQ(testing_view(*engine).runtime().variables().at("v1").runtime_value,
              variables::RuntimeVariableValue::number(7));
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    EXPECT_TRUE(engine->show().project_dirty());
    EXPECT_EQ(engine->show().cue_list().cues().size(), 2u);
}

TEST(EngineJournal, UndoRestoresTheTimecodeSettingsOfTheSnapshot) {
    Harness h;
    auto engine = h.make();
    auto before = testing_view(*engine).project_snapshot();
    ShowDocumentTestView::timecode_config(engine->show()).rate = timecode::TimecodeRate::fps30;
    // At 30 frames a second, one second and no frames is 1 × 30 + 0 = 30, the start frame expected
    // of the clock after the redo.
    ShowDocumentTestView::timecode_config(engine->show()).start_timecode = "00:00:01:00";
    testing_view(*engine).record_mutation("timecode.configure", "Configure timecode", {}, std::move(before));
    ASSERT_TRUE(engine->undo().has_value());
    EXPECT_EQ(engine->show().timecode_config(), timecode::TimecodeConfig{});
    ASSERT_TRUE(engine->redo().has_value());
    EXPECT_EQ(engine->show().timecode_config().rate, timecode::TimecodeRate::fps30);
    // The stopped clock now counts from the restored start.
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().start_frame, 30u);
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().rate, timecode::TimecodeRate::fps30);

    // Undoing an edit that left the settings alone leaves the clock alone,
    // paused where it was.
    engine->show().edit_cue_list().push_back(make_cue("c", cue::CueType::memo, "C"));
    // The variable was moved from above and gets a fresh value here. The cue is already in the
    // list, so this undo takes back its name and not the cue itself.
    before = testing_view(*engine).project_snapshot();
    engine->show().edit_cue_list().modify_at(0, [](cue::Cue& c) { c.name = "D"; });
    testing_view(*engine).record_mutation("cue.update", "Update 'D'", {cue::CueId("c")}, std::move(before));
    PlaybackTestView::timecode_clock(testing_view(*engine).playback()).state = timecode::TimecodeClockState::paused;
    // Differs from the start frame of 30, so a clock that was reset by the undo would be noticed.
    PlaybackTestView::timecode_clock(testing_view(*engine).playback()).current_frame = 95;
    ASSERT_TRUE(engine->undo().has_value());
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().state, timecode::TimecodeClockState::paused);
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().current_frame, 95u);
}

// Ties the dirty flag to the saved state: going back to it clears the flag, until the journal has
// dropped the steps that lead there.
TEST(EngineJournal, SaveEditUndoIsCleanAndHundredAndOneEditsForgetTheSave) {
    Harness h;
    TempDir dir;
    auto engine = show_with_cues(h, 2);
    ASSERT_TRUE(testing_view(*engine).save_project((dir.path() / "show.json").string()).has_value());
    rename(*engine, 0, "A");
    EXPECT_TRUE(engine->published_state().project_dirty);
    ASSERT_TRUE(engine->undo().has_value());
    EXPECT_FALSE(engine->published_state().project_dirty);
    ASSERT_TRUE(engine->redo().has_value());
    EXPECT_TRUE(engine->published_state().project_dirty);
    // Returns to the saved state, so the run of edits below starts from it.
    ASSERT_TRUE(engine->undo().has_value());

    // Names run from N0 to N100, which is 101 entries for a journal that keeps 100. The oldest,
    // "Cue 0" to "N0", falls out, and the earliest one left starts from "N0".
    for (int i = 0; i < 101; ++i) rename(*engine, 0, "N" + std::to_string(i));
    EXPECT_EQ(engine->show().journal().size(), 100u);
    int undos = 0;
    while (engine->undo()) ++undos;
    EXPECT_EQ(undos, 100);
    // The first edit is gone; the show is back to its name after it.
    EXPECT_EQ(engine->show().cue_list().cues()[0].name, "N0");
    // The saved name was "Cue 0", which undo can no longer reach, so the show stays dirty even at
    // the start of the journal.
    EXPECT_TRUE(engine->published_state().project_dirty);
    // Undo moves the cursor and keeps the entries, so the count is still 100 after 100 undos.
    EXPECT_EQ(engine->published_state().history_count, 100u);
}

TEST(EngineJournal, UnchangedCuesAreSharedBetweenSnapshots) {
    Harness h;
    auto engine = show_with_cues(h, 50);
    for (int i = 0; i < 10; ++i) rename(*engine, static_cast<std::size_t>(i), "Edit " + std::to_string(i));

    const auto& entries = engine->show().journal().entries();
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& before = entries[k].before.cue_list.records();
        const auto& after = entries[k].after.cue_list.records();
        std::size_t shared = 0;
        // Each match adds 1. One cue of 50 is renamed per entry, which leaves 49 equal records.
        for (std::size_t i = 0; i < before.size(); ++i) shared += before[i] == after[i];
        EXPECT_EQ(shared, 49u) << "entry " << k;
        // Consecutive entries meet in one state, held once.
        if (k > 0) {
            EXPECT_EQ(entries[k].before.cue_list.records(), entries[k - 1].after.cue_list.records());
        }
    }
    // The sharing never shows: the engine's own cues are separate copies.
    const std::string held = entries[9].after.cue_list[9].name;
    // Edits the engine's own cue in place after the last entry was recorded; the name held in that
    // entry must not follow.
    engine->show().edit_cue_list().modify_at(9, [](cue::Cue& c) { c.name = "Touched in place"; });
    EXPECT_EQ(entries[9].after.cue_list[9].name, held);
    // The first undo puts back the list from before the tenth rename, which also overwrites the
    // unjournaled name set above. Cue 9 ends as "Cue 9".
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(engine->undo().has_value());
    EXPECT_EQ(engine->show().cue_list().cues()[9].name, "Cue 9");
    // The same check after a restore: the cues now in the show came from the entries, and editing
    // one must still leave the entry as it was.
    engine->show().edit_cue_list().modify_at(0, [](cue::Cue& c) { c.name = "Local"; });
    EXPECT_EQ(engine->show().journal().entries()[0].before.cue_list[0].name, "Cue 0");
}

}  // namespace
}  // namespace tiberlin::core::testing
