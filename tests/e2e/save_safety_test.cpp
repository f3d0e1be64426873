// Saves and autosaves through the real binary, in the ways a show has been
// lost: a clean save followed by a restart, a kill in the middle of an
// autosave, special files where a file should be, a damaged latest autosave,
// and a save of a loaded show that changes what it did not touch.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/project_show.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "project/project_samples.hpp"
#include "project/schema/project_file.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::e2e {
namespace {

namespace fs = std::filesystem;
using tiberlin::testing::read_file;

// File names of the two autosave generations. The tests build expected replies from them and also
// plant pipes, folders and damaged text under them. A path takes a string_view with `/`, but
// adding a suffix such as ".tmp" needs a std::string first.
constexpr std::string_view kLatestName = "autosave-latest.lumatrel";
constexpr std::string_view kPreviousName = "autosave-previous.lumatrel";

// The folder comes from the caller because a test hands one engine's leavings to the next: two
// processes given the same folder see the same autosaves, however the first one ended.
EngineProcess::Options on_autosave_dir(const fs::path& dir) {
    EngineProcess::Options options;
    options.env["LUMATREL_AUTOSAVE_DIR"] = dir.string();
    return options;
}

// The path goes into the JSON text unescaped, so it must hold no quote or backslash.
std::string path_param(const fs::path& path) { return R"({"path":")" + path.string() + R"("})"; }

// Returns void because ASSERT_TRUE needs that. A failure leaves only this helper and the calling
// test runs on. The name is pasted in unescaped, and the id must be the one the caller has reached
// in its own numbering.
void create_memo(EngineProcess& engine, std::uint64_t id, const std::string& name) {
    const json::Value created =
        result_of(engine.request(id, "cue.create", R"({"cue_type":"memo","name":")" + name + "\"}"));
    ASSERT_TRUE(created.find("id")) << json::dump(created);
}

// Holds for an autosave without warnings only: whole lines are compared, so an extra "warnings"
// member makes the comparison fail.
std::string autosave_reply(std::uint64_t id, const fs::path& dir) {
    return reply(id, R"({"path":")" + (dir / kLatestName).string() + R"(","saved":true})");
}

// A state without a cue list, or whose "cues" is not an array, counts as 0, so a malformed reply
// shows up as a wrong count and not as a null dereference.
std::size_t cue_count_of(const json::Value& state) {
    const json::Value* list = state.find("cue_list");
    const json::Value* cues = list ? list->find("cues") : nullptr;
    return cues && cues->as_array() ? cues->as_array()->size() : 0;
}

// Uses the default timeout. The kill test sends the same request itself with 60 seconds, as its
// show is large.
json::Value recovery_status(EngineProcess& engine, std::uint64_t id) {
    return result_of(engine.request(id, "recovery.get_status"));
}

