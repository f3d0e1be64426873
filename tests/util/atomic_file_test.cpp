#include "util/atomic_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tiberlin::util {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tiberlin-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        target_ = dir_ / "show.json";
        temp_ = dir_ / "show.json.tmp";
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
    fs::path target_;
    fs::path temp_;
};

TEST_F(AtomicFileTest, CreatesThenReplacesTheTarget) {
    ASSERT_TRUE(write_file_atomic(target_, "first"));
    EXPECT_EQ(read(target_), "first");
    ASSERT_TRUE(write_file_atomic(target_, std::string(100000, 'x')));
    EXPECT_EQ(read(target_), std::string(100000, 'x'));
    ASSERT_TRUE(write_file_atomic(target_, ""));
    EXPECT_EQ(read(target_), "");
    EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(AtomicFileTest, StaleTemporaryFromAnEarlierCrashIsOverwritten) {
    put(temp_, "leftover content that is longer than the new one");
    ASSERT_TRUE(write_file_atomic(target_, "new"));
    EXPECT_EQ(read(target_), "new");
    EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(AtomicFileTest, FailureBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
    for (auto step : {AtomicWriteStep::CreateTemp, AtomicWriteStep::Write,
                      AtomicWriteStep::SyncFile, AtomicWriteStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        put(target_, "old content");
        const auto result = write_file_atomic(
            target_, "new content that never lands",
            AtomicWriteOptions{.fault = [step](AtomicWriteStep at) { return at == step ? ENOSPC : 0; }});
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(temp_.string()), std::string::npos) << result.error();
        EXPECT_NE(result.error().find("No space left on device"), std::string::npos)
            << result.error();
        EXPECT_EQ(read(target_), "old content");
        EXPECT_FALSE(fs::exists(temp_));
    }
}

TEST_F(AtomicFileTest, DirectorySyncFailureIsReportedAfterTheContentLanded) {
    put(target_, "old content");
    const auto result = write_file_atomic(target_, "new", AtomicWriteOptions{.fault = [](AtomicWriteStep at) {
                                              return at == AtomicWriteStep::SyncDirectory ? EIO : 0;
                                          }});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(dir_.string()), std::string::npos) << result.error();
    EXPECT_EQ(read(target_), "new");
    EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(AtomicFileTest, RealFailuresNameThePathAndTheReason) {
    const auto missing_dir = write_file_atomic(dir_ / "absent" / "show.json", "x");
    ASSERT_FALSE(missing_dir);
    EXPECT_NE(missing_dir.error().find((dir_ / "absent" / "show.json.tmp").string()),
              std::string::npos)
        << missing_dir.error();
    EXPECT_NE(missing_dir.error().find("No such file or directory"), std::string::npos)
        << missing_dir.error();

    // A directory in the target's place cannot be replaced by a file.
    fs::create_directory(target_);
    const auto onto_directory = write_file_atomic(target_, "x");
    ASSERT_FALSE(onto_directory);
    EXPECT_NE(onto_directory.error().find(target_.string()), std::string::npos);
    EXPECT_TRUE(fs::is_directory(target_));
    EXPECT_FALSE(fs::exists(temp_));

    EXPECT_FALSE(write_file_atomic(dir_ / "", "x"));
}

}  // namespace
}  // namespace tiberlin::util
