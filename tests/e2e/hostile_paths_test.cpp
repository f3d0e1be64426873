// Paths a front end (or whoever writes to the engine's stdin) may send that
// name something other than a plain project file: a NUL inside the text, a
// FIFO, a device behind a link, a file too large to hold, a link to save
// through. Each is refused or handled at once, and the engine keeps
// answering around it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/files.hpp"
#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

const std::string kNulRefused = "Invalid path: contains a NUL character";

using tiberlin::testing::read_file;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

std::string path_params(const std::string& path) { return R"({"path":")" + path + R"("})"; }

std::string show_name(EngineProcess& engine, std::uint64_t id) {
    const json::Value metadata = result_of(engine.request(id, "project.get_metadata"));
    const json::Value* name = metadata.find("name");
    return name && name->as_string() ? *name->as_string() : "<none>";
}

TEST(HostilePaths, ANulInAProjectPathIsRefusedAndTouchesNoFile) {
    EngineProcess engine;
    const fs::path shows = engine.root() / "shows";
    fs::create_directories(shows);
    const std::string dir = shows.string();

    // The text ends in ".json"; the system would have taken it for "victim".
    std::ofstream(shows / "victim") << "precious";
    const auto victim_time = fs::last_write_time(shows / "victim");
    EXPECT_EQ(engine.request(1, "project.save", path_params(dir + R"(/victim\u0000.json)")),
              error(1, -32000, kNulRefused));

    // Loading a good file under a name that only starts with it.
    EXPECT_EQ(engine.request(2, "project.new", R"({"name":"Current"})").has_value(), true);
    EXPECT_EQ(engine.request(3, "project.save", path_params(dir + "/good.json")), reply(3, "null"));
    EXPECT_EQ(engine.request(4, "project.new", R"({"name":"Unsaved"})").has_value(), true);
    const auto before = names_in(shows);
    EXPECT_EQ(engine.request(5, "project.load", path_params(dir + R"(/good.json\u0000.json)")),
              error(5, -32003, "Malformed project file: " + kNulRefused));
    EXPECT_EQ(show_name(engine, 6), "Unsaved");

    EXPECT_EQ(read_file(shows / "victim"), "precious");
    EXPECT_EQ(fs::last_write_time(shows / "victim"), victim_time);
    EXPECT_EQ(names_in(shows), before);
    EXPECT_EQ(before, (std::set<std::string>{"good.json", "victim"}));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(HostilePaths, ANulInACueMediaPathIsRefusedAndChangesNothing) {
    EngineProcess engine;
    const std::string media = (engine.root() / "hit.wav").string();
    EXPECT_EQ(engine.request(1, "cue.create", R"({"cue_type":"audio","file_path":")" + media + R"(\u0000.wav"})"),
              error(1, -32602, kNulRefused));
    EXPECT_EQ(engine.request(2, "cue.create_many",
                             R"({"items":[{"cue_type":"audio"},{"cue_type":"video","file_path":"/a\u0000"}]})"),
              error(2, -32602, kNulRefused));

    const json::Value created = result_of(engine.request(3, "cue.create", R"({"cue_type":"image"})"));
    const std::string id = *created.find("id")->as_string();
    EXPECT_EQ(engine.request(4, "cue.update", R"({"id":")" + id + R"(","name":"Renamed","image_path":"/x\u0000"})"),
              error(4, -32602, kNulRefused));
    const json::Value state = result_of(engine.request(5, "engine.journal_state"));
    EXPECT_EQ(json::dump(*state.find("count")), "1");  // the one create
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(HostilePaths, FilesThatAreNoRegularFileOrTooLargeAreRefusedPromptly) {
    EngineProcess engine;
    const fs::path shows = engine.root() / "shows";
    fs::create_directories(shows);
    const fs::path fifo = shows / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = shows / "zero.json";
    fs::create_symlink("/dev/zero", zero);
    const fs::path huge = shows / "huge.json";
    std::ofstream(huge).close();
    fs::resize_file(huge, std::uintmax_t{600} << 20);  // sparse: no blocks on disk

    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {fifo, "Not a regular file: " + fifo.string()},
        {zero, "Not a regular file: " + zero.string()},
        {huge, "Project file is too large: " + huge.string()},
        {shows, "Project path must have a .json or .lumatrel extension"},
    };
    std::uint64_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(engine.request(id, "engine.ping"), reply(id, R"("pong")"));
        ++id;
        const auto started = steady_clock::now();
        const auto answer = engine.request(id, "project.load", path_params(c.path.string()), std::chrono::seconds(5));
        const auto took = steady_clock::now() - started;
        const int code = c.message.starts_with("Project path") ? -32003 : -32000;
        const std::string prefix = code == -32003 ? "Malformed project file: " : "Failed to load project: ";
        EXPECT_EQ(answer, error(id, code, prefix + c.message));
        // Meant to be immediate; the bound only catches a hang.
        EXPECT_LT(took, std::chrono::seconds(3));
        ++id;
        EXPECT_EQ(engine.request(id, "engine.ping"), reply(id, R"("pong")"));
        ++id;
    }
    EXPECT_EQ(show_name(engine, id), "Untitled Show");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(HostilePaths, SavingThroughALinkWritesTheFileItPointsTo) {
    EngineProcess engine;
    const fs::path real_dir = engine.root() / "library";
    fs::create_directories(real_dir);
    const fs::path real = real_dir / "gala.json";
    std::ofstream(real) << "{}";
    const fs::path link = engine.root() / "current.json";
    fs::create_symlink("library/gala.json", link);

    EXPECT_EQ(engine.request(1, "project.new", R"({"name":"Gala"})").has_value(), true);
    EXPECT_EQ(engine.request(2, "project.save", path_params(link.string())), reply(2, "null"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "library/gala.json");
    auto saved = json::parse(read_file(real));
    ASSERT_TRUE(saved.has_value()) << read_file(real);
    EXPECT_EQ(*saved->find("metadata")->find("name"), json::Value("Gala"));
    EXPECT_FALSE(fs::exists(engine.root() / "current.json.tmp"));
    EXPECT_FALSE(fs::exists(real_dir / "gala.json.tmp"));

    // And the show loads back through the same link.
    EXPECT_EQ(engine.request(3, "project.new", R"({"name":"Other"})").has_value(), true);
    EXPECT_EQ(engine.request(4, "project.load", path_params(link.string())), reply(4, "null"));
    EXPECT_EQ(show_name(engine, 5), "Gala");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