// Runs two engines in turn on one autosave folder. The first ends with a clean save and exit, the
// second must find nothing to recover, and then goes on to a save under a new name and a save of
// an unrelated show.
TEST(SaveSafety, ACleanSaveRetiresTheShowsAutosavesAndKeepsTheOthers) {
    tiberlin::testing::ScratchDir autosaves;
    EngineProcess engine(on_autosave_dir(autosaves.path()));
    const fs::path gala = engine.root() / "Gala.json";

    // A new show's autosave, then the same show saved and autosaved.
    create_memo(engine, 1, "A");
    // This autosave is written before the show has any file. The save that follows gives it one,
    // and the autosave must still be recognised as belonging to that show.
    ASSERT_EQ(engine.request(2, "engine.autosave"), autosave_reply(2, autosaves.path()));
    ASSERT_EQ(engine.request(3, "project.save", path_param(gala)), reply(3, "null"));
    create_memo(engine, 4, "B");
    ASSERT_EQ(engine.request(5, "engine.autosave"), autosave_reply(5, autosaves.path()));
    create_memo(engine, 6, "C");
    // Memo C is newer than the autosave, so the saved file holds more than the autosave of request
    // 5, and restoring that autosave would lose C.
    ASSERT_EQ(engine.request(7, "project.save", path_param(gala)), reply(7, "null"));
    EXPECT_EQ(engine.close_and_wait(), 0);

    // The saved file is the newest show: nothing of it, not even what was
    // written while it had no file, is offered as a crash.
    EngineProcess next(on_autosave_dir(autosaves.path()));
    const json::Value status = recovery_status(next, 1);
    EXPECT_EQ(at(status, "available"), json::Value(false)) << json::dump(status);
    // The older generation has to go as well: a leftover previous file would still be offered
    // although the latest is gone.
    EXPECT_EQ(at(status, "has_previous"), json::Value(false)) << json::dump(status);
    EXPECT_EQ(next.request(2, "recovery.restore_latest"), error(2, -32000, "No latest autosave found"));

    // Saved under another name: its autosaves written as Gala go too.
    ASSERT_EQ(next.request(3, "project.load", path_param(gala)), reply(3, "null"));
    create_memo(next, 4, "D");
    ASSERT_EQ(next.request(5, "engine.autosave"), autosave_reply(5, autosaves.path()));
    // The autosave just written names Gala.json as its source while the save goes to Renamed.json,
    // so matching on the new path alone would leave it behind.
    ASSERT_EQ(next.request(6, "project.save", path_param(next.root() / "Renamed.json")), reply(6, "null"));
    EXPECT_EQ(at(recovery_status(next, 7), "available"), json::Value(false));

    // The save of another show leaves this one's autosave alone.
    ASSERT_EQ(next.request(8, "project.load", path_param(gala)), reply(8, "null"));
    create_memo(next, 9, "E");
    ASSERT_EQ(next.request(10, "engine.autosave"), autosave_reply(10, autosaves.path()));
    // Memo E exists only in the autosave at this point, since the new show replaces Gala without a
    // save.
    ASSERT_TRUE(result_of(next.request(11, "project.new", R"({"name":"Other"})")).is_object());
    create_memo(next, 12, "F");
    ASSERT_EQ(next.request(13, "project.save", path_param(next.root() / "Other.json")), reply(13, "null"));
    const json::Value kept = recovery_status(next, 14);
    // Checks whose autosave survived, not merely that one did. F was never autosaved, so the path
    // must still be that of Gala.
    EXPECT_EQ(at(at(kept, "latest"), "source_project_path"), json::Value(gala.string())) << json::dump(kept);
    EXPECT_EQ(next.close_and_wait(), 0);
}

// A show whose text is large (long notes) so that writing and flushing it
// takes a while and kills land in every step of the write; with few cues, as
// every trial reads it back, restores it and lists it, which costs per cue.
fs::path write_large_show(const fs::path& folder, std::size_t cues, std::size_t note_bytes) {
    // The sample project supplies a complete file and only its cues are replaced. The selection
    // and the control mappings are cleared below so that neither can name a cue that is gone.
    project::ProjectFile file = project::testing::full_project();
    std::vector<cue::Cue> list;
    list.reserve(cues);
    for (std::size_t i = 0; i < cues; ++i) {
        cue::Cue c = project::testing::sample_cue("memo-" + std::to_string(i), "Memo " + std::to_string(i),
                                                  cue::CueType::memo);
        // The letter follows the index and wraps after 26: cue 0 gets 'a', cue 25 gets 'z' and cue
        // 26 gets 'a' again.
        c.notes = std::string(note_bytes, static_cast<char>('a' + i % 26));
        list.push_back(std::move(c));
    }
    file.cue_list = project::SharedCueList(std::move(list));
    file.selected_cue_id.reset();
    file.control_mappings.clear();
    const fs::path path = folder / "Large.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is handed to an engine.
    std::ofstream(path) << project::write_project_file(file);
    return path;
}

