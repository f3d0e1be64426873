// Project load, save and new project on the engine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio/bus.hpp"
#include "core/engine/engine_fixture.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "cue/types/beat_grid.hpp"
#include "cue/types/beat_marker_corrections.hpp"
#include "cue/types/target_profiles.hpp"
#include "json/json.hpp"
#include "outputs/http/request_thread.hpp"
#include "project/project_samples.hpp"
#include "project/schema/format_version.hpp"
#include "project/schema/project_file.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"
#include "support/playback_view.hpp"
#include "support/show_document_view.hpp"
#include "timecode/timecode_config.hpp"
#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "timecode/timecode_state.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing {
namespace {

namespace fs = std::filesystem;
using project::ProjectLoadError;

// Runs project files through a real engine and a temporary folder: loads that are refused, loads
// that replace a whole show, saves, and the start of a new show. A test writes a small document or
// fills the engine, calls load, save or new, and then compares the show, the playback, the
// published state and the files on disk. The pattern for the clearing tests is to set up live
// state first, so that its absence afterwards proves something. Where events are checked, the
// outbox is attached after that setup, so it sees those of the call alone.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using tiberlin::testing::read_file;

// An empty version leaves the format_version key out altogether, which is how a legacy file is
// made. The extra text goes in front of the cue list, so it must bring its own trailing comma. The
// schema_version in the metadata stays the same whatever version is asked for.
std::string document(std::string_view version, std::string_view cues = "", std::string_view extra = "") {
    std::string out = "{";
    if (!version.empty()) out += R"("format_version":")" + std::string(version) + R"(",)";
    out += R"("metadata":{"name":"Gala","created_at":"t0","modified_at":"t1","schema_version":"0.11.0"},)";
    out += std::string(extra);
    out += R"("cue_list":{"cues":[)" + std::string(cues) + "]}}";
    return out;
}

class ProjectFiles : public ::testing::Test {
protected:
    Harness h;
    TempDir dir;
    // Declared last and so destroyed first, while the harness and the temporary folder it was made
    // with still exist.
    std::unique_ptr<Engine> engine;

    void SetUp() override {
        // The folder must be set before make(), which builds the engine from the harness.
        h.config_dir = dir.path() / "config";
        engine = h.make();
    }
    fs::path shows() const { return dir.path() / "shows"; }

    // A show with a cue and a journaled edit, to see a refused load change nothing.
    void make_busy_show() {
        // The snapshot is taken before the cue is added, since the journal entry has to hold the
        // show as it was before the edit.
        auto before = testing_view(*engine).project_snapshot();
        engine->show().edit_cue_list().push_back(make_cue("keep", cue::CueType::audio, "Keep"));
        testing_view(*engine).record_mutation("cue.create", "Create 'Keep'", {cue::CueId("keep")}, std::move(before));
        // Marked by hand because the cue list was changed directly here.
        engine->show().mark_dirty();
    }
};

TEST_F(ProjectFiles, RefusedLoadsLeaveTheEngineAsItWas) {
    make_busy_show();
    // The next four files differ just in their version: below the supported range, above it,
    // without a minor part, and with a major part that is no number.
    write_file(shows() / "old.json", document("0.9.9"));
    write_file(shows() / "new.json", document("0.12.0"));
    write_file(shows() / "one.json", document("1"));
    write_file(shows() / "bad.json", document("a.11"));
    write_file(shows() / "dup.json", document("0.11.0", R"({"id":"c","name":"A","name":"B"})"));
    write_file(shows() / "broken.json", "{\"metadata\":");
    // The byte E9 begins a sequence of several bytes in UTF-8, but a quote follows it, so the text
    // is not valid.
    write_file(shows() / "latin1.json", "{\"a\":\"\xe9\"}");
    struct Case {
        std::string path;
        ProjectLoadError expected;
    };
    const std::string base = shows().string();
    // The first three paths are refused by their form alone: relative, with a parent reference,
    // and with an extension in capitals, which does not count as .json. A version error names the
    // limit that was missed, 0.10.0 for a file that is too old and 0.11.0 for one that is too new.
    const Case cases[] = {
        {"shows/a.json", ProjectLoadError::invalid("Project path must be absolute")},
        {base + "/../a.json", ProjectLoadError::invalid("Project path cannot contain parent-directory references")},
        {base + "/a.JSON", ProjectLoadError::invalid("Project path must have a .json or .lumatrel extension")},
        {base + "/missing.json", ProjectLoadError::io("No such file or directory")},
        {base + "/latin1.json", ProjectLoadError::io("stream did not contain valid UTF-8")},
        {base + "/old.json", ProjectLoadError::unsupported_version("0.9.9", "0.10.0")},
        {base + "/new.json", ProjectLoadError::unsupported_version("0.12.0", "0.11.0")},
        {base + "/one.json", ProjectLoadError::invalid("format_version '1' must have at least major.minor")},
        {base + "/bad.json", ProjectLoadError::invalid("format_version 'a.11' has non-numeric major component")},
    };
    for (const auto& c : cases) {
        auto r = engine->load_project_with_error(c.path);
        // ASSERT comes before error() is read, as a result holding a value has no error to read.
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(r.error(), c.expected) << c.path << ": " << r.error().message;
    }
    // For text the JSON reader refuses, the kind is checked and that the message names a line, not
    // the whole wording.
    for (const char* name : {"dup.json", "broken.json"}) {
        auto r = engine->load_project_with_error((shows() / name).string());
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().kind, ProjectLoadError::Kind::invalid) << name;
        EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
    }
    EXPECT_NE(engine->load_project_with_error((shows() / "dup.json").string()).error().message.find(
                  "duplicate field `name`"),
              std::string::npos);

