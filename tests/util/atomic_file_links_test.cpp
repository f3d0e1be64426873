// The safe-replace writer and what may stand in the target's or the
// temporary file's place: links, FIFOs, a NUL in the path; and the options
// the project file's rules ask for.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/atomic_file.hpp"

namespace tiberlin::util {
namespace {

namespace fs = std::filesystem;

class AtomicFileLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tiberlin-atomic-links-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "real");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static void put(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    fs::path dir_;
};

TEST_F(AtomicFileLinksTest, AWriteThroughALinkChainReplacesTheFileAtItsEnd) {
    const fs::path real = dir_ / "real" / "show.json";
    put(real, "old");
    // An absolute link to a relative one, which points into another folder.
    fs::create_symlink("real/show.json", dir_ / "inner.json");
    fs::create_symlink(dir_ / "inner.json", dir_ / "outer.json");

    ASSERT_TRUE(write_file_atomic(dir_ / "outer.json", "new"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "outer.json"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "inner.json"));
    EXPECT_EQ(fs::read_symlink(dir_ / "inner.json"), "real/show.json");
    EXPECT_EQ(read(real), "new");
    EXPECT_FALSE(fs::exists(dir_ / "outer.json.tmp"));
    EXPECT_FALSE(fs::exists(dir_ / "real" / "show.json.tmp"));
}

TEST_F(AtomicFileLinksTest, TheTemporaryFileStandsBesideTheLinksTarget) {
    const fs::path real = dir_ / "real" / "show.json";
    put(real, "old");
    fs::create_symlink(real, dir_ / "show.json");
    auto failed = write_file_atomic(
        dir_ / "show.json", "new",
        AtomicWriteOptions{.keep_temporary_on_failure = true,
                           .fault = [](AtomicWriteStep step) { return step == AtomicWriteStep::Rename ? EIO : 0; }});
    ASSERT_FALSE(failed);
    EXPECT_EQ(read(dir_ / "real" / "show.json.tmp"), "new");
    EXPECT_FALSE(fs::exists(dir_ / "show.json.tmp"));
    EXPECT_EQ(read(real), "old");
}

TEST_F(AtomicFileLinksTest, ADanglingLinkCreatesTheFileItNames) {
    fs::create_symlink("real/later.json", dir_ / "show.json");
    ASSERT_TRUE(write_file_atomic(dir_ / "show.json", "first"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "show.json"));
    EXPECT_EQ(read(dir_ / "real" / "later.json"), "first");
}

TEST_F(AtomicFileLinksTest, ALinkLoopIsRefused) {
    fs::create_symlink("b.json", dir_ / "a.json");
    fs::create_symlink("a.json", dir_ / "b.json");
    auto looped = write_file_atomic(dir_ / "a.json", "x");
    ASSERT_FALSE(looped);
    EXPECT_NE(looped.error().find("Too many levels of symbolic links"), std::string::npos) << looped.error();
    EXPECT_TRUE(fs::is_symlink(dir_ / "a.json"));
}

TEST_F(AtomicFileLinksTest, ATemporaryNameTakenByALinkOrFifoIsNeverWrittenThrough) {
    const fs::path victim = dir_ / "real" / "victim";
    put(victim, "precious");
    fs::create_symlink(victim, dir_ / "show.json.tmp");
    put(dir_ / "show.json", "old");
    auto through_link = write_file_atomic(dir_ / "show.json", "new");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(read(victim), "precious");
    EXPECT_EQ(read(dir_ / "show.json"), "old");
    EXPECT_TRUE(fs::is_symlink(dir_ / "show.json.tmp"));

    // A FIFO with no reader: the open fails at once instead of waiting.
    ASSERT_EQ(::mkfifo((dir_ / "cue.json.tmp").c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    auto through_fifo = write_file_atomic(dir_ / "cue.json", "new");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_FALSE(through_fifo);
    EXPECT_TRUE(fs::is_fifo(dir_ / "cue.json.tmp"));
    EXPECT_FALSE(fs::exists(dir_ / "cue.json"));
}

TEST_F(AtomicFileLinksTest, APathWithANulIsRefusedBeforeAnyFileIsTouched) {
    put(dir_ / "victim", "precious");
    auto refused =
        write_file_atomic(fs::path(std::string((dir_ / "victim").string()) + std::string("\0.json", 6)), "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid path: contains a NUL character");
    EXPECT_EQ(read(dir_ / "victim"), "precious");
    EXPECT_FALSE(fs::exists(dir_ / "victim.tmp"));
}

TEST_F(AtomicFileLinksTest, ProjectFileOptionsKeepTheTemporaryAndAnswerTheSystemsMessage) {
    const fs::path target = dir_ / "show.json";
    put(target, "old");
    for (auto step : {AtomicWriteStep::Write, AtomicWriteStep::SyncFile, AtomicWriteStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        auto failed = write_file_atomic(
            target, "new content",
            AtomicWriteOptions{.keep_temporary_on_failure = true,
                               .system_message_only = true,
                               .fault = [step](AtomicWriteStep at) { return at == step ? ENOSPC : 0; }});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "No space left on device");
        EXPECT_TRUE(fs::exists(dir_ / "show.json.tmp"));
        EXPECT_EQ(read(target), "old");
    }
    // The content is in place; a folder that cannot be flushed is not the write's failure.
    EXPECT_TRUE(write_file_atomic(
        target, "new", AtomicWriteOptions{.report_directory_sync_failure = false, .fault = [](AtomicWriteStep at) {
                                              return at == AtomicWriteStep::SyncDirectory ? EIO : 0;
                                          }}));
    EXPECT_EQ(read(target), "new");
    EXPECT_FALSE(fs::exists(dir_ / "show.json.tmp"));
}

}  // namespace
}  // namespace tiberlin::util

namespace tiberlin::util {
namespace {

TEST_F(AtomicFileLinksTest, OnlyARegularFileIsReplacedWhateverLinkLeadsThere) {
    ASSERT_EQ(::mkfifo((dir_ / "real" / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir_ / "real" / "folder");
    fs::create_symlink(dir_ / "real" / "pipe", dir_ / "to-pipe.json");
    fs::create_symlink(dir_ / "real" / "folder", dir_ / "to-folder.json");
    fs::create_symlink("/dev/null", dir_ / "to-device.json");
    for (const fs::path& target : {dir_ / "real" / "pipe", dir_ / "real" / "folder", dir_ / "to-pipe.json",
                                   dir_ / "to-folder.json", dir_ / "to-device.json"}) {
        SCOPED_TRACE(target.string());
        const auto status_before = fs::symlink_status(target).type();
        auto refused = write_file_atomic(target, "new", AtomicWriteOptions{.system_message_only = true});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Not a regular file: " + target.string());
        EXPECT_EQ(fs::symlink_status(target).type(), status_before);
    }
    EXPECT_TRUE(fs::is_fifo(dir_ / "real" / "pipe"));
    EXPECT_TRUE(fs::is_directory(dir_ / "real" / "folder"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
        EXPECT_FALSE(entry.path().filename().native().ends_with(".tmp")) << entry.path();
    }
}

TEST_F(AtomicFileLinksTest, ContentOverTheLimitOfItsKindIsRefusedNamingTheFile) {
    const fs::path target = dir_ / "show.json";
    put(target, "old");
    const FileReadLimits limits{.max_bytes = 8, .too_large_text = "Show file is too large"};
    auto refused = write_file_atomic(target, "123456789", AtomicWriteOptions{.size_limit = limits});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Show file is too large: " + target.string());
    EXPECT_EQ(read(target), "old");
    EXPECT_FALSE(fs::exists(dir_ / "show.json.tmp"));

    // What the writer accepts, the reader with the same limit reads.
    ASSERT_TRUE(write_file_atomic(target, "12345678", AtomicWriteOptions{.size_limit = limits}));
    auto back = read_regular_file(target, limits);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "12345678");
}

// The template library's way: "<stem>.json.tmp" kept after a failed rename
// beside the unchanged file, and the system's text with its number.
TEST_F(AtomicFileLinksTest, AFailedRenameKeepsTheRenamedTemporaryAndAnswersTheNumberedSystemText) {
    const fs::path target = dir_ / "templates.json";
    put(target, "old");
    auto failed = write_file_atomic(target, "new",
                                    AtomicWriteOptions{.keep_temporary_on_failure = true,
                                                       .system_message_only = true,
                                                       .os_error_code = true,
                                                       .temporary_extension = "json.tmp",
                                                       .fault = [](AtomicWriteStep at) {
                                                           return at == AtomicWriteStep::Rename ? EISDIR : 0;
                                                       }});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
    EXPECT_EQ(read(dir_ / "templates.json.tmp"), "new");
    EXPECT_EQ(read(target), "old");
    // The next write goes through the same name and takes what was left there.
    ASSERT_TRUE(write_file_atomic(target, "ok", AtomicWriteOptions{.temporary_extension = "json.tmp"}));
    EXPECT_EQ(read(target), "ok");
    EXPECT_FALSE(fs::exists(dir_ / "templates.json.tmp"));
}

TEST_F(AtomicFileLinksTest, RotationKeepsTheTargetInPlaceUntilTheNewContentReplacesIt) {
    const fs::path target = dir_ / "latest";
    const fs::path previous = dir_ / "previous";
    put(target, "one");
    put(previous, "zero");
    // The new content is complete; its rename fails: both names still hold
    // the former content.
    auto failed = write_file_atomic(target, "two",
                                    AtomicWriteOptions{.keep_temporary_on_failure = true,
                                                       .rotate_previous_to = previous,
                                                       .fault = [](AtomicWriteStep at) {
                                                           return at == AtomicWriteStep::Rename ? EIO : 0;
                                                       }});
    ASSERT_FALSE(failed);
    EXPECT_EQ(read(target), "one");
    EXPECT_EQ(read(previous), "one");
    EXPECT_EQ(read(dir_ / "latest.tmp"), "two");

    ASSERT_TRUE(write_file_atomic(target, "three", AtomicWriteOptions{.rotate_previous_to = previous}));
    EXPECT_EQ(read(target), "three");
    EXPECT_EQ(read(previous), "one");
    EXPECT_FALSE(fs::exists(dir_ / "previous.tmp"));

    // A folder where the previous generation goes is refused before anything moves.
    fs::remove(previous);
    fs::create_directory(previous);
    auto refused = write_file_atomic(target, "four", AtomicWriteOptions{.rotate_previous_to = previous});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a regular file: " + previous.string());
    EXPECT_EQ(read(target), "three");
}

TEST_F(AtomicFileLinksTest, MovingACompleteFileIntoPlaceKeepsTheFormerOne) {
    put(dir_ / "latest", "old");
    put(dir_ / "latest.tmp", "new");
    ASSERT_TRUE(move_file_into_place(dir_ / "latest.tmp", dir_ / "latest", dir_ / "previous"));
    EXPECT_EQ(read(dir_ / "latest"), "new");
    EXPECT_EQ(read(dir_ / "previous"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "latest.tmp"));

    put(dir_ / "latest.tmp", "newer");
    fs::remove(dir_ / "latest");
    fs::create_directory(dir_ / "latest");
    auto refused = move_file_into_place(dir_ / "latest.tmp", dir_ / "latest", dir_ / "previous");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a regular file: " + (dir_ / "latest").string());
    EXPECT_EQ(read(dir_ / "latest.tmp"), "newer");
}

}  // namespace
}  // namespace tiberlin::util