// Works in three phases on one autosave folder: a kill before any autosave is known to be
// complete, one timed autosave that completes, then repeated kills at random moments. The second
// phase supplies what the third relies on, a latest autosave that must exist from then on.
TEST(SaveSafety, AKillDuringAnAutosaveAlwaysLeavesALatestThatRestores) {
    // About a megabyte of text.
    constexpr std::size_t kCues = 40;
    constexpr std::size_t kNoteBytes = 25'000;
    constexpr int kTrials = 24;
    tiberlin::testing::ScratchDir scratch;
    const fs::path autosaves = scratch / "autosave";
    const fs::path show = write_large_show(scratch.path(), kCues, kNoteBytes);

    // Killed before any autosave finished: nothing, or a complete one.
    {
        // The 60 second limits in this test allow for loading, writing and restoring the large
        // show, so that slowness alone is not taken for a failure.
        EngineProcess engine(on_autosave_dir(autosaves));
        ASSERT_EQ(engine.request(1, "project.load", path_param(show), std::chrono::seconds(60)), reply(1, "null"));
        create_memo(engine, 2, "first");
        // Sent without waiting for a reply, so the kill may come before, during or after the
        // write. A request would return only once the write was over.
        engine.send(R"({"jsonrpc":"2.0","id":3,"method":"engine.autosave"})");
        engine.kill_now();
        EngineProcess after(on_autosave_dir(autosaves));
        const json::Value status = result_of(after.request(1, "recovery.get_status", "", std::chrono::seconds(60)));
        // No autosave at all is a valid outcome here, as none had finished before the kill. If one
        // is offered, though, it has to restore.
        if (at(status, "available") == json::Value(true)) {
            EXPECT_EQ(after.request(2, "recovery.restore_latest", "", std::chrono::seconds(60)),
                      reply(2, R"({"from":"latest","restored":true})"));
        }
        EXPECT_EQ(after.close_and_wait(), 0);
    }

    // One autosave that completes, timed, to spread the kills over a write.
    std::chrono::steady_clock::duration write_time{};
    {
        EngineProcess engine(on_autosave_dir(autosaves));
        ASSERT_EQ(engine.request(1, "project.load", path_param(show), std::chrono::seconds(60)), reply(1, "null"));
        create_memo(engine, 2, "baseline");
        const auto started = std::chrono::steady_clock::now();
        // The time measured is that of the whole request, reply included. The file it leaves also
        // holds the 40 loaded cues and "baseline", the least that every later trial must find.
        ASSERT_EQ(engine.request(3, "engine.autosave", "", std::chrono::seconds(60)), autosave_reply(3, autosaves));
        write_time = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(engine.close_and_wait(), 0);
    }

    // A fixed seed repeats the same random sequence in each run, but the delays still vary with
    // the measured write time.
    std::mt19937 random(63);
    // Delays reach 30 percent past the measured time, so slower writes are covered and some kills
    // land after the end. A write of 40 ms gives delays from 0 to 52 ms. Multiplying before
    // dividing matters: 13 / 10 alone would be 1 in integers.
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(write_time * 13 / 10);
    // Start-up is most of a trial's time: each trial's engine starts while
    // the one before works. An engine reads the autosave folder only when
    // asked, so the first look at it still comes after the kill.
    const auto start_engine = [&autosaves] {
        EngineProcess::Options options = on_autosave_dir(autosaves);
        options.wait_for_ready = false;
        return std::make_unique<EngineProcess>(std::move(options));
    };
    // One engine is kept ahead of the trials: this one serves trial 0, and the one started in the
    // last trial serves the final check after the loop.
    std::unique_ptr<EngineProcess> next = start_engine();
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Ownership moves into the trial, which frees `next` for the following engine. The killed
        // process object is destroyed when the trial ends.
        const std::unique_ptr<EngineProcess> engine = std::move(next);
        next = start_engine();
        // The show as the last kill left it, restored and edited again.
        const json::Value status = result_of(engine->request(1, "recovery.get_status", "", std::chrono::seconds(60)));
        // Unlike in the first phase, an autosave must be there: the baseline completed, and no
        // later kill may take it away. This is the check on the kill of the trial before.
        ASSERT_EQ(at(status, "available"), json::Value(true)) << json::dump(status);
        ASSERT_EQ(engine->request(2, "recovery.restore_latest", "", std::chrono::seconds(60)),
                  reply(2, R"({"from":"latest","restored":true})"));
        const json::Value state = result_of(engine->request(3, "engine.get_state", "", std::chrono::seconds(60)));
        // Only a lower bound can be given. The 40 cues and "baseline" make 41, while the memo of
        // an earlier trial is there only if its autosave finished before the kill.
        ASSERT_GE(cue_count_of(state), kCues + 1);
        create_memo(*engine, 4, "trial " + std::to_string(trial));

        engine->send(R"({"jsonrpc":"2.0","id":5,"method":"engine.autosave"})");
        // Both ends of the range are possible, so a delay of 0 kills the engine straight after the
        // request is sent.
        const auto delay = std::uniform_int_distribution<std::int64_t>(0, span.count())(random);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        engine->kill_now();
    }

    // The loop checks each kill at the start of the following trial, so the kill of the last trial
    // is checked here.
    ASSERT_EQ(next->request(1, "recovery.restore_latest", "", std::chrono::seconds(60)),
              reply(1, R"({"from":"latest","restored":true})"));
    EXPECT_EQ(next->close_and_wait(), 0);
}

