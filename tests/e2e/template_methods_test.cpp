// The template library through the real binary: what start-up makes of the
// file it finds, as template.list shows it, what it logs and what it leaves
// on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "template/template_record.hpp"

namespace tiberlin::e2e {
namespace {

namespace fs = std::filesystem;

// An engine started on a library file of the test's own.
struct LibraryRun {
    tiberlin::testing::ScratchDir dir;
    // Members are initialised in declaration order and this initialiser reads dir, so dir has to
    // stay above it. Nothing exists at the path until write() is called.
    fs::path path = dir / "templates.json";

    // The child learns the path from its environment, and the library is read at start-up, so
    // write() has to come before this call.
    EngineProcess start() {
        EngineProcess::Options options;
        options.env["LUMATREL_TEMPLATES_PATH"] = path.string();
        return EngineProcess(options);
    }
    // Binary mode puts the bytes on disk unchanged, and the stream closes on return, so an engine
    // started afterwards finds the whole file.
    void write(const std::string& bytes) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Matches by prefix because the rest of a backup's name varies. Directory order is
    // unspecified, so callers check the count before they take an element.
    std::vector<fs::path> backups() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().starts_with("templates.json.bak-")) out.push_back(entry.path());
        }
        return out;
    }
};

// Works on a template.list result and on a parsed library file alike. Nothing is checked on the
// way: the value must hold a templates array whose entries each have a string name.
std::vector<std::string> names_of(const json::Value& library) {
    std::vector<std::string> out;
    for (const json::Value& t : *library.find("templates")->as_array()) out.push_back(*t.find("name")->as_string());
    return out;
}

// The template library's warnings among the log lines.
std::size_t template_warnings(const std::string& log) {
    std::size_t n = 0;
    std::size_t start = 0;
    while (start < log.size()) {
        // The last line may lack a newline: find then gives npos, min turns that into log.size(),
        // and the next start lies past the end, which ends the loop.
        const std::size_t end = std::min(log.find('\n', start), log.size());
        const std::string_view line(log.data() + start, end - start);
        // Both marks must be on the same line, so warnings of other modules and the template
        // module's lower levels are not counted.
        if (line.find(" WARN ") != std::string_view::npos &&
            line.find(" tiberlin::template: ") != std::string_view::npos) {
            ++n;
        }
        start = end + 1;
    }
    return n;
}

// Compared as a vector, so the order of the defaults is checked as well as their names.
const std::vector<std::string> kDefaultNames = {"Standard Audio",    "Music Fade",  "Wait 5s",
                                                "AutoContinue Wait", "Empty Group", "Memo Note"};

TEST(TemplateMethods, NoFileGivesTheDefaultsAndCreatesNone) {
    LibraryRun run;
    EngineProcess engine = run.start();
    const json::Value library = result_of(engine.request(1, "template.list"));
    EXPECT_EQ(*library.find("schema_version"), json::Value("1.0.0"));
    EXPECT_EQ(names_of(library), kDefaultNames);
    const json::Value& music = (*library.find("templates")->as_array())[1];
    // 0.800000011920929 is 0.8 held in a 32-bit float and widened to double for the reply.
    EXPECT_EQ(json::dump(*music.find("payload")),
              R"({"fields":{"category":"music","continue_mode":"manual","fade_in_ms":2000,"fade_out_ms":3000,)"
              R"("volume":0.800000011920929},"type":"property_preset"})");
    EXPECT_EQ(engine.close_and_wait(), 0);
    EXPECT_FALSE(fs::exists(run.path));
    EXPECT_EQ(template_warnings(engine.stderr_text()), 0u) << engine.stderr_text();
}

// An empty array is valid in the old format, so only the first attempt fails: one warning, no
// defaults put in its place and no rewrite of the file.
TEST(TemplateMethods, AnEmptyOldFormatListIsAnEmptyLibrary) {
    LibraryRun run;
    run.write("[]");
    EngineProcess engine = run.start();
    EXPECT_EQ(engine.request(1, "template.list"), reply(1, R"({"schema_version":"1.0.0","templates":[]})"));
    EXPECT_EQ(engine.close_and_wait(), 0);
    const std::string log = engine.stderr_text();
    EXPECT_EQ(template_warnings(log), 1u) << log;
    // The expected text stops before the column number, which is left open.
    EXPECT_EQ(
        count_of(log, "Failed to load new-format template library at \"" + run.path.string() +
                          "\": invalid length 0, expected struct TemplateLibrary with 2 elements at line 1 column "),
        1u)
        << log;
    EXPECT_EQ(count_of(log, ". Trying legacy migration."), 1u) << log;
    EXPECT_EQ(tiberlin::testing::read_file(run.path), "[]");
}

