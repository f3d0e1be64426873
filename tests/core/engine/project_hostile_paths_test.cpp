// Project load in its two halves (the file read before the engine lock, the
// show replaced under it) and the paths no load or save may act on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/show/project_load.hpp"
#include "project/schema/format_version.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"

namespace tiberlin::core::testing {
namespace {

namespace fs = std::filesystem;
using project::ProjectLoadError;

constexpr std::string_view kNul = "Invalid path: contains a NUL character";

using tiberlin::testing::read_file;

// The text is built as a std::string, so its length runs past the NUL. A C call given the same
// bytes would stop at the NUL and act on `before`, a file that exists in both tests.
std::string with_nul(const fs::path& before, std::string_view after) {
    return before.string() + '\0' + std::string(after);
}

class ProjectHostilePaths : public ::testing::Test {
protected:
    Harness h;
    TempDir dir;
    std::unique_ptr<Engine> engine;

    void SetUp() override {
        h.config_dir = dir.path() / "config";
        engine = h.make();
    }
};

TEST_F(ProjectHostilePaths, TheTwoHalvesAnswerAsTheWholeLoadWithTheShowLockFirst) {
    const fs::path good = dir.path() / "good.json";
    ASSERT_TRUE(testing_view(*engine).save_project(good.string()));
    // Opening a FIFO to read normally waits for a writer, and none comes here, so the file type
    // has to be found out before a blocking open.
    const fs::path fifo = dir.path() / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir.path() / "broken.json") << "{";
    std::string old = read_file(good);
    // The 6 is the length of "0.11.0". If the saved text lacks that version, find gives npos and
    // replace throws std::out_of_range, so a new format version means changing this line.
    old.replace(old.find("0.11.0"), 6, "0.9.0");  // format_version comes first
    std::ofstream(dir.path() / "old.json") << old;

    struct Case {
        std::string path;
        ProjectLoadError expected;
    };
    // As plain text "0.9.0" sorts after "0.10.0", so the last case also covers the order of
    // versions by number.
    const Case cases[] = {
        {with_nul(good, ".json"), ProjectLoadError::invalid(std::string(kNul))},
        {"relative.json", ProjectLoadError::invalid("Project path must be absolute")},
        {(dir.path() / "absent.json").string(), ProjectLoadError::io("No such file or directory")},
        {fifo.string(), ProjectLoadError::io("Not a regular file: " + fifo.string())},
        {(dir.path() / "old.json").string(), ProjectLoadError::unsupported_version("0.9.0", "0.10.0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(engine->load_project_with_error(c.path).error(), c.expected)
            << engine->load_project_with_error(c.path).error().message;
        EXPECT_EQ(finish_project_load(*engine, c.path, read_project_for_load(c.path)).error(), c.expected);
    }
    // Only the kind is compared, which leaves the JSON parser's wording free to change.
    const std::string broken = (dir.path() / "broken.json").string();
    EXPECT_EQ(finish_project_load(*engine, broken, read_project_for_load(broken)).error().kind,
              ProjectLoadError::Kind::invalid);

    // Read while unlocked, finished once the show is locked: the lock answers,
    // whatever the read found.
    for (const std::string& path : {good.string(), broken, fifo.string(), with_nul(good, ".json")}) {
        // One good read and three failing ones all have to end in locked(), so the finish must
        // check the lock before it looks at the read's result.
        ProjectFileForLoad read = read_project_for_load(path);
        engine->set_show_lock(true);
        EXPECT_EQ(finish_project_load(*engine, path, std::move(read)).error(), ProjectLoadError::locked());
        engine->set_show_lock(false);
    }

    // good.json was saved before this cue was added, so an empty list afterwards means the show
    // was replaced, not merged.
    engine->show().edit_cue_list().push_back(make_cue("extra", cue::CueType::audio, "Extra"));
    ASSERT_TRUE(finish_project_load(*engine, good.string(), read_project_for_load(good.string())));
    EXPECT_TRUE(engine->show().cue_list().cues().empty());
    EXPECT_EQ(engine->show().project_path(), good.string());
}

TEST_F(ProjectHostilePaths, ASaveToAPathWithANulWritesNothing) {
    const fs::path victim = dir.path() / "victim";
    std::ofstream(victim) << "precious";
    // Cut at the NUL, this path would name victim itself. The refusal must leave its content
    // alone, and must not make the path the show's project path either.
    auto saved = testing_view(*engine).save_project(with_nul(victim, ".json"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kNul);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(fs::exists(dir.path() / "victim.tmp"));
    EXPECT_FALSE(engine->show().project_path());
}

}  // namespace
}  // namespace tiberlin::core::testing