// Puts a pipe, a link to a device and a folder where the engine is told to write. Each write must
// be refused with an error naming the path, and each object must still be what it was.
TEST(SaveSafety, WritersNeverReplaceWhatIsNotARegularFile) {
    tiberlin::testing::ScratchDir scratch;
    const fs::path fifo = scratch / "pipe.json";
    // Opening a FIFO for writing normally blocks until a reader comes, so an engine that simply
    // opened it would hang, and one that renamed a finished file over it would destroy it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path to_device = scratch / "device.lumatrel";
    // A write through this link would vanish into the device while seeming to succeed, and a
    // rename over it would replace the link with a file.
    fs::create_symlink("/dev/null", to_device);
    const fs::path folder = scratch / "folder.json";
    fs::create_directory(folder);
    const fs::path library = scratch / "templates.json";
    ASSERT_EQ(::mkfifo(library.c_str(), 0600), 0);

    EngineProcess::Options options = on_autosave_dir(scratch / "autosave");
    options.env["LUMATREL_TEMPLATES_PATH"] = library.string();
    // Creates a folder under the latest autosave's own name, before the engine starts.
    fs::create_directories(scratch / "autosave" / kLatestName);
    EngineProcess engine(options);
    std::uint64_t id = 1;
    // Uses ids 1 to 3, so the requests that follow start at 4.
    for (const fs::path& target : {fifo, to_device, folder}) {
        EXPECT_EQ(engine.request(id, "project.save", path_param(target)),
                  error(id, -32000, "Not a regular file: " + target.string()));
        ++id;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    // is_symlink looks at the link itself and is_character_file at the device it points to, so
    // together they cover both a replaced link and a replaced target.
    EXPECT_TRUE(fs::is_symlink(to_device));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_directory(folder));

    // An autosave folder with a folder for its latest file says so each time.
    create_memo(engine, id++, "One");
    // The second attempt shows that the first neither replaced the folder nor silenced the error.
    for (int attempt = 0; attempt < 2; ++attempt, ++id) {
        EXPECT_EQ(engine.request(id, "engine.autosave"),
                  error(id, -32000,
                        "Autosave write failed: Not a regular file: " + (scratch / "autosave" / kLatestName).string()));
    }
    EXPECT_TRUE(fs::is_directory(scratch / "autosave" / kLatestName));

    // The template library is read as absent and never written over.
    ASSERT_NE(engine.request(id++, "template.create_default"),
              std::nullopt);
    // The reply above only has to arrive, whatever it says, which proves that the engine did not
    // block on the FIFO. That the library was refused is read from the log.
    EXPECT_TRUE(engine.wait_for_log("Not a regular file: " + library.string())) << engine.stderr_text();
    EXPECT_TRUE(fs::is_fifo(library));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// After two autosaves the latest holds Good and Damaged and the previous holds Good. The latest is
// then cut in half, so rotating it as usual would replace the one readable file with a broken one.
TEST(SaveSafety, RotationKeepsTheNewestReadableAutosave) {
    tiberlin::testing::ScratchDir autosaves;
    EngineProcess engine(on_autosave_dir(autosaves.path()));
    create_memo(engine, 1, "Good");
    ASSERT_EQ(engine.request(2, "engine.autosave"), autosave_reply(2, autosaves.path()));
    create_memo(engine, 3, "Damaged");
    ASSERT_EQ(engine.request(4, "engine.autosave"), autosave_reply(4, autosaves.path()));
    const std::string damaged = read_file(autosaves.path() / kLatestName);
    // Half of the text cannot parse, as the closing brace of the outermost object is missing.
    std::ofstream(autosaves.path() / kLatestName, std::ios::trunc) << damaged.substr(0, damaged.size() / 2);

    create_memo(engine, 5, "Fresh");
    ASSERT_EQ(engine.request(6, "engine.autosave"), autosave_reply(6, autosaves.path()));
    // The searched text has a space after the colon, as in the autosave file; the requests sent by
    // create_memo have none.
    EXPECT_EQ(count_of(read_file(autosaves.path() / kLatestName), "\"name\": \"Fresh\""), 1u);
    // The readable previous generation (one memo) was not pushed out.
    const std::string previous = read_file(autosaves.path() / kPreviousName);
    EXPECT_EQ(count_of(previous, "\"name\": \"Good\""), 1u);
    EXPECT_EQ(count_of(previous, "\"name\": \"Damaged\""), 0u);

    // A FIFO named like the previous file is stepped around, and stays.
    fs::remove(autosaves.path() / kPreviousName);
    // The latest is readable again by now, so the next autosave has something to rotate and meets
    // the FIFO in the previous file's place.
    ASSERT_EQ(::mkfifo((autosaves.path() / kPreviousName).c_str(), 0600), 0);
    create_memo(engine, 7, "Later");
    const json::Value later = result_of(engine.request(8, "engine.autosave"));
    EXPECT_EQ(at(later, "saved"), json::Value(true));
    // The autosave still succeeds, and the obstacle is reported once among the warnings of the
    // reply.
    EXPECT_EQ(count_of(json::dump(at(later, "warnings")), (autosaves.path() / kPreviousName).string()), 1u);
    EXPECT_TRUE(fs::is_fifo(autosaves.path() / kPreviousName));
    // Discarding must report success and still leave the FIFO alone, as it is not an autosave.
    EXPECT_EQ(engine.request(9, "recovery.discard"), reply(9, R"({"discarded":true})"));
    EXPECT_TRUE(fs::is_fifo(autosaves.path() / kPreviousName));
    EXPECT_TRUE(engine.wait_for_log("is not a regular file")) << engine.stderr_text();
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// Blocks the temporary file with a FIFO and the previous generation with a folder. Autosaves must
// go on under numbered names, and the next engine must find both generations there.
TEST(SaveSafety, NonFilesInTheAutosaveFolderAreSteppedAroundAndNamed) {
    tiberlin::testing::ScratchDir autosaves;
    const fs::path pipe = autosaves.path() / (std::string(kLatestName) + ".tmp");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path folder = autosaves.path() / kPreviousName;
    // The folder is given content so that a loss of what is inside it would be noticed too.
    fs::create_directories(folder / "inside");
    EngineProcess engine(on_autosave_dir(autosaves.path()));

    // Both warnings are compared word for word. The number goes before the last extension:
    // "autosave-latest.lumatrel.1.tmp" for the temporary file, "autosave-previous.1.lumatrel" for
    // the previous one.
    const std::string through_pipe = pipe.string() +
                                     " is not a regular file: left alone, the autosave is written through " +
                                     (autosaves.path() / "autosave-latest.lumatrel.1.tmp").string();
    const std::string past_folder = folder.string() +
                                    " is not a regular file: left alone, the previous autosave is kept as " +
                                    (autosaves.path() / "autosave-previous.1.lumatrel").string();
    const std::string latest = (autosaves.path() / kLatestName).string();
    create_memo(engine, 1, "One");
    // The first autosave has no older one to rotate, so only the FIFO is in its way and the folder
    // is not mentioned yet.
    EXPECT_EQ(engine.request(2, "engine.autosave"),
              reply(2, R"({"path":")" + latest + R"(","saved":true,"warnings":[")" + through_pipe + R"("]})"));
    // Runs with id 3 and 5, autosaving as 4 and 6. Both replies must carry both warnings, so a
    // known obstacle is named again and not just the first time.
    for (std::uint64_t id = 3; id < 7; id += 2) {
        create_memo(engine, id, "Memo " + std::to_string(id));
        EXPECT_EQ(engine.request(id + 1, "engine.autosave"),
                  reply(id + 1, R"({"path":")" + latest + R"(","saved":true,"warnings":[")" + through_pipe +
                                    R"(",")" + past_folder + R"("]})"));
    }
    engine.kill_now();

    // Both generations are there for the next engine; the FIFO and the
    // folder are as they were.
    EngineProcess next(on_autosave_dir(autosaves.path()));
    // The previous generation is restored first, and the latest must still be there afterwards. It
    // has One and Memo 3, which makes 2 cues, and the latest adds Memo 5 for 3.
    ASSERT_EQ(next.request(1, "recovery.restore_previous"), reply(1, R"({"from":"previous","restored":true})"));
    EXPECT_EQ(cue_count_of(result_of(next.request(2, "engine.get_state"))), 2u);
    ASSERT_EQ(next.request(3, "recovery.restore_latest"), reply(3, R"({"from":"latest","restored":true})"));
    EXPECT_EQ(cue_count_of(result_of(next.request(4, "engine.get_state"))), 3u);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(next.close_and_wait(), 0);
}

