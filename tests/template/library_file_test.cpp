// The template library file: where loading ends up for every kind of file,
// what a reset keeps, and how saving writes and fails.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/files.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ids.hpp"
#include "template/defaults.hpp"
#include "template/library_file.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tiberlin::templates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

// Puts raw bytes at a path, runs the loader on them, and compares the returned outcome, library
// and backup with what is then on disk; the saving tests do the same from a library in memory. The
// fixture supplies a scratch folder, a fixed clock and a seeded id source, so backup names can be
// written out as literals. Replaced files are checked by serialising the returned library again
// with write_template_library. The last test repeats the backup checks over generated input.
void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The files in the folder whose names start with `prefix`.
std::vector<fs::path> files_starting(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
    }
    return out;
}

class LibraryFileTest : public ::testing::Test {
protected:
    testing::ScratchDir dir;
    // Initialised from dir, so dir has to stay declared above it.
    fs::path path = dir / "templates.json";
    // 1,765,500,000 seconds after the epoch is 2025-12-12 00:40:00 UTC, the stamp that backup
    // names below spell as 20251212T004000Z. Nothing advances the clock, so repeated resets in one
    // test share that stamp.
    util::ManualClock clock{util::WallTime{} + 1'765'500'000s};
    util::SeededIdSource ids{9};

    LoadedLibrary load() { return load_template_library(path, clock, ids); }
};

constexpr const char* kLegacy =
    R"([{"id":"L1","name":"Old","cue_type":"audio","volume":2.5,"fade_in_ms":100,"fade_out_ms":200,)"
    R"("continue_mode":"manual","pre_wait_ms":0,"post_wait_ms":0,"collapsed":false}])";

TEST_F(LibraryFileTest, EachKindOfFileEndsInItsOutcome) {
    const std::string current =
        write_template_library(TemplateLibrary{"1.0.0", create_default_templates(clock, ids).templates});
    // A count of 6 is the size of the default set, so in the failing rows it shows that the file's
    // own content was dropped; 0 and 1 count the file's own records. The "current" row also has 6
    // because its text is built from the defaults.
    const struct {
        const char* what;
        std::string bytes;
        LibraryLoad outcome;
        std::size_t templates;
    } cases[] = {
        {"current", current, LibraryLoad::current, 6},
        {"empty list", "[]", LibraryLoad::migrated, 0},
        {"legacy", kLegacy, LibraryLoad::migrated, 1},
        {"other version", R"({"schema_version":"1.0","templates":[]})", LibraryLoad::unsupported_version, 6},
        {"trimmed version", R"({"schema_version":" 1.0.0","templates":[]})", LibraryLoad::unsupported_version, 6},
        {"empty object", "{}", LibraryLoad::unparsable, 6},
        {"one bad template", R"({"schema_version":"1.0.0","templates":[{"id":"x"}]})", LibraryLoad::unparsable, 6},
        {"byte order mark", "\xEF\xBB\xBF[]", LibraryLoad::unparsable, 6},
        {"not UTF-8", "[\"\xff\"]", LibraryLoad::unreadable, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs an empty folder: with the clock fixed, a backup left by an earlier reset
        // would hold the plain name and push this one to a "-2" suffix.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        write(path, c.bytes);
        const LoadedLibrary loaded = load();
        EXPECT_EQ(loaded.outcome, c.outcome);
        EXPECT_EQ(loaded.library.schema_version, "1.0.0");
        EXPECT_EQ(loaded.library.templates.size(), c.templates);
        const bool reset = c.outcome != LibraryLoad::current && c.outcome != LibraryLoad::migrated;
        EXPECT_EQ(loaded.saved, reset);
        EXPECT_EQ(loaded.backup.has_value(), reset);
        if (reset) {
            // The defaults handed to the caller are the very ones written, ids included; a second
            // set generated for the file would differ.
            EXPECT_EQ(read_file(path), write_template_library(loaded.library));
            ASSERT_TRUE(loaded.backup);
            EXPECT_EQ(loaded.backup->filename(), "templates.json.bak-20251212T004000Z");
            EXPECT_EQ(read_file(*loaded.backup), c.bytes);
        } else {
            EXPECT_EQ(read_file(path), c.bytes);
        }
        EXPECT_TRUE(files_starting(dir.path(), "templates.json.tmp").empty());
    }
}

TEST_F(LibraryFileTest, AMissingFileGivesTheDefaultsAndCreatesNothing) {
    const LoadedLibrary loaded = load_template_library(dir / "sub" / "templates.json", clock, ids);
    EXPECT_EQ(loaded.outcome, LibraryLoad::missing);
    EXPECT_EQ(loaded.library.templates.size(), 6u);
    EXPECT_FALSE(fs::exists(dir / "sub"));
    // An empty path counts as a missing file, not as an error of its own.
    EXPECT_EQ(load_template_library("", clock, ids).outcome, LibraryLoad::missing);
}

TEST_F(LibraryFileTest, AMigratedLibraryKeepsOldIdsAndLeavesTheFile) {
    // Joins two copies of the record into one array: the first piece loses both brackets, the
    // second only its opening one, giving [record,record].
    write(path, std::string("[") + std::string(kLegacy).substr(1, std::string(kLegacy).size() - 2) + "," +
                    std::string(kLegacy).substr(1));
    const LoadedLibrary loaded = load();
    ASSERT_EQ(loaded.outcome, LibraryLoad::migrated);
    ASSERT_EQ(loaded.library.templates.size(), 2u);
    EXPECT_EQ(loaded.library.templates[0].id, "L1");
    // Repeated ids are kept as they are, so code using a migrated library can't rely on ids being
    // unique.
    EXPECT_EQ(loaded.library.templates[1].id, "L1");
    EXPECT_EQ(loaded.library.templates[0].created_at, util::now_time_text(clock));
}

TEST_F(LibraryFileTest, SuccessiveResetsKeepEveryOldFile) {
    write(path, "{}");
    ASSERT_TRUE(load().backup);
    write(path, "{\"again\":1}");
    const LoadedLibrary second = load();
    ASSERT_TRUE(second.backup);
    // Both resets fall in the same clock second, so the second backup needs a numbered suffix to
    // avoid overwriting the first.
    EXPECT_EQ(second.backup->filename(), "templates.json.bak-20251212T004000Z-2");
    EXPECT_EQ(read_file(dir / "templates.json.bak-20251212T004000Z"), "{}");
    EXPECT_EQ(read_file(*second.backup), "{\"again\":1}");
}

TEST_F(LibraryFileTest, AFolderAtThePathIsNeitherBackedUpNorReplaced) {
    fs::create_directories(path / "inside");
    const LoadedLibrary loaded = load();
    // The same outcome as the "not UTF-8" row above, but that file was backed up and replaced. A
    // caller must look at backup and saved rather than infer them from the outcome.
    EXPECT_EQ(loaded.outcome, LibraryLoad::unreadable);
    EXPECT_FALSE(loaded.backup);
    EXPECT_FALSE(loaded.saved);
    EXPECT_EQ(loaded.library.templates.size(), 6u);
    EXPECT_TRUE(fs::is_directory(path / "inside"));
}

TEST_F(LibraryFileTest, ALinkedLibraryIsBackedUpFromTheFileItNames) {
    const fs::path real = dir / "real.json";
    write(real, "{}");
    fs::create_symlink(real, path);
    const LoadedLibrary loaded = load();
    ASSERT_TRUE(loaded.backup);
    EXPECT_EQ(read_file(*loaded.backup), "{}");
    // The new content goes into the link's target; renaming a file over path itself would have
    // turned the link into a plain file.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(read_file(real), write_template_library(loaded.library));
}

TEST_F(LibraryFileTest, SavingWritesThroughTheJsonTmpNameAndMakesFolders) {
    const TemplateLibrary library = create_default_templates(clock, ids);
    const fs::path target = dir / "a" / "b" / "lib.txt";
    ASSERT_TRUE(save_templates_at(library, target).has_value());
    const std::string text = read_file(target);
    EXPECT_EQ(text, write_template_library(library));
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\n  \"templates\": [\n    {\n      \"id\": "), std::string::npos);
    // The temporary name swaps the extension, lib.txt giving lib.json.tmp, and must be gone after
    // a successful save.
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "lib.json.tmp"));
    auto reread = json::from_text<TemplateLibrary>(text);
    ASSERT_TRUE(reread.has_value()) << reread.error();
    EXPECT_EQ(*reread, library);
}