    engine->set_show_lock(true);
    // No a.json was written, yet the answer is locked and not a missing file, so the lock is
    // looked at before the disk.
    EXPECT_EQ(engine->load_project_with_error((shows() / "a.json").string()).error(), ProjectLoadError::locked());
    engine->set_show_lock(false);

    // The cue, its journal entry, the dirty mark and the missing path are as make_busy_show() left
    // them, after every refusal above.
    ASSERT_EQ(engine->show().cue_list().cues().size(), 1u);
    EXPECT_EQ(engine->show().journal().size(), 1u);
    EXPECT_TRUE(engine->published_state().project_dirty);
    EXPECT_FALSE(engine->show().project_path());
}

TEST_F(ProjectFiles, SupportedAndLegacyVersionsLoad) {
    // Patch number and suffix do not matter within a supported minor version. The empty string
    // gives a file without a version key, which also loads.
    for (const char* version : {"0.10.7", "0.11.3", "0.11.0-beta", ""}) {
        write_file(shows() / "v.json", document(version));
        auto r = engine->load_project_with_error((shows() / "v.json").string());
        EXPECT_TRUE(r.has_value()) << version << ": " << r.error().message;
    }
}

TEST_F(ProjectFiles, LoadReplacesTheShowAndResolvesItsMedia) {
    // The backend has to be in the harness before the engine is made, so the engine from SetUp is
    // replaced.
    TestBackend* backend = &h.with_backend();
    engine = h.make();
    make_busy_show();
    const util::MonoTime now = h.clock->now_mono();
    // From here one piece of each kind of live state is planted, all tied to the old cue: a run,
    // an armed cue, a panic message and several waits. The checks after the load would prove
    // nothing if these had been empty to begin with.
    testing_view(*engine).playback().timers().start_run(cue::CueId("keep"),
                                                        timer_at(now, CuePhase::running, 0, 5000, 0));
    testing_view(*engine).playback().arm(cue::CueId("keep"));
    testing_view(*engine).playback().latch_panic("PANIC");
    testing_view(*engine).playback().await_acknowledgement(cue::CueId("keep"), now);
    testing_view(*engine).playback().wait_on_condition(cue::CueId("keep"), ConditionWaitKind::start);
    ShowDocumentTestView::control_mappings(engine->show()).resize(1);
    testing_view(*engine).media().visual_loads().await(cue::CueId("keep"));
    testing_view(*engine).playback().hold_for_media(
        PendingMediaTimerGate{cue::CueId("keep"), {cue::CueId("keep")}, {}});
    // The sending end stays in scope and nothing is sent, so the request is still unanswered when
    // the load comes.
    auto [http_tx, http_rx] = util::Channel<outputs::http::HttpRequestResult>::make();
    testing_view(*engine).playback().track_http_request(PendingHttpRequest{std::move(http_rx), cue::CueId("keep")});
    Outbox outbox = Outbox::attach(*engine);

    // Cue a has a path relative to the project file, b an absolute path and an empty one, c a
    // locked beat grid correction, and d an unlocked one without a fingerprint.
    const std::string cues =
        R"({"id":"a","name":"A","created_at":"2025-03-01T10:20:30+00:00","updated_at":"2025-03-01T10:20:30+00:00","cue_type":"audio","file_path":"media/hit.wav"},)"
        R"({"id":"b","name":"B","created_at":"2025-03-01T10:20:30+00:00","updated_at":"2025-03-01T10:20:30+00:00","cue_type":"video","video_path":"/abs/clip.mov","image_path":""},)"
        R"({"id":"c","name":"C","created_at":"2025-03-01T10:20:30+00:00","updated_at":"2025-03-01T10:20:30+00:00","cue_type":"audio","beat_grid":{"enabled":true,"bpm":128.0,"model_version":1,)"
        R"("correction":{"locked":true,"marker_corrections":{"locked":true,"corrections":[{"marker_id":"m"}]}}}},)"
        R"({"id":"d","name":"D","created_at":"2025-03-01T10:20:30+00:00","updated_at":"2025-03-01T10:20:30+00:00","cue_type":"audio","beat_grid":{"enabled":true,"bpm":128.0,"model_version":1,)"
        R"("correction":{"marker_corrections":{"corrections":[{"marker_id":"m"}]}}}})";
    // The file names a bus but no master, has an output registry without outputs, and holds two
    // variables that differ in their persistence: e is ephemeral, p states no policy.
    const std::string extra =
        R"("audio_buses":[{"id":"fx","name":"FX"}],"output_registry":{"outputs":[]},)"
        R"("runtime_variables":[)"
        R"({"id":"e","name":"E","type":{"type":"number"},"default_value":{"type":"number","value":1},)"
        R"("runtime_value":{"type":"number","value":5},"persistence_policy":"ephemeral"},)"
        R"({"id":"p","name":"P","type":{"type":"number"},"default_value":{"type":"number","value":1},)"
        R"("runtime_value":{"type":"number","value":5}}],)";
    write_file(shows() / "gala.json", document("0.11.0", cues, extra));
    const std::string path = (shows() / "gala.json").string();
    auto r = engine->load_project_with_error(path);
    ASSERT_TRUE(r.has_value()) << r.error().message;

    ASSERT_EQ(engine->show().cue_list().cues().size(), 4u);
    // A relative path is joined to the folder of the project file, so "media/hit.wav" is looked
    // for under shows.
    EXPECT_EQ(engine->show().cue_list().cues()[0].file_path, (shows() / "media/hit.wav").string());
    EXPECT_EQ(engine->show().cue_list().cues()[1].video_path, "/abs/clip.mov");
    // An empty path must stay empty; joined like the others it would become the folder itself.
    EXPECT_EQ(engine->show().cue_list().cues()[1].image_path, "");
    const auto& locked = engine->show().cue_list().cues()[2].beat_grid->correction.marker_corrections;
    // The lock is written inside the correction in the file but ends up on the grid as well.
    EXPECT_TRUE(engine->show().cue_list().cues()[2].beat_grid->locked);
    EXPECT_EQ(locked.status, cue::BeatMarkerOverlayStatus::locked);
    const auto& bound = engine->show().cue_list().cues()[3].beat_grid->correction.marker_corrections;
    // The file has no fingerprint for these corrections, so the load binds them to the grid they
    // came with, and they count as active.
    EXPECT_EQ(bound.base_grid_fingerprint,
              cue::compute_beat_marker_base_grid_fingerprint(*engine->show().cue_list().cues()[3].beat_grid));
    EXPECT_EQ(bound.status, cue::BeatMarkerOverlayStatus::active);

    // The master bus is missing from the file and is added after the buses that were read.
    ASSERT_EQ(engine->show().audio_buses().size(), 2u);
    EXPECT_EQ(engine->show().audio_buses()[0].id, "fx");
    EXPECT_EQ(engine->show().audio_buses()[1].id, "master");
    // An empty list of outputs is replaced by the default registry, so a show does not end up
    // without an output.
    EXPECT_EQ(engine->show().output_registry(), output::OutputRegistry::with_default());
    // An ephemeral variable drops its stored 5 and goes back to its default of 1, while p keeps
    // the 5.
    EXPECT_EQ(testing_view(*engine).runtime().variables().at("e").runtime_value,
              variables::RuntimeVariableValue::number(1));
    EXPECT_EQ(testing_view(*engine).runtime().variables().at("p").runtime_value,
              variables::RuntimeVariableValue::number(5));
    // The file says nothing about mappings, and the one planted earlier must not survive into the
    // new show.
    EXPECT_TRUE(engine->show().control_mappings().empty());
    EXPECT_EQ(engine->show().timecode_config(), timecode::TimecodeConfig{});

    EXPECT_EQ(engine->show().project_path(), path);
    EXPECT_EQ(engine->published_state().current_project_name, "Gala");
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    EXPECT_FALSE(testing_view(*engine).playback().panic_message());
    EXPECT_TRUE(testing_view(*engine).playback().memo_acknowledgements().empty());
    EXPECT_TRUE(testing_view(*engine).playback().condition_waits().empty());
    EXPECT_EQ(testing_view(*engine).media().visual_loads().awaited_count(), 0u);
    EXPECT_TRUE(testing_view(*engine).playback().media_timer_gates().empty());
    EXPECT_TRUE(testing_view(*engine).playback().http_requests().empty());
    // At least one stop is enough; the number of stops is not part of the rule.
    EXPECT_GE(backend->stop_all_calls, 1);
    EXPECT_EQ(engine->show().journal().size(), 0u);
    EXPECT_FALSE(engine->published_state().project_dirty);
    EXPECT_FALSE(engine->published_state().can_undo);
    EXPECT_EQ(engine->published_state().history_count, 0u);
    // The published state already holds the new list, with no sync made by the test.
    EXPECT_EQ(engine->published_state().cue_list->cues().size(), 4u);
    // The loaded cues' readiness is computed afresh: the audio and video
    // files are not there.
    EXPECT_EQ(engine->show().cue_list().cues()[0].readiness, cue::MediaReadiness::missing);
    EXPECT_EQ(engine->show().cue_list().cues()[1].readiness, cue::MediaReadiness::missing);
    // Two readiness events come first, as many as there are cues with missing files, then a single
    // one for the list. Cues c and d name no media.
    EXPECT_EQ(event_types(outbox),
              (std::vector<std::string>{"cue_readiness_changed", "cue_readiness_changed", "cue_list_updated"}));
}