// The autosave's timestamp as written in it.
std::string autosave_timestamp_in(const fs::path& file) {
    auto parsed = json::parse(read_file(file));
    const json::Value* record = parsed ? parsed->find("_autosave") : nullptr;
    const json::Value* stamp = record ? record->find("autosave_timestamp") : nullptr;
    return stamp && stamp->as_string() ? *stamp->as_string() : "<none>";
}

// Three starts on one folder: the first is killed with an autosave waiting, the second must
// announce it and then discards it, and the third must stay silent.
TEST(SaveSafety, AStartAfterACrashNamesTheAutosaveWaiting) {
    tiberlin::testing::ScratchDir autosaves;
    EngineProcess first(on_autosave_dir(autosaves.path()));
    ASSERT_TRUE(result_of(first.request(1, "project.new", R"({"name":"Gala"})")).is_object());
    create_memo(first, 2, "A");
    ASSERT_EQ(first.request(3, "engine.autosave"), autosave_reply(3, autosaves.path()));
    first.kill_now();

    EngineProcess second(on_autosave_dir(autosaves.path()));
    // The timestamp is read from the autosave file itself, so the announcement has to describe
    // this very file.
    EXPECT_TRUE(second.wait_for_log("[recovery] An autosave of \"Gala\" written at " +
                                    autosave_timestamp_in(autosaves.path() / kLatestName) +
                                    " can be restored: recovery.restore_latest"))
        << second.stderr_text();
    EXPECT_EQ(count_of(second.stderr_text(), "[recovery]"), 1u);
    ASSERT_EQ(second.request(1, "recovery.discard"), reply(1, R"({"discarded":true})"));
    EXPECT_EQ(second.close_and_wait(), 0);

    EngineProcess third(on_autosave_dir(autosaves.path()));
    // Closed before its log is counted, so the output is complete and a count of 0 cannot come
    // from looking too early.
    EXPECT_EQ(third.close_and_wait(), 0);
    EXPECT_EQ(count_of(third.stderr_text(), "[recovery]"), 0u) << third.stderr_text();
}