TEST_F(LibraryFileTest, AFolderAtTheTargetIsRefusedAndOtherFailuresAnswerTheSystemText) {
    // A folder is never replaced: refused naming it, before anything is written beside it.
    const fs::path target = dir / "lib.json";
    fs::create_directories(target / "x");
    const TemplateLibrary library = create_default_templates(clock, ids);
    auto saved = save_templates_at(library, target);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Not a regular file: " + target.string());
    EXPECT_TRUE(fs::is_directory(target / "x"));
    EXPECT_FALSE(fs::exists(dir / "lib.json.tmp"));

    auto nameless = save_templates_at(TemplateLibrary{"1.0.0", {}}, "");
    ASSERT_FALSE(nameless.has_value());
    EXPECT_EQ(nameless.error(), "No such file or directory (os error 2)");

    // A file where a folder must go.
    write(dir / "plain", "x");
    auto blocked = save_templates_at(TemplateLibrary{"1.0.0", {}}, dir / "plain" / "t.json");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
}

// Random, truncated and mutated library files: loading never crashes, ends
// in one of its outcomes, and whenever the file was replaced its old bytes
// are kept.
TEST_F(LibraryFileTest, HostileFilesNeverLoseTheOldBytes) {
    // Thousands of resets flush the file each time: in memory where the machine has a place for it.
    std::string pattern = "/dev/shm/tiberlin-test-XXXXXX";
    std::optional<fs::path> memory;
    // mkdtemp fills in the X characters in place, so pattern names the created folder afterwards.
    // If it fails, memory stays empty and the fixture's own folder is used.
    if (::mkdtemp(pattern.data()) != nullptr) memory = pattern;
    // A failing ASSERT returns from the test early, so the removal sits in a destructor. The
    // error_code overload keeps a failed removal from throwing there.
    struct Cleanup {
        std::optional<fs::path>& folder;
        ~Cleanup() {
            std::error_code ec;
            if (folder) fs::remove_all(*folder, ec);
        }
    } cleanup{memory};
    if (memory) path = *memory / "templates.json";

    // A fixed seed repeats the same sequence, so the round number in a failure message leads back
    // to the same bytes.
    std::mt19937_64 random(51);
    const std::string current = write_template_library(create_default_templates(clock, ids));
    const std::string seeds[] = {current, kLegacy, R"({"schema_version":"1.0.0","templates":[]})", "[]"};
    // The stray 0x80 and 0xff bytes break UTF-8, which lets rounds reach the unreadable outcome
    // too.
    const std::string alphabet = "{}[]\",:0123456789.-eE truefalsn\\u\x80\xff\n";
    for (int round = 0; round < 10'000; ++round) {
        std::string bytes;
        const std::string& seed = seeds[random() % std::size(seeds)];
        switch (random() % 3) {
            case 0:  // random bytes from JSON's own alphabet
                for (std::size_t n = random() % 64; n > 0; --n) bytes += alphabet[random() % alphabet.size()];
                break;
            case 1:  // truncated
                // The + 1 allows the full length: for "[]" the cut is at 0, 1 or 2 bytes, and 2
                // leaves the seed whole.
                bytes = seed.substr(0, random() % (seed.size() + 1));
                break;
            default:  // mutated
                bytes = seed;
                // One to four bytes are overwritten. A pick may hit the same place twice or write
                // the byte already there, so a mutated file can still load as current. The empty
                // check keeps the modulus from being zero.
                for (int n = 1 + static_cast<int>(random() % 4); n > 0 && !bytes.empty(); --n) {
                    bytes[random() % bytes.size()] = alphabet[random() % alphabet.size()];
                }
        }
        write(path, bytes);
        const LoadedLibrary loaded = load();
        const std::string after = read_file(path);
        switch (loaded.outcome) {
            case LibraryLoad::current:
            case LibraryLoad::migrated:
                ASSERT_EQ(after, bytes) << round;
                ASSERT_FALSE(loaded.backup);
                break;
            case LibraryLoad::unreadable:
            case LibraryLoad::unsupported_version:
            case LibraryLoad::unparsable:
                ASSERT_TRUE(loaded.backup) << round;
                ASSERT_EQ(read_file(*loaded.backup), bytes) << round;
                ASSERT_EQ(after, write_template_library(loaded.library)) << round;
                // Every round has the same timestamp, so backups left in place would pile up under
                // numbered names.
                fs::remove(*loaded.backup);
                break;
            case LibraryLoad::missing:
                FAIL() << round;
        }
        ASSERT_EQ(loaded.library.schema_version, "1.0.0");
    }
}

}  // namespace
}  // namespace tiberlin::templates
