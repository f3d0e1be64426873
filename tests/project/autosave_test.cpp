/*
 * Tests autosaves from their text form to their two generations on disk and the choice between an
 * autosave and the project file. sample_autosave builds an autosave whose project name identifies
 * it, the manager saves it in a scratch folder, and the tests read the generations back to see
 * which name landed where. A save normally turns the former latest into the previous one, so the
 * order of saves inside a test decides what it expects. Trouble is staged by a callback that makes
 * one step fail, by text written straight to the manager's paths, and by folders or FIFOs set in
 * their place.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "project/autosave/autosave_file.hpp"
#include "project/autosave/autosave_manager.hpp"
#include "project/project_samples.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "util/time_text.hpp"

namespace tiberlin::project {
namespace {

namespace fs = std::filesystem;
using tiberlin::testing::read_file;
using tiberlin::testing::ScratchDir;

// The name is copied into the project before it is moved into the record; swapped, the project
// would get a moved-from string. A path of nullopt stands for a show that was never saved.
AutosaveFile sample_autosave(std::string name = "Gala", std::optional<std::string> path = "/shows/Gala.json") {
    AutosaveFile file;
    file.project = testing::full_project();
    file.project.metadata.name = name;
    file.autosave.autosave_timestamp = "2025-03-01T10:20:30.123+00:00";
    file.autosave.source_project_name = std::move(name);
    file.autosave.source_project_path = std::move(path);
    return file;
}

// Replaces what the file held. Binary mode keeps damaged bytes as given, and the stream closes on
// return, so the text is there for the next read.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Counts folders and FIFOs as well as files, without descending, so a leftover temporary file
// shows up in the number.
std::size_t entry_count(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AutosaveFileText, ProjectMembersComeFirstThenTheRecordAndReadBack) {
    const AutosaveFile file = sample_autosave("Gala", std::nullopt);
    const std::string text = write_autosave_file(file);
    EXPECT_TRUE(text.starts_with("{\n  \"format_version\""));
    const auto autosave_at = text.find("\"_autosave\": {");
    ASSERT_NE(autosave_at, std::string::npos);
    // Also fails when the project member is missing: find then returns npos, the largest position,
    // and nothing is greater than that.
    EXPECT_GT(autosave_at, text.find("\"control_mappings\""));
    // An absent path is written as null instead of being left out, and the record is the last
    // member of the outer object.
    EXPECT_NE(text.find("\"autosave\": true,\n    \"autosave_timestamp\": \"2025-03-01T10:20:30.123+00:00\",\n"
                        "    \"source_project_name\": \"Gala\",\n    \"source_project_path\": null,\n"
                        "    \"source_project_dirty\": true\n  }\n}"),
              std::string::npos)
        << text;

    auto back = read_autosave_file(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, file);
}

TEST(AutosaveFileText, ReadingRefusesWhatIsNotAnAutosave) {
    const std::string meta = R"("metadata":{"name":"n","created_at":"a","modified_at":"b","schema_version":"0"},)"
                             R"("cue_list":{"cues":[]})";
    const std::string good_record =
        R"({"autosave":true,"autosave_timestamp":"t","source_project_name":"n","source_project_dirty":true})";
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    // The texts are well-formed JSON, so the errors come from the members: one missing, one
    // doubled, or an array where an object belongs.
    const Case cases[] = {
        {"{" + meta + "}", "missing field `_autosave`"},
        {"{" + meta + R"(,"_autosave":)" + good_record + R"(,"_autosave":)" + good_record + "}",
         "duplicate field `_autosave`"},
        {"{" + meta + R"(,"_autosave":{"autosave":true,"source_project_name":"n","source_project_dirty":true}})",
         "missing field `autosave_timestamp`"},
        {R"({"cue_list":{"cues":[]},"_autosave":)" + good_record + "}", "missing field `metadata`"},
        {"[]", "invalid type: sequence, expected struct ProjectFile"},
        // The path may be absent, and members neither record knows are ignored.
        {"{" + meta +
             R"(,"extra":[1],"_autosave":{"autosave":true,"autosave_timestamp":"t","x":1,)"
             R"("source_project_name":"n","source_project_dirty":true}})",
         ""},
    };
    for (const auto& c : cases) {
        auto read = read_autosave_file(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
            EXPECT_FALSE(read->autosave.source_project_path);
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_EQ(read.error(), c.error) << c.text;
        }
    }
}

TEST(AutosaveManagerFiles, CreatingMakesTheFolderOrSaysWhyNot) {
    ScratchDir scratch;
    auto nested = AutosaveManager::create(scratch / "a/b/autosave");
    ASSERT_TRUE(nested.has_value()) << nested.error();
    EXPECT_TRUE(fs::is_directory(scratch / "a/b/autosave"));
    EXPECT_EQ(nested->latest_path(), scratch / "a/b/autosave/autosave-latest.lumatrel");

    write_text(scratch / "plain", "x");
    auto refused = AutosaveManager::create(scratch / "plain/autosave");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Cannot create autosave dir: Not a directory (os error 20)");
}

TEST(AutosaveManagerFiles, ThreeWritesKeepTwoGenerationsAndDropStaleTemporaries) {
    ScratchDir scratch;
    auto manager = AutosaveManager::create(scratch.path());
    ASSERT_TRUE(manager.has_value());
    write_text(scratch / "x.tmp", "stale");
    // After the second save First is the previous generation; the third moves Second there and
    // drops First. Comparing whole texts shows that rotation leaves the content unchanged.
    for (const char* name : {"First", "Second", "Third"}) {
        auto written = manager->save(sample_autosave(name));
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(written->latest, manager->latest_path());
        EXPECT_TRUE(written->warnings.empty());
    }
    EXPECT_EQ(entry_count(scratch.path()), 2U);
    EXPECT_EQ(read_file(manager->latest_path()), write_autosave_file(sample_autosave("Third")));
    EXPECT_EQ(read_file(manager->previous_path()), write_autosave_file(sample_autosave("Second")));
    auto latest = manager->read_latest();
    ASSERT_TRUE(latest);
    EXPECT_EQ(*latest, sample_autosave("Third"));
    ASSERT_TRUE(manager->read_previous());
    EXPECT_EQ(manager->read_previous()->project.metadata.name, "Second");

    manager->discard();
    EXPECT_EQ(entry_count(scratch.path()), 0U);
    EXPECT_FALSE(manager->read_latest());
    manager->discard();  // nothing there: still quiet
}

TEST(AutosaveManagerFiles, AFailedWriteKeepsTheFormerLatestAndACompleteNewTextIsNotLost) {
    using Step = util::AtomicWriteStep;
    struct Case {
        Step step;
        std::string error;
        bool new_text_complete;  // the temporary file holds the whole new text
    };
    // The rows follow the course of a save. Failing at the first two steps leaves no whole text,
    // while at Rotate and Rename the temporary file is already complete and just has not taken the
    // latest name.
    const Case cases[] = {
        {Step::CreateTemp, "Cannot create temp file: No space left on device (os error 28)", false},
        {Step::Write, "Cannot write temp file: No space left on device (os error 28)", false},
        {Step::Rotate, "Rotate latest\u2192previous failed: No space left on device (os error 28)", true},
        {Step::Rename, "Atomic rename temp\u2192latest failed: No space left on device (os error 28)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ScratchDir scratch;
        auto manager = AutosaveManager::create(scratch.path());
        ASSERT_TRUE(manager.has_value());
        ASSERT_TRUE(manager->save(sample_autosave("Old")));
        write_text(scratch / "stale.tmp", "stale");

        // The callback is asked at the steps of the save: 0 lets a step go ahead, an errno makes
        // it fail with that error.
        auto failed = manager->save(sample_autosave("New"), [&c](Step at) { return at == c.step ? ENOSPC : 0; });
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error(), c.error);
        EXPECT_FALSE(fs::exists(scratch / "stale.tmp"));
        // The latest file is never taken away.
        EXPECT_EQ(read_file(manager->latest_path()), write_autosave_file(sample_autosave("Old")));
        if (c.new_text_complete) {
            EXPECT_EQ(read_file(manager->temporary_path()), write_autosave_file(sample_autosave("New")));
        }

        // The next write first makes a complete new text the latest, so it
        // survives as the previous generation.
        ASSERT_TRUE(manager->save(sample_autosave("Next")));
        EXPECT_FALSE(fs::exists(manager->temporary_path()));
        EXPECT_EQ(manager->read_latest()->project.metadata.name, "Next");
        // After a failed Rename, New waits in the temporary file. The next save first makes it the
        // latest, then moves it to previous as Next arrives, and Old drops out. After a failed
        // Write there is nothing whole to rescue, so Old moves to previous.
        EXPECT_EQ(manager->read_previous()->project.metadata.name, c.new_text_complete ? "New" : "Old");
    }
}

TEST(AutosaveManagerFiles, RecoveryCompletesAWriteCutShortAndLeavesAPartialOne) {
    ScratchDir scratch;
    auto manager = AutosaveManager::create(scratch.path());
    ASSERT_TRUE(manager.has_value());
    ASSERT_TRUE(manager->save(sample_autosave("Old")));
    const std::string newer = write_autosave_file(sample_autosave("Newer"));

    // Cut short while writing: the partial text is no autosave and stays
    // untouched by recovery (the next write deletes it).
    write_text(manager->temporary_path(), newer.substr(0, newer.size() / 2));
    manager->finish_interrupted_write();
    EXPECT_EQ(manager->read_latest()->project.metadata.name, "Old");
    EXPECT_TRUE(fs::exists(manager->temporary_path()));

    // Cut short after the text was complete: it becomes the latest.
    write_text(manager->temporary_path(), newer);
    manager->finish_interrupted_write();
    // Recovery rotates like a save does: Newer takes the latest name, Old moves to previous and
    // the temporary name is free again.
    EXPECT_EQ(manager->read_latest()->project.metadata.name, "Newer");
    EXPECT_EQ(manager->read_previous()->project.metadata.name, "Old");
    EXPECT_FALSE(fs::exists(manager->temporary_path()));

    // No latest at all.
    manager->discard();
    write_text(manager->temporary_path(), newer);
    manager->finish_interrupted_write();
    EXPECT_EQ(manager->read_latest()->project.metadata.name, "Newer");
    // With no latest to rotate, finishing the write leaves the previous place empty.
    EXPECT_FALSE(manager->read_previous());
}

TEST(AutosaveManagerFiles, AnUnreadableLatestIsReplacedWithoutPushingOutTheReadablePrevious) {
    for (const std::string& damaged : {std::string("{\"truncated"), std::string("\xff\xfe"), std::string()}) {
        ScratchDir scratch;
        auto manager = AutosaveManager::create(scratch.path());
        ASSERT_TRUE(manager.has_value());
        ASSERT_TRUE(manager->save(sample_autosave("Good")));
        ASSERT_TRUE(manager->save(sample_autosave("Bad")));
        write_text(manager->latest_path(), damaged);

        // Good is now the previous generation and the damaged file the latest. Rotating as usual
        // would put the damage over Good, the last readable copy, so the save has to replace the
        // latest and leave previous as it is.
        ASSERT_TRUE(manager->save(sample_autosave("Fresh")));
        EXPECT_EQ(manager->read_latest()->project.metadata.name, "Fresh");
        ASSERT_TRUE(manager->read_previous());
        EXPECT_EQ(manager->read_previous()->project.metadata.name, "Good");
    }
}

TEST(AutosaveManagerFiles, NonFilesNamedLikeAGenerationAreLeftAlone) {
    ScratchDir scratch;
    auto manager = AutosaveManager::create(scratch.path());
    ASSERT_TRUE(manager.has_value());

    // In the latest file's place: every write says so, and nothing moves.
    fs::create_directory(manager->latest_path());
    fs::create_directory(manager->latest_path() / "inside");
    auto refused = manager->save(sample_autosave("One"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a regular file: " + manager->latest_path().string());
    EXPECT_TRUE(fs::is_directory(manager->latest_path() / "inside"));
    manager->discard();
    EXPECT_TRUE(fs::is_directory(manager->latest_path() / "inside"));
    fs::remove_all(manager->latest_path());

    // In the previous file's own name: the latest is still written; the
    // folder stays (the previous generation takes a spare name).
    const fs::path previous_name = scratch.path() / kAutosavePreviousName;
    fs::create_directory(previous_name);
    ASSERT_TRUE(manager->save(sample_autosave("One")));
    ASSERT_TRUE(manager->save(sample_autosave("Two")));
    EXPECT_EQ(manager->read_latest()->project.metadata.name, "Two");
    EXPECT_TRUE(fs::is_directory(previous_name));
    EXPECT_NE(manager->previous_path(), previous_name);

    // A FIFO is never opened nor deleted.
    fs::remove(previous_name);
    // Opening a FIFO to read normally blocks until a writer turns up, so a save that opened it
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(previous_name.c_str(), 0600), 0);
    ASSERT_TRUE(manager->save(sample_autosave("Three")));
    manager->discard();
    EXPECT_TRUE(fs::is_fifo(previous_name));
    EXPECT_FALSE(fs::exists(manager->latest_path()));
}

TEST(AutosaveManagerFiles, NonFilesInTheWayAreSteppedAroundAndNoGenerationIsLost) {
    struct Case {
        std::string_view held;  // the name a non-file takes
        bool fifo;              // else a folder
        std::string_view previous;
        std::string_view temporary;
    };
    // Blocking the previous name, or the name its link is staged under, moves that generation to a
    // name with .1. Blocking the latest file's temporary name moves the temporary file instead and
    // leaves the previous name alone.
    const Case cases[] = {
        {"autosave-previous.lumatrel", false, "autosave-previous.1.lumatrel", "autosave-latest.lumatrel.tmp"},
        {"autosave-previous.lumatrel", true, "autosave-previous.1.lumatrel", "autosave-latest.lumatrel.tmp"},
        // Where the rotation stages its link.
        {"autosave-previous.lumatrel.tmp", false, "autosave-previous.1.lumatrel", "autosave-latest.lumatrel.tmp"},
        {"autosave-latest.lumatrel.tmp", true, "autosave-previous.lumatrel", "autosave-latest.lumatrel.1.tmp"},
        {"autosave-latest.lumatrel.tmp", false, "autosave-previous.lumatrel", "autosave-latest.lumatrel.1.tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + (c.fifo ? " FIFO" : " folder"));
        ScratchDir scratch;
        const fs::path held = scratch / c.held;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
        } else {
            fs::create_directories(held / "inside");
        }
        auto manager = AutosaveManager::create(scratch.path());
        ASSERT_TRUE(manager.has_value());
        EXPECT_EQ(manager->previous_path(), scratch / c.previous);
        EXPECT_EQ(manager->temporary_path(), scratch / c.temporary);

        for (const char* name : {"One", "Two", "Three"}) {
            auto written = manager->save(sample_autosave(name));
            ASSERT_TRUE(written.has_value()) << written.error();
            // The first save has no former latest to keep, so a blocked previous name does not
            // matter yet. A blocked temporary name does, since a save needs that file from the
            // start, so those rows expect a warning from all three saves.
            if (name == std::string_view("One") && c.held.starts_with("autosave-previous")) {
                EXPECT_TRUE(written->warnings.empty());  // nothing to keep yet
                continue;
            }
            ASSERT_EQ(written->warnings.size(), 1U);
            EXPECT_TRUE(written->warnings[0].starts_with(held.string() + " is not a regular file: left alone"))
                << written->warnings[0];
            EXPECT_TRUE(written->warnings[0].ends_with(
                (c.held.starts_with("autosave-previous") ? scratch / c.previous : scratch / c.temporary).string()))
                << written->warnings[0];
        }
        EXPECT_EQ(manager->read_latest()->project.metadata.name, "Three");
        ASSERT_TRUE(manager->read_previous());
        EXPECT_EQ(manager->read_previous()->project.metadata.name, "Two");
        EXPECT_EQ(c.fifo ? fs::is_fifo(held) : fs::is_directory(held / "inside"), true);
        EXPECT_EQ(entry_count(scratch.path()), 3U);

        // Once the name is free again the generations take their own names;
        // the one under a spare name, older still, goes.
        fs::remove_all(held);
        // Three moves to previous under the usual name. Where Two sat under a .1 name it is
        // deleted, or the count would be three instead of two.
        ASSERT_TRUE(manager->save(sample_autosave("Four")));
        EXPECT_EQ(manager->read_previous()->project.metadata.name, "Three");
        EXPECT_EQ(entry_count(scratch.path()), 2U);
    }
}

void set_modified_time(const fs::path& path, util::WallTime time) {
    const auto since = time.time_since_epoch();
    // Rounding down keeps the remainder between 0 and 999999999 nanoseconds, as utimensat
    // requires, also before 1970: half a second before the epoch becomes -1 s and 500000000 ns,
    // where truncation would give a negative part.
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    const timespec times[2] = {{secs.count(), (since - secs).count()}, {secs.count(), (since - secs).count()}};
    // A failed ASSERT here returns from the helper alone; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(AutosaveRecoveryOffer, OnlyAProjectFileSavedAfterTheAutosaveSupersedesIt) {
    using namespace std::chrono_literals;
    ScratchDir scratch;
    const fs::path show = scratch / "Gala.json";
    // Must stay equal to the timestamp in sample_autosave, since the offsets in the rows are
    // counted from it.
    const util::WallTime written = *util::parse_time_text("2025-03-01T10:20:30.123+00:00");
    struct Case {
        std::string_view what;
        std::optional<std::chrono::nanoseconds> saved;  // the file's modified_at after the autosave; none: not readable
        std::optional<std::chrono::nanoseconds> mtime;  // none: no file
        bool superseded;
    };
    // An autosave is superseded when the file's own record and its modification time are both
    // later; a tie is not enough. So a record of +1s with a file time of -1s keeps the autosave,
    // as does -1h with +1h. Without a readable record the file time decides alone, and without a
    // file nothing supersedes.
    const Case cases[] = {
        {"saved after", 1s, 2s, true},
        {"saved a nanosecond after", 1ns, 1ns, true},
        {"saved at the same instant", 0ns, 0ns, false},
        {"saved before, the file touched since", -1h, 1h, false},
        {"saved after by its record, the file older", 1s, -1s, false},
        {"no record at its start, the file newer", std::nullopt, 1s, true},
        {"no record at its start, the file older", std::nullopt, -1s, false},
        {"no file", 1s, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file of the row before; otherwise the row without a file would still find
        // one. Removing a missing file is no error.
        fs::remove(show);
        if (c.mtime) {
            ProjectFile file = testing::full_project();
            // The text form has to carry nanoseconds, or the row saved 1ns later would turn into a
            // tie.
            if (c.saved) file.metadata.modified_at = util::format_time_text(written + *c.saved);
            write_text(show, c.saved ? write_project_file(file) : std::string("{\"cue_list\":{\"cues\":[]}}"));
            // Has to follow the write, which stamps the file with the current time.
            set_modified_time(show, written + *c.mtime);
        }
        AutosaveMetadata meta = sample_autosave().autosave;
        meta.source_project_path = show.string();
        EXPECT_EQ(autosave_superseded(meta), c.superseded);
        // A show never saved has no file to be superseded by.
        meta.source_project_path.reset();
        EXPECT_FALSE(autosave_superseded(meta));
    }
}

TEST(AutosaveManagerFiles, DiscardingAProjectsAutosavesKeepsTheOthers) {
    ScratchDir scratch;
    auto manager = AutosaveManager::create(scratch.path());
    ASSERT_TRUE(manager.has_value());
    ASSERT_TRUE(manager->save(sample_autosave("Other", "/shows/Other.json")));
    ASSERT_TRUE(manager->save(sample_autosave("Gala", "/shows/Gala.json")));

    // Other has become previous and Gala is the latest. Just the file whose source path matches
    // goes, and previous is not moved up into the empty place.
    manager->discard_project("/shows/Gala.json");
    EXPECT_FALSE(fs::exists(manager->latest_path()));
    ASSERT_TRUE(manager->read_previous());
    EXPECT_EQ(manager->read_previous()->project.metadata.name, "Other");

    // An unsaved show's autosave has no project to belong to.
    ASSERT_TRUE(manager->save(sample_autosave("Unsaved", std::nullopt)));
    // Unsaved is the latest and Other still previous, as there was no latest to rotate. The path
    // matches Other; an autosave without a path matches none.
    manager->discard_project("/shows/Other.json");
    EXPECT_EQ(manager->read_latest()->project.metadata.name, "Unsaved");
    EXPECT_FALSE(fs::exists(manager->previous_path()));

    // Nor does the save of any project, unless the autosave is one the saved
    // show's engine wrote of it (named by its timestamp).
    AutosaveFile own = sample_autosave("Own", std::nullopt);
    // Differs from the timestamp the samples share, so naming it below picks out Own and spares
    // Unsaved, which has no path either.
    own.autosave.autosave_timestamp = "2025-03-01T11:00:00+00:00";
    ASSERT_TRUE(manager->save(own));
    manager->discard_project("/shows/Saved.json", {"2025-03-01T11:00:00+00:00"});
    EXPECT_FALSE(fs::exists(manager->latest_path()));
    EXPECT_EQ(manager->read_previous()->project.metadata.name, "Unsaved");
}

TEST(AutosaveManagerFiles, SummariesAreReadFromTheFilesEndsAlone) {
    ScratchDir scratch;
    auto manager = AutosaveManager::create(scratch.path());
    ASSERT_TRUE(manager.has_value());

    // The record's own key and a line break inside the name.
    const AutosaveFile tricky = sample_autosave("Gala \"_autosave\": x\n  \"metadata\": y", "/shows/Gala.json");
    // Written as JSON, the quotes and the line break in the name are escaped, so the look-alike
    // keys must not be taken for the real ones.
    ASSERT_TRUE(manager->save(tricky));
    auto summary = manager->latest_summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->project_name, tricky.project.metadata.name);
    EXPECT_EQ(summary->autosave, tricky.autosave);

    // A small file in another layout is read whole.
    write_text(manager->latest_path(),
               R"({"metadata":{"name":"n","created_at":"a","modified_at":"b","schema_version":"0"},)"
               R"("_autosave":{"autosave":true,"autosave_timestamp":"t","source_project_name":"n",)"
               R"("source_project_path":"/p.json","source_project_dirty":true},)"
               R"("cue_list":{"cues":[]}})");
    // Here the record sits between metadata and cue_list and all is on one line, unlike what
    // write_autosave_file produces.
    summary = manager->latest_summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->project_name, "n");
    EXPECT_EQ(summary->autosave.source_project_path, "/p.json");
    write_text(manager->latest_path(), "{\n  \"_autosave\": {}\n}");
    EXPECT_FALSE(manager->latest_summary());

    // A large show is never parsed: damage between the ends goes unseen
    // until a restore reads the file whole.
    AutosaveFile large = sample_autosave("Large");
    cue::Cue noted = large.project.cue_list[0];
    // 1 << 20 is 1048576 characters of notes, enough to take the file out of the sizes that are
    // read whole.
    noted.notes = std::string(std::size_t{1} << 20, 'n');
    large.project.cue_list.replace(0, std::move(noted));
    std::string text = write_autosave_file(large);
    // JSON forbids a raw 0x01 both inside and outside strings, so a full parse fails wherever the
    // middle falls, while the two ends stay intact.
    text[text.size() / 2] = '\x01';
    write_text(manager->previous_path(), text);
    summary = manager->previous_summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->project_name, "Large");
    EXPECT_FALSE(manager->read_previous());
}

TEST(AutosaveManagerFiles, DamagedOrHostileFilesCountAsAbsent) {
    ScratchDir scratch;
    auto manager = AutosaveManager::create(scratch.path());
    ASSERT_TRUE(manager.has_value());
    const std::string good = write_autosave_file(sample_autosave());

    EXPECT_FALSE(manager->read_latest());  // missing
    fs::create_directory(manager->latest_path());
    EXPECT_FALSE(manager->read_latest());  // a folder in its place
    fs::remove(manager->latest_path());
    write_text(manager->latest_path(), "{\"metadata\":\"\xff\xfe\"}");
    EXPECT_FALSE(manager->read_latest());  // not UTF-8
    write_text(manager->latest_path(), std::string(200, '[') + std::string(200, ']'));
    EXPECT_FALSE(manager->read_latest());  // too deep

    // The fixed seed gives the same cuts and noise on repeated runs with the same standard
    // library, so a failure can be reproduced.
    std::mt19937 random(34);
    for (int i = 0; i < 500; ++i) {
        // At most size - 1, so at least the last byte is missing; 0 gives an empty file.
        const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, good.size() - 1)(random);
        write_text(manager->latest_path(), good.substr(0, cut));
        EXPECT_FALSE(manager->read_latest()) << "truncated at " << cut;

        std::string noise(std::uniform_int_distribution<std::size_t>(0, 256)(random), '\0');
        // Drawn as int and narrowed, because the standard does not allow a char type for
        // uniform_int_distribution.
        for (char& byte : noise) byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        write_text(manager->previous_path(), noise);
        EXPECT_FALSE(manager->read_previous());
    }
    // The whole text reads from the same place, so the refusals of the cut texts come from the
    // damage and not from the setup.
    write_text(manager->latest_path(), good);
    EXPECT_TRUE(manager->read_latest());
}

}  // namespace
}  // namespace tiberlin::project