// Rebuilds a state that is hard to hit by timing: the show is saved with A, B and C while an
// autosave holding only A and B still lies in the folder.
TEST(SaveSafety, AnAutosaveOlderThanTheSavedFileIsNeverOffered) {
    tiberlin::testing::ScratchDir autosaves;
    tiberlin::testing::ScratchDir aside;
    EngineProcess engine(on_autosave_dir(autosaves.path()));
    const fs::path gala = engine.root() / "Gala.json";
    create_memo(engine, 1, "A");
    ASSERT_EQ(engine.request(2, "project.save", path_param(gala)), reply(2, "null"));
    create_memo(engine, 3, "B");
    ASSERT_EQ(engine.request(4, "engine.autosave"), autosave_reply(4, autosaves.path()));
    // The copy is taken before the save that retires the original. copy_file without options
    // throws if the target exists, so putting it back later also requires that the save had
    // removed it.
    fs::copy_file(autosaves.path() / kLatestName, aside.path() / kLatestName);
    create_memo(engine, 5, "C");
    ASSERT_EQ(engine.request(6, "project.save", path_param(gala)), reply(6, "null"));
    engine.kill_now();
    // What a kill between the file's rename and the autosave's deletion leaves.
    fs::copy_file(aside.path() / kLatestName, autosaves.path() / kLatestName);

    EngineProcess next(on_autosave_dir(autosaves.path()));
    const json::Value status = recovery_status(next, 1);
    // The autosave is there and complete, so only its age compared with the saved file can rule it
    // out.
    EXPECT_EQ(at(status, "available"), json::Value(false)) << json::dump(status);
    EXPECT_EQ(next.request(2, "recovery.restore_latest"), error(2, -32000, "No latest autosave found"));
    // So a save after a restore can never put the older show over the file.
    EXPECT_EQ(count_of(next.stderr_text(), "[recovery]"), 0u) << next.stderr_text();

    // Work after the save is offered again.
    ASSERT_EQ(next.request(3, "project.load", path_param(gala)), reply(3, "null"));
    create_memo(next, 4, "D");
    ASSERT_EQ(next.request(5, "engine.autosave"), autosave_reply(5, autosaves.path()));
    const json::Value later = recovery_status(next, 6);
    // Shows that the rule goes by age and not by show: a newer autosave of the same file is
    // offered.
    EXPECT_EQ(at(at(later, "latest"), "source_project_path"), json::Value(gala.string())) << json::dump(later);
    EXPECT_EQ(next.close_and_wait(), 0);
}

