// A process killed while it saves never leaves a torn project file: a child
// saves in a loop and is killed at random moments; the file on disk always
// reads as a whole project.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/engine/engine_fixture.hpp"
#include "project/schema/project_file.hpp"
#include "support/engine_test_view.hpp"
#include "support/files.hpp"

namespace tiberlin::core::testing {
namespace {

namespace fs = std::filesystem;

// The child's whole life: save, change a cue, save again, until killed.
[[noreturn]] void save_forever(const fs::path& target) {
    Harness h;
    auto engine = h.make();
    for (int i = 0; i < 300; ++i) {
        cue::Cue c = make_cue("c" + std::to_string(i), cue::CueType::audio, "Cue " + std::to_string(i));
        c.notes = std::string(200, 'n');
        engine->show().edit_cue_list().push_back(std::move(c));
    }
    for (std::uint64_t round = 0;; ++round) {
        engine->show().edit_cue_list().modify_at(round % 300, [&](cue::Cue& c) { c.name = "Round " + std::to_string(round); });
        if (!testing_view(*engine).save_project(target.string())) ::_exit(3);
    }
}

using tiberlin::testing::read_file;

TEST(ProjectSaveKill, KilledSaverNeverLeavesATornFile) {
    TempDir dir;
    const fs::path target = dir.path() / "shows" / "loop.json";
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> delay_us(0, 40'000);

    for (int round = 0; round < 50; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_forever(target);

        // The first round waits for a first complete file.
        for (int waited = 0; round == 0 && !fs::exists(target) && waited < 2000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself in round " << round;

        ASSERT_TRUE(fs::exists(target)) << "round " << round;
        auto read = project::read_project_file(read_file(target));
        ASSERT_TRUE(read.has_value()) << "round " << round << ": " << read.error();
        EXPECT_EQ(read->cue_list.size(), 300u);
    }
}

}  // namespace
}  // namespace tiberlin::core::testing