TEST_F(ProjectFiles, UnreadableStartTimecodeFallsBackToTheDefaults) {
    // Frame 45 does not exist at 30 frames a second, where they run from 0 to 29.
    write_file(shows() / "tc.json",
               document("0.11.0", "",
                        R"("timecode":{"mode":"internal","rate":"fps30","start_timecode":"01:00:00:45"},)"));
    ASSERT_TRUE(engine->load_project_with_error((shows() / "tc.json").string()).has_value());
    EXPECT_EQ(engine->show().timecode_config().start_timecode, "00:00:00:00");
    // The file's rate of fps30 is dropped along with the time, so the settings fall back as a
    // whole and not field by field.
    EXPECT_EQ(engine->show().timecode_config().rate, timecode::TimecodeRate::fps25);
    EXPECT_EQ(engine->show().timecode_config().mode, timecode::TimecodeMode::internal);
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().start_frame, 0u);

    write_file(shows() / "tc.json",
               document("0.11.0", "",
                        R"("timecode":{"mode":"internal","rate":"fps2997_drop","start_timecode":"00:01:00;02"},)"));
    ASSERT_TRUE(engine->load_project_with_error((shows() / "tc.json").string()).has_value());
    // Drop-frame counting skips the labels ;00 and ;01 at the start of this minute, so 00:01:00;02
    // directly follows 00:00:59;29, which is frame 1799.
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().start_frame, 1800u);
    // The clock was not running, so its current position moves to the new start too.
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().current_frame, 1800u);

    // A running clock keeps its settings; the stored ones are the file's.
    PlaybackTestView::timecode_clock(testing_view(*engine).playback()).state = timecode::TimecodeClockState::running;
    write_file(shows() / "tc.json",
               document("0.11.0", "", R"("timecode":{"mode":"internal","rate":"fps24","start_timecode":"00:00:10:00"},)"));
    ASSERT_TRUE(engine->load_project_with_error((shows() / "tc.json").string()).has_value());
    EXPECT_EQ(engine->show().timecode_config().rate, timecode::TimecodeRate::fps24);
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().rate, timecode::TimecodeRate::fps2997_drop);
    EXPECT_EQ(testing_view(*engine).playback().timecode().clock().state, timecode::TimecodeClockState::running);
}