// The record has no audio_bus_id, duration_ms or semantic_tags; the preset gets null, 0 and an
// empty list for them, and cue type audio becomes category music.
TEST(TemplateMethods, AnOldFormatRecordBecomesAPresetAndTheFileStays) {
    LibraryRun run;
    const std::string legacy =
        R"([{"id":"L1","name":"Old","cue_type":"audio","volume":2.5,"fade_in_ms":100,"fade_out_ms":200,)"
        R"("continue_mode":"manual","pre_wait_ms":0,"post_wait_ms":0,"collapsed":false}])";
    run.write(legacy);
    EngineProcess engine = run.start();
    const json::Value library = result_of(engine.request(1, "template.list"));
    const auto& templates = *library.find("templates")->as_array();
    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(*templates[0].find("id"), json::Value("L1"));
    EXPECT_EQ(*templates[0].find("kind"), json::Value("property_preset"));
    EXPECT_EQ(
        json::dump(*templates[0].find("payload")->find("fields")),
        R"({"audio_bus_id":null,"category":"music","collapsed":false,"continue_mode":"manual","duration_ms":0,)"
        R"("fade_in_ms":100,"fade_out_ms":200,"post_wait_ms":0,"pre_wait_ms":0,"semantic_tags":[],"volume":2.5})");
    EXPECT_EQ(engine.close_and_wait(), 0);
    // The migration stays in memory: the file keeps its bytes and no backup is made.
    EXPECT_EQ(tiberlin::testing::read_file(run.path), legacy);
    EXPECT_TRUE(run.backups().empty());
}

TEST(TemplateMethods, AnUnsupportedVersionIsResetWithTheOldFileKept) {
    LibraryRun run;
    // Apart from the version this is a well-formed library. 1.0 is not accepted as short for
    // 1.0.0.
    const std::string old = R"({"schema_version":"1.0","templates":[]})";
    run.write(old);
    EngineProcess engine = run.start();
    const auto listed = engine.request(1, "template.list");
    const json::Value library = result_of(listed);
    EXPECT_EQ(names_of(library), kDefaultNames);
    EXPECT_EQ(engine.close_and_wait(), 0);
    const std::string log = engine.stderr_text();
    EXPECT_EQ(template_warnings(log), 1u) << log;
    EXPECT_EQ(count_of(log, "Template library at \"" + run.path.string() +
                                "\" has unsupported schema version 1.0 (expected 1.0.0). Resetting to defaults."),
              1u)
        << log;

    const auto backups = run.backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(tiberlin::testing::read_file(backups[0]), old);
    // The file is the listed library, members in declaration order.
    const std::string file = tiberlin::testing::read_file(run.path);
    // Reading the file back through the typed reader and turning it into a value again makes it
    // comparable with the reply, whatever the layout and member order of the text.
    auto reread = json::from_text<templates::TemplateLibrary>(file);
    ASSERT_TRUE(reread.has_value()) << reread.error();
    EXPECT_EQ(json::to_value(*reread), library);
    // The first 48 characters are the opening brace, the version line and the start of the list,
    // which fixes the two-space indent.
    EXPECT_EQ(file.substr(0, 48), "{\n  \"schema_version\": \"1.0.0\",\n  \"templates\": [\n");
    EXPECT_NE(file.find("\"volume\": 1.0,"), std::string::npos);
    // The file shows the float in its short form, 0.8, where the reply shows the widened digits.
    EXPECT_NE(file.find("\"volume\": 0.8,"), std::string::npos);
    EXPECT_NE(file.find("\"tags\": [\n"), std::string::npos);
    EXPECT_NE(file.find("\"items\": []"), std::string::npos);
    EXPECT_EQ(file.back(), '}');
    // No temporary file may be left beside the library after the reset.
    EXPECT_FALSE(fs::exists(run.dir / "templates.json.tmp"));
}

TEST(TemplateMethods, NeitherFormatLogsTwiceAndWritesTheDefaults) {
    LibraryRun run;
    // An object without the library's members fails the new format, and not being a list it fails
    // the old one too, hence two warnings.
    run.write("{}");
    EngineProcess engine = run.start();
    EXPECT_EQ(names_of(result_of(engine.request(1, "template.list"))), kDefaultNames);
    EXPECT_EQ(engine.close_and_wait(), 0);
    const std::string log = engine.stderr_text();
    EXPECT_EQ(template_warnings(log), 2u) << log;
    EXPECT_EQ(count_of(log, "Trying legacy migration."), 1u) << log;
    EXPECT_EQ(count_of(log, "Failed to parse legacy templates at \"" + run.path.string() + "\": "), 1u) << log;
    const auto backups = run.backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(tiberlin::testing::read_file(backups[0]), "{}");
    auto written = json::parse(tiberlin::testing::read_file(run.path));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(names_of(*written), kDefaultNames);
}

}  // namespace
}  // namespace tiberlin::e2e
