/*
 * Exercises read_regular_file and probe_regular_file against real entries on disk: regular files,
 * a fifo, a link to a device, a directory and a sparse file, and against names that hold a NUL.
 * The fixture makes a fresh temporary directory before a test body and removes it afterwards;
 * tests fill it through put or direct system calls. Reads are checked for their content or for the
 * error's kind, message or errno value, probes for a single enumerator. The /proc cases need
 * Linux.
 */
#include "util/file_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tiberlin::util {
namespace {

namespace fs = std::filesystem;
using Kind = FileReadError::Kind;

class FileReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp needs the six X at the end and writes the chosen name over them in place, so the
        // pattern is a writable string and dir_ is taken from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "tiberlin-read-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Picks the overload that reports through an error code, so a failed removal does not
        // throw out of the teardown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path put(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        // The stream is a temporary, closed at the end of this statement, so the content is
        // written out before the path is returned. Binary mode and the string's own length keep
        // NUL bytes as they are.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
};

TEST_F(FileReadTest, OnlyRegularFilesWithinTheLimitAreRead) {
    // Opening a fifo for reading normally blocks until a writer comes, and none comes here.
    const fs::path fifo = dir_ / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero_link = dir_ / "zero.json";
    fs::create_symlink("/dev/zero", zero_link);
    const fs::path sparse = dir_ / "sparse.json";
    std::ofstream(sparse).close();
    fs::resize_file(sparse, kMaxReadFileBytes + 1);  // no blocks on disk

    struct Case {
        std::string name;
        fs::path path;
        FileReadLimits limits;
        std::optional<std::string> content;  // none: refused
        Kind kind = Kind::system;
        std::string message{};
    };
    // The put calls run while this table is built, so their files exist before the first read.
    // With max_bytes 10, ten bytes pass and eleven fail: the limit itself is allowed.
    const Case cases[] = {
        {"regular", put("show.json", "{\"a\":1}"), {}, "{\"a\":1}"},
        {"empty", put("empty.json", ""), {}, ""},
        {"binary", put("bytes", std::string("a\0b\xff", 4)), {}, std::string("a\0b\xff", 4)},
        {"at the limit", put("ten.json", "0123456789"), {.max_bytes = 10}, "0123456789"},
        {"over the limit",
         put("eleven.json", "0123456789A"),
         {.max_bytes = 10, .too_large_text = "Show too big"},
         std::nullopt,
         Kind::too_large,
         "Show too big: " + (dir_ / "eleven.json").string()},
        {"sparse beyond the default limit",
         sparse,
         {},
         std::nullopt,
         Kind::too_large,
         "File is too large: " + sparse.string()},
        {"directory", dir_, {}, std::nullopt, Kind::not_regular, "Not a regular file: " + dir_.string()},
        {"fifo without writer", fifo, {}, std::nullopt, Kind::not_regular, "Not a regular file: " + fifo.string()},
        {"link to /dev/zero",
         zero_link,
         {},
         std::nullopt,
         Kind::not_regular,
         "Not a regular file: " + zero_link.string()},
        {"missing", dir_ / "absent.json", {}, std::nullopt, Kind::system, "No such file or directory"},
        {"nul inside",
         fs::path(std::string("/tmp/x\0.json", 12)),
         {},
         std::nullopt,
         Kind::invalid_path,
         "Invalid path: contains a NUL character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        auto read = read_regular_file(c.path, c.limits);
        // Nothing here may wait for a writer or read a device's endless stream.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        if (c.content) {
            // A fatal assertion leaves the whole test, cases still to come included; it also
            // guards the dereference below.
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, *c.content);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, c.kind);
        EXPECT_EQ(read.error().message, c.message);
    }
}

// The look at a cue's media file never waits and never takes a NUL-cut name
// for the file it would open.
TEST_F(FileReadTest, AProbeSaysWhatIsThereWithoutWaiting) {
    const fs::path sound = put("a.wav", "RIFF");
    const fs::path fifo = dir_ / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path locked = put("locked.wav", "RIFF");
    // Deleting needs rights on the directory, not on the file, so teardown can still remove this
    // one.
    fs::permissions(locked, fs::perms::none);
    // Permissions do not hold the superuser back.
    const FileProbe locked_probe = ::geteuid() == 0 ? FileProbe::readable : FileProbe::unreadable;
    const struct {
        std::string path;
        FileProbe expected;
    } cases[] = {
        {sound.string(), FileProbe::readable},
        {sound.string() + std::string("\0.x", 3), FileProbe::invalid_path},
        {"", FileProbe::missing},
        {(dir_ / "gone.wav").string(), FileProbe::missing},
        {(sound / "below").string(), FileProbe::missing},
        {dir_.string(), FileProbe::missing},
        {fifo.string(), FileProbe::missing},
        {"/dev/zero", FileProbe::missing},
        {locked.string(), locked_probe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(probe_regular_file(c.path), c.expected);
    }
}

TEST_F(FileReadTest, SystemFailuresCarryTheirErrnoValue) {
    auto missing = read_regular_file(dir_ / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().system_error, ENOENT);

    // A regular file stands where a directory is needed, which the system reports as ENOTDIR and
    // not as ENOENT.
    auto below_a_file = read_regular_file(put("plain", "x") / "show.json");
    ASSERT_FALSE(below_a_file);
    EXPECT_EQ(below_a_file.error().system_error, ENOTDIR);
}

// Files of /proc report a size of 0 and still have content: the reader goes
// by what it reads, not by the size it was told, and holds that to the limit.
TEST_F(FileReadTest, FilesThatReportNoSizeAreReadToTheirEndAndStillBounded) {
    struct stat status {};
    ASSERT_EQ(::stat("/proc/self/maps", &status), 0);
    ASSERT_EQ(status.st_size, 0);

    auto whole = read_regular_file("/proc/self/maps");
    ASSERT_TRUE(whole) << whole.error().message;
    // The stack's entry stands near the end of the listing, so finding it shows that reading went
    // on well past the start.
    EXPECT_NE(whole->find("[stack]"), std::string::npos);

    auto bounded = read_regular_file("/proc/self/maps", {.max_bytes = 100});
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error().kind, Kind::too_large);
}

}  // namespace
}  // namespace tiberlin::util