TEST_F(ProjectFiles, SaveWritesRelativeMediaThroughATemporaryFile) {
    cue::Cue a = make_cue("a", cue::CueType::audio, "A");
    // A file under the folder of the project is written relative to it, so the folder can be moved
    // with its media.
    a.file_path = (shows() / "media" / "a.wav").string();
    engine->show().edit_cue_list().push_back(std::move(a));
    cue::Cue b = make_cue("b", cue::CueType::image, "B");
    // This path lies outside the project folder and has to stay absolute.
    b.image_path = "/other/b.png";
    b.video_path = "relative/v.mov";
    // This path is the project folder itself. Nothing would be left of it as a relative path, so
    // it is saved unchanged.
    b.file_path = shows().string();
    engine->show().edit_cue_list().push_back(std::move(b));
    engine->show().mark_dirty();
    const fs::path target = shows() / "Gala.json";

    ASSERT_TRUE(testing_view(*engine).save_project(target.string()).has_value());
    EXPECT_TRUE(fs::exists(target));
    // After a successful save the temporary file is gone and just the target remains.
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    auto saved = project::read_project_file(read_file(target));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->format_version, "0.11.0");
    // The file still carries the old name, because the show takes the name Gala from the file's
    // stem after the writing.
    EXPECT_EQ(saved->metadata.name, "Untitled Show");
    EXPECT_EQ(saved->cue_list[0].file_path, "media/a.wav");
    EXPECT_EQ(saved->cue_list[1].image_path, "/other/b.png");
    EXPECT_EQ(saved->cue_list[1].video_path, "relative/v.mov");
    EXPECT_EQ(saved->cue_list[1].file_path, shows().string());
    EXPECT_TRUE(saved->timecode);
    // Memory keeps the absolute path; the unnamed show takes the file's stem.
    EXPECT_EQ(engine->show().cue_list().cues()[0].file_path, (shows() / "media" / "a.wav").string());
    EXPECT_EQ(engine->show().project_metadata()->name, "Gala");
    EXPECT_EQ(engine->show().project_path(), target.string());
    EXPECT_FALSE(engine->published_state().project_dirty);
    EXPECT_EQ(engine->published_state().current_project_path, target.string());

    // The second save is the first to write the name taken over from the stem.
    ASSERT_TRUE(testing_view(*engine).save_project(target.string()).has_value());
    EXPECT_EQ(project::read_project_file(read_file(target))->metadata.name, "Gala");
}