// The text with its modification time taken out.
std::string without_modified_time(std::string text) {
    const std::string key = "\"modified_at\": \"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return text;
    // The search starts behind the key, whose own quotes would match otherwise. The erase stops
    // before the closing quote, so `"modified_at": "T",` shrinks to `",` and two texts differing
    // only in that value become equal.
    const std::size_t end = text.find('"', at + key.size());
    return text.erase(at, end - at);
}

// Loads and saves twice through one engine and compares the two saved files. The original is not
// compared, as the test wrote it itself and not the engine.
TEST(SaveSafety, SaveLoadSaveGivesTheSameBytes) {
    tiberlin::testing::MediaFixtures media("save-safety");
    tiberlin::testing::ScratchDir scratch;
    project::ProjectFile file = project::testing::full_project();
    std::vector<cue::Cue> cues = file.cue_list.to_cues();
    // Every kind of cue; an audio cue on a real file, whose waveform is
    // still being made when the show is saved.
    const std::vector<cue::CueType> kinds = {cue::CueType::group, cue::CueType::audio, cue::CueType::memo,
                                             cue::CueType::wait,  cue::CueType::stop,  cue::CueType::osc,
                                             cue::CueType::midi,  cue::CueType::http,  cue::CueType::image,
                                             cue::CueType::video, cue::CueType::call,  cue::CueType::timer};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        cue::Cue c = project::testing::sample_cue("k" + std::to_string(i), "Kind " + std::to_string(i), kinds[i]);
        // Some kinds get a reference or a file on top of the sample's fields, so that these
        // members take part in the round trip too.
        if (kinds[i] == cue::CueType::audio) c.file_path = media.tone_wav().string();
        if (kinds[i] == cue::CueType::osc) c.osc_target_profile_id = "o1";
        if (kinds[i] == cue::CueType::midi) c.midi_output_profile_id = "m1";
        if (kinds[i] == cue::CueType::http) c.http_endpoint_profile_id = "h1";
        if (kinds[i] == cue::CueType::call) c.call_target_cue_id = cue::CueId("c1");
        cues.push_back(std::move(c));
    }
    file.cue_list = project::SharedCueList(std::move(cues));
    // Variables in an order no hash table keeps.
    for (const char* id : {"zz", "mm", "aa", "q1", "b7", "k3", "x0", "c9", "e4", "t2"}) {
        // Each id is also the variable's name, so the order check below searches for the "id"
        // member and not for the bare text.
        file.runtime_variables.push_back(project::testing::read_sample<variables::RuntimeVariable>(
            std::string(R"({"id":")") + id + R"(","name":")" + id +
            R"(","type":{"type":"number"},"default_value":{"type":"number","value":1},)"
            R"("runtime_value":{"type":"number","value":2}})"));
    }
    const fs::path original = scratch / "Original.json";
    std::ofstream(original) << project::write_project_file(file);

    EngineProcess engine;
    const fs::path first = scratch / "First.json";
    const fs::path second = scratch / "Second.json";
    ASSERT_EQ(engine.request(1, "project.load", path_param(original)), reply(1, "null"));
    ASSERT_EQ(engine.request(2, "project.save", path_param(first)), reply(2, "null"));
    ASSERT_EQ(engine.request(3, "project.load", path_param(first)), reply(3, "null"));
    ASSERT_EQ(engine.request(4, "project.save", path_param(second)), reply(4, "null"));
    const std::string first_text = read_file(first);
    // The modification time is removed from both sides, as the two saves happen at different
    // moments.
    EXPECT_EQ(without_modified_time(first_text), without_modified_time(read_file(second)));
    // The waveform may still be in the making during the save, and that passing state must not end
    // up in the file.
    EXPECT_EQ(count_of(first_text, "\"loading\""), 0u);
    // The variables in the order of the file they came from.
    std::size_t last = 0;
    // The test did not add v1 and v2; they come from the sample project and must stay ahead of the
    // added ones.
    for (const char* id : {"v1", "v2", "zz", "mm", "aa", "q1", "b7", "k3", "x0", "c9", "e4", "t2"}) {
        // Each search starts where the last id was found, so an id that stands earlier in the file
        // is not found and the order is proven. The closing quote keeps an id from matching a
        // longer one.
        const std::size_t found = first_text.find(std::string("\"id\": \"") + id + "\"", last);
        ASSERT_NE(found, std::string::npos) << id;
        last = found;
    }
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