TEST_F(ProjectFiles, SaveLoadSaveGivesTheSameBytes) {
    cue::Cue a = make_cue("a", cue::CueType::audio, "A");
    a.file_path = (shows() / "media" / "a.wav").string();
    engine->show().edit_cue_list().push_back(std::move(a));
    // A load computes readiness afresh; the first show has it computed too.
    testing_view(*engine).recompute_all_readiness();
    const fs::path first = shows() / "first.json";
    ASSERT_TRUE(testing_view(*engine).save_project(first.string()).has_value());
    // Read into memory now, as the same path is written again below.
    const std::string original = read_file(first);

    Harness again;
    // Both engines share one clock, so the times they stamp on a save are equal and cannot make
    // the bytes differ.
    again.clock = h.clock;
    auto other = again.make();
    ASSERT_TRUE(other->load_project_with_error(first.string()).has_value());
    EXPECT_EQ(other->show().cue_list().cues()[0].file_path, (shows() / "media" / "a.wav").string());
    // Saving to the same path keeps the same base folder, so the absolute path in memory becomes
    // the same relative one again.
    ASSERT_TRUE(testing_view(*other).save_project(first.string()).has_value());
    EXPECT_EQ(read_file(first), original);
}

TEST_F(ProjectFiles, FailedSavesReportTheSystemReasonAndKeepTheNewTime) {
    // A plain file stands where the save needs a folder, so the folder for show.json cannot be
    // made.
    write_file(dir.path() / "plain", "not a folder");
    auto r = testing_view(*engine).save_project((dir.path() / "plain" / "show.json").string());
    ASSERT_FALSE(r.has_value());
    // A failed save must not become the show's path, or later saves would aim at it.
    EXPECT_FALSE(engine->show().project_path());

    // The temporary name is taken by a folder: the old file stays whole.
    const fs::path target = shows() / "gala.json";
    ASSERT_TRUE(testing_view(*engine).save_project(target.string()).has_value());
    const std::string good = read_file(target);
    // The save writes to this name first. Opening it fails while the target itself has not been
    // touched yet.
    fs::create_directories(target.string() + ".tmp");
    // The clock moves on so that the time stamped by the failed save differs from that of the good
    // one.
    h.clock->advance(std::chrono::seconds(5));
    engine->show().edit_cue_list().push_back(make_cue("a", cue::CueType::audio, "A"));
    engine->show().mark_dirty();
    r = testing_view(*engine).save_project(target.string());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("Is a directory"), std::string::npos) << r.error();
    EXPECT_EQ(read_file(target), good);
    // The time is stamped before the writing and is not taken back when that fails.
    EXPECT_EQ(engine->show().project_metadata()->modified_at, "2025-06-15T15:06:45+00:00");
    // The show stays dirty, as the added cue is not on disk.
    EXPECT_TRUE(engine->show().project_dirty());

    EXPECT_EQ(testing_view(*engine).save_project("relative.json").error(), "Project path must be absolute");
}

TEST_F(ProjectFiles, NewProjectStartsAnEmptyCleanShow) {
    make_busy_show();
    // Every part set from here to the outbox differs from that of a new show, so a part that is
    // not reset would fail its check below.
    engine->show().set_project_path("/shows/old.json");
    testing_view(*engine).playback().latch_panic("PANIC");
    std::vector<audio::AudioBus> buses = engine->show().audio_buses();
    buses.push_back(audio::AudioBus::make("fx", "FX"));
    engine->show().set_audio_buses(std::move(buses));
    engine->show().set_osc_target_profiles(std::vector<cue::OscTargetProfile>(1));
    ShowDocumentTestView::output_registry(engine->show()).outputs.push_back(output::Output{"side", "Side", true, std::nullopt});
    ShowDocumentTestView::timecode_config(engine->show()).rate = timecode::TimecodeRate::fps30;
    testing_view(*engine).runtime().put_variable(variables::RuntimeVariable{});
    Outbox outbox = Outbox::attach(*engine);

    auto meta = engine->project_new(std::nullopt);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->name, "Untitled Show");
    // Both times come from the same instant, as the show has not been changed since it was made.
    EXPECT_EQ(meta->created_at, meta->modified_at);
    EXPECT_EQ(engine->show().project_metadata(), *meta);
    EXPECT_FALSE(engine->show().project_path());
    EXPECT_TRUE(engine->show().cue_list().cues().empty());
    // The added bus is gone and the list is back to the master bus.
    EXPECT_EQ(engine->show().audio_buses(), std::vector{audio::AudioBus::make("master", "Master")});
    EXPECT_TRUE(engine->show().osc_target_profiles().empty());
    EXPECT_EQ(engine->show().output_registry(), output::OutputRegistry::with_default());
    EXPECT_TRUE(testing_view(*engine).runtime().variables().empty());
    EXPECT_EQ(engine->show().timecode_config(), timecode::TimecodeConfig{});
    EXPECT_FALSE(testing_view(*engine).playback().panic_message());
    EXPECT_EQ(engine->show().journal().size(), 0u);
    EXPECT_FALSE(engine->published_state().project_dirty);
    EXPECT_FALSE(engine->published_state().panic_state);
    // Unlike a load, a new project puts no event in the outbox; its result is read from the return
    // value and the published state.
    EXPECT_TRUE(outbox.drain().empty());

    // An empty name is a name that was given and is kept. Just a missing one becomes "Untitled
    // Show".
    EXPECT_EQ(engine->project_new(std::string())->name, "");
    engine->set_show_lock(true);
    EXPECT_EQ(engine->project_new(std::string("Locked")).error(), "Show is locked");
    // The refused call leaves the project before it in place, whose name is empty.
    EXPECT_EQ(engine->show().project_metadata()->name, "");
}

}  // namespace
}  // namespace tiberlin::core::testing
