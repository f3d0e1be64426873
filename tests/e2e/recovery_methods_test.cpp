// Autosave, crash recovery and media relinking through the real binary,
// with real files in the process's own folders: what lands on disk, what a
// new process restores after a SIGKILL, and the media methods' replies.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/project_show.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "project/project_samples.hpp"
#include "project/schema/project_file.hpp"
#include "support/files.hpp"

namespace tiberlin::e2e {
namespace {

namespace fs = std::filesystem;

std::string latest(const EngineProcess& engine) {
    return (engine.autosave_dir() / "autosave-latest.lumatrel").string();
}
std::string previous(const EngineProcess& engine) {
    return (engine.autosave_dir() / "autosave-previous.lumatrel").string();
}

std::size_t cue_count_in(const std::string& path) {
    auto parsed = json::parse(tiberlin::testing::read_file(path));
    if (!parsed) return 999;
    const json::Value* list = parsed->find("cue_list");
    const json::Value* cues = list ? list->find("cues") : nullptr;
    return cues && cues->as_array() ? cues->as_array()->size() : 999;
}

std::string create_memo(EngineProcess& engine, std::uint64_t id, const std::string& name) {
    const json::Value created =
        result_of(engine.request(id, "cue.create", R"({"cue_type":"memo","name":")" + name + "\"}"));
    const json::Value* cue_id = created.find("id");
    return cue_id && cue_id->as_string() ? *cue_id->as_string() : "";
}

std::string state_text(EngineProcess& engine, std::uint64_t id) {
    return json::dump(result_of(engine.request(id, "engine.get_state")));
}

TEST(AutosaveMethods, WritesDirtyShowsInTwoGenerations) {
    EngineProcess engine;
    // The harness makes the folder; a write is what must make it.
    fs::remove(engine.autosave_dir());
    EXPECT_EQ(engine.request(1, "engine.autosave"), reply(1, R"({"reason":"not_dirty","saved":false})"));
    EXPECT_FALSE(fs::exists(engine.autosave_dir()));

    create_memo(engine, 2, "One");
    EXPECT_EQ(engine.request(3, "engine.autosave"), reply(3, R"({"path":")" + latest(engine) + R"(","saved":true})"));
    const std::string text = tiberlin::testing::read_file(latest(engine));
    // The project's members first, the origin record last.
    const std::size_t origin = text.find("\"_autosave\": {");
    ASSERT_NE(origin, std::string::npos) << text;
    EXPECT_LT(text.find("\"control_mappings\""), origin);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->as_object()->size(), 13u);
    const json::Value& meta = *parsed->find("_autosave");
    EXPECT_EQ(*meta.find("autosave"), json::Value(true));
    EXPECT_TRUE(meta.find("autosave_timestamp")->as_string()->ends_with("+00:00"));
    EXPECT_EQ(*meta.find("source_project_name"), json::Value("Untitled Show"));
    EXPECT_TRUE(meta.find("source_project_path")->is_null());
    EXPECT_EQ(*meta.find("source_project_dirty"), json::Value(true));
    EXPECT_NE(state_text(engine, 4).find(R"("project_dirty":true)"), std::string::npos);

    create_memo(engine, 5, "Two");
    ASSERT_EQ(engine.request(6, "engine.autosave"), reply(6, R"({"path":")" + latest(engine) + R"(","saved":true})"));
    std::ofstream(engine.autosave_dir() / "x.tmp") << "stale";
    create_memo(engine, 7, "Three");
    ASSERT_EQ(engine.request(8, "engine.autosave"), reply(8, R"({"path":")" + latest(engine) + R"(","saved":true})"));
    EXPECT_EQ(cue_count_in(latest(engine)), 3u);
    EXPECT_EQ(cue_count_in(previous(engine)), 2u);
    EXPECT_FALSE(fs::exists(engine.autosave_dir() / "x.tmp"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(AutosaveMethods, AFolderBelowAFileIsReported) {
    EngineProcess::Options options;
    const fs::path blocker = fs::temp_directory_path() / ("tiberlin-autosave-blocker-" + std::to_string(::getpid()));
    std::ofstream(blocker) << "x";
    options.env["LUMATREL_AUTOSAVE_DIR"] = (blocker / "D").string();
    EngineProcess engine(options);
    create_memo(engine, 1, "One");
    EXPECT_EQ(
        engine.request(2, "engine.autosave"),
        error(2, -32000, "Autosave manager init failed: Cannot create autosave dir: Not a directory (os error 20)"));
    EXPECT_EQ(engine.request(3, "recovery.get_status"), reply(3, R"({"available":false})"));
    EXPECT_EQ(engine.close_and_wait(), 0);
    fs::remove(blocker);
}

TEST(AutosaveMethods, OnlyAPreviousFile) {
    EngineProcess engine;
    create_memo(engine, 1, "One");
    ASSERT_EQ(engine.request(2, "engine.autosave"), reply(2, R"({"path":")" + latest(engine) + R"(","saved":true})"));
    fs::rename(latest(engine), previous(engine));

    const json::Value status = result_of(engine.request(3, "recovery.get_status"));
    EXPECT_EQ(*status.find("available"), json::Value(false));
    EXPECT_EQ(*status.find("has_latest"), json::Value(false));
    EXPECT_EQ(*status.find("has_previous"), json::Value(true));
    EXPECT_TRUE(status.find("latest")->is_null());
    EXPECT_TRUE(status.find("previous")->is_object());
    EXPECT_EQ(engine.request(4, "recovery.restore_latest"), error(4, -32000, "No latest autosave found"));
    EXPECT_EQ(engine.request(5, "recovery.discard"), reply(5, R"({"discarded":true})"));
    EXPECT_FALSE(fs::exists(previous(engine)));
    EXPECT_FALSE(fs::exists(latest(engine)));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(AutosaveMethods, HostileAutosaveFilesCountAsAbsent) {
    EngineProcess engine;
    fs::create_directories(engine.autosave_dir());
    create_memo(engine, 1, "One");
    ASSERT_EQ(engine.request(2, "engine.autosave"), reply(2, R"({"path":")" + latest(engine) + R"(","saved":true})"));
    const std::string good = tiberlin::testing::read_file(latest(engine));
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::uint64_t id = 10;
    for (int round = 0; round < 1000; ++round) {
        std::string content;
        if (round % 2 == 0) {
            content = good.substr(0, next() % good.size());
        } else {
            content.resize(next() % 512);
            for (char& c : content) c = static_cast<char>(next() & 0xff);
        }
        std::ofstream(latest(engine), std::ios::binary | std::ios::trunc) << content;
        const json::Value status = result_of(engine.request(id++, "recovery.get_status"));
        ASSERT_TRUE(status.find("has_latest")) << round;
        ASSERT_EQ(*status.find("has_latest"), json::Value(false)) << round;
        if (round % 100 == 0) {
            ASSERT_EQ(engine.request(id, "recovery.restore_latest"), error(id, -32000, "No latest autosave found"));
            ++id;
        }
    }
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(AutosaveMethods, ANewProcessRestoresTheShowAfterAKill) {
    EngineProcess first;
    const fs::path show_folder = first.root() / "S";
    fs::create_directories(show_folder);
    const std::string gala = (show_folder / "Gala.json").string();
    project::ProjectFile file = project::testing::full_project();
    std::ofstream(gala) << project::write_project_file(file);
    ASSERT_EQ(first.request(1, "project.load", R"({"path":")" + gala + R"("})"), reply(1, "null"));
    create_memo(first, 2, "Added one");
    create_memo(first, 3, "Added two");
    ASSERT_EQ(first.request(4, "variable.set_runtime_value", R"({"id":"v1","value":{"type":"number","value":9}})"),
              reply(4, "null"));
    ASSERT_EQ(first.request(5, "engine.autosave"), reply(5, R"({"path":")" + latest(first) + R"(","saved":true})"));
    first.kill_now();

    EngineProcess::Options options;
    options.env["LUMATREL_AUTOSAVE_DIR"] = first.autosave_dir().string();
    EngineProcess second(options);
    EXPECT_EQ(second.request(1, "recovery.restore_latest"), reply(1, R"({"from":"latest","restored":true})"));
    std::size_t updates = 0;
    for (const std::string& line : second.events()) updates += line.find("cue_list_updated") != std::string::npos;
    EXPECT_EQ(updates, 1u);

    const json::Value state = result_of(second.request(2, "engine.get_state"));
    const std::string text = json::dump(state);
    EXPECT_EQ(*state.find("current_project_path"), json::Value(gala));
    EXPECT_EQ(*state.find("project_dirty"), json::Value(true));
    EXPECT_NE(text.find("Added one"), std::string::npos);
    EXPECT_NE(text.find("Added two"), std::string::npos);
    EXPECT_NE(text.find(R"("fps30")"), std::string::npos);
    EXPECT_NE(text.find(R"("id":"side")"), std::string::npos);
    EXPECT_NE(text.find(R"("id":"map1")"), std::string::npos);
    EXPECT_NE(text.find(R"("value":9)"), std::string::npos);

    // An edit and its undo leave the restored show dirty; a save cleans it.
    create_memo(second, 3, "Undone");
    ASSERT_NE(second.request(4, "engine.undo"), std::nullopt);
    EXPECT_NE(state_text(second, 5).find(R"("project_dirty":true)"), std::string::npos);
    ASSERT_EQ(second.request(6, "project.save", R"({"path":")" + gala + R"("})"), reply(6, "null"));
    EXPECT_NE(state_text(second, 7).find(R"("project_dirty":false)"), std::string::npos);
    EXPECT_EQ(second.close_and_wait(), 0);
}

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// The cue's record as the state shows it; null when there is none.
json::Value cue_in_state(EngineProcess& engine, std::uint64_t id, const std::string& cue_id) {
    const json::Value state = result_of(engine.request(id, "engine.get_state"));
    const json::Value* list = state.find("cue_list");
    const json::Value* cues = list ? list->find("cues") : nullptr;
    if (!cues || !cues->as_array()) return {};
    for (const json::Value& cue : *cues->as_array()) {
        if (const json::Value* found = cue.find("id"); found && *found == json::Value(cue_id)) return cue;
    }
    return {};
}

std::string file_path_of(EngineProcess& engine, std::uint64_t id, const std::string& cue_id) {
    const json::Value cue = cue_in_state(engine, id, cue_id);
    const json::Value* path = cue.find("file_path");
    return path && path->as_string() ? *path->as_string() : "<none>";
}

TEST(MediaMethods, ParameterChecksAndEmptyAnswers) {
    EngineProcess engine;
    ASSERT_TRUE(load(engine, 1,
                     {read_cue(R"("id":"a1","name":"A","cue_type":"audio","file_path":"/gone/a.wav")"),
                      read_cue(R"("id":"i1","name":"I","cue_type":"image","image_path":"/gone/i.png")")}));
    const std::string gone = (engine.root() / "none.wav").string();
    struct Case {
        std::string method, params;
        std::string expected;  // the whole reply for id 10
    };
    const Case cases[] = {
        {"media.set_search_roots", R"({"paths":["","/Media",3]})", reply(10, R"({"roots":["/Media"]})")},
        {"media.set_search_roots", R"({"paths":"/Media"})", error(10, -32602, "Missing or invalid paths")},
        {"media.compute_recovery_plan", R"({"path":"/x"})", error(10, -32602, "Missing cue_id")},
        {"media.compute_recovery_plan", R"({"cue_id":"a1"})", error(10, -32602, "Missing path")},
        {"media.compute_recovery_plan", R"({"cue_id":"a1","path":")" + gone + R"("})",
         error(10, -32000, "Anchor file does not exist: " + gone)},
        {"media.compute_recovery_plan_from_folder", "{}", error(10, -32602, "Missing folder")},
        {"media.compute_recovery_plan_from_folder", R"({"folder":")" + gone + R"("})",
         error(10, -32000, "Selected folder does not exist: " + gone)},
        {"media.apply_recovery_plan", "{}", error(10, -32602, "Missing or invalid updates")},
        {"media.apply_recovery_plan",
         R"({"updates":[{"cue_id":"a1","field":"file_path"},{"cue_id":"a1","field":"file_path"},{"field":"file_path"}]})",
         error(10, -32602, "Invalid update at index 2: cue_id and field are required")},
        {"media.apply_recovery_plan", R"({"updates":[]})", reply(10, R"({"affected":0})")},
        {"media.relink_intelligent", R"({"field":"file_path"})", error(10, -32602, "Missing cue_id")},
        {"media.relink_intelligent", R"({"cue_id":"a1","field":"audio_path"})",
         error(10, -32602, "Missing or invalid field")},
        {"media.resolve_missing_media", "", reply(10, R"({"ambiguous":0,"missing":2,"resolved":0})")},
        {"cue.relink_media_many", R"({"updates":[]})", error(10, -32602, "Missing updates")},
        {"cue.relink_media_many", R"({"updates":[{"cue_id":"a1","field":"audio_path","path":"/x"}]})",
         error(10, -32602, "Update 0 has unsupported field 'audio_path'")},
        {"cue.relink_media_many", R"({"updates":[{"cue_id":"a1","field":"file_path"}]})",
         error(10, -32602, "Update 0 path must be a string or null")},
        {"cue.relink_media_many", R"({"updates":[7]})", error(10, -32602, "Update 0 is not an object")},
        {"cue.replace_media_many",
         R"({"updates":[{"cue_id":"a1","field":"file_path","path":"/b.wav"},{"cue_id":"x9","field":"file_path","path":null}]})",
         error(10, -32000, "Cue x9 not found")},
        {"cue.relink_media_many", R"({"updates":[{"cue_id":"i1","field":"file_path","path":"/b.wav"}]})",
         error(10, -32000, "Field mismatch for cue i1: expected ImagePath, got FilePath")},
        {"cue.relink_media_many", R"({"updates":[{"cue_id":"a1","field":"file_path","path":"/gone/a.wav"}]})",
         reply(10, R"({"affected":0})")},
    };
    for (const Case& c : cases) EXPECT_EQ(engine.request(10, c.method, c.params), c.expected) << c.method << c.params;
    EXPECT_EQ(file_path_of(engine, 11, "a1"), "/gone/a.wav");
    EXPECT_EQ(json::dump(result_of(engine.request(12, "engine.journal_state"))),
              R"({"can_redo":false,"can_undo":false,"count":0,"cursor":0})");

    ASSERT_EQ(engine.request(13, "engine.set_show_lock", R"({"locked":true})"), reply(13, "null"));
    EXPECT_EQ(engine.request(14, "cue.replace_media_many", "{}"), error(14, -32001, "Show is locked"));
    EXPECT_EQ(engine.request(15, "media.resolve_missing_media"), error(15, -32000, "Show is locked"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(MediaMethods, PlansAndRelinks) {
    EngineProcess engine;
    const std::string t = engine.root().string();
    touch(engine.root() / "New/Show/a.wav");
    touch(engine.root() / "New/Show/b.wav");
    touch(engine.root() / "pick/one/hit.wav");
    touch(engine.root() / "pick/two/hit.wav");
    touch(engine.root() / "pick/deep/solo.wav");
    // A link back to the chosen folder: the plan still ends, each file once.
    fs::create_directory_symlink(engine.root() / "pick", engine.root() / "pick/deep/loop");
    ASSERT_TRUE(load(engine, 1,
                     {read_cue(R"("id":"a","name":"A","cue_type":"audio","file_path":")" + t + R"(/Old/Show/a.wav")"),
                      read_cue(R"("id":"b","name":"B","cue_type":"audio","file_path":")" + t + R"(/Old/Show/b.wav")"),
                      read_cue(R"("id":"h","name":"H","cue_type":"audio","file_path":"/gone/hit.wav")"),
                      read_cue(R"("id":"s","name":"S","cue_type":"audio","file_path":"/gone/solo.wav")"),
                      read_cue(R"("id":"u","name":"U","cue_type":"audio","file_path":"/Old/Media/HIT.wav")"),
                      read_cue(R"("id":"l","name":"L","cue_type":"audio","file_path":"/old/media/hit.wav")"),
                      read_cue(R"("id":"v","name":"V","cue_type":"video","video_path":"/Old/Media/HIT.wav")")}));

    const auto plan =
        engine.request(2, "media.compute_recovery_plan", R"({"cue_id":"a","path":")" + t + R"(/New/Show/a.wav"})");
    ASSERT_TRUE(plan);
    EXPECT_NE(plan->find(R"("result":{"ambiguous":[],"ambiguous_count":0,"automatic_assets":2,)"), std::string::npos)
        << *plan;
    EXPECT_NE(plan->find(R"({"confidence":"exact_root","cue_id":"b","field":"file_path","proposed_path":")" + t +
                         R"(/New/Show/b.wav","stored_path":")" + t + R"(/Old/Show/b.wav"})"),
              std::string::npos)
        << *plan;
    EXPECT_NE(plan->find(R"("new_root":")" + t + R"(/New","old_root":")" + t + R"(/Old"})"), std::string::npos)
        << *plan;

    const json::Value folder =
        result_of(engine.request(3, "media.compute_recovery_plan_from_folder", R"({"folder":")" + t + R"(/pick"})"));
    const std::string folder_text = json::dump(folder);
    EXPECT_NE(folder_text.find(R"({"candidates":[")" + t + R"(/pick/one/hit.wav",")" + t +
                               R"(/pick/two/hit.wav"],"cue_id":"h")"),
              std::string::npos)
        << folder_text;
    EXPECT_NE(folder_text.find(R"("confidence":"filename_unique","cue_id":"s")"), std::string::npos) << folder_text;
    EXPECT_EQ(folder_text.find("exact_root"), std::string::npos);
    EXPECT_EQ(folder_text.find("strong_suffix"), std::string::npos);

    EXPECT_EQ(
        engine.request(4, "media.relink_intelligent", R"({"cue_id":"u","field":"file_path","path":"/New/hit.wav"})"),
        reply(4, R"({"affected":2})"));
    EXPECT_EQ(file_path_of(engine, 5, "l"), "/New/hit.wav");
    const json::Value video = cue_in_state(engine, 6, "v");
    ASSERT_NE(video.find("video_path"), nullptr);
    EXPECT_EQ(*video.find("video_path"), json::Value("/Old/Media/HIT.wav"));
    EXPECT_EQ(json::dump(result_of(engine.request(7, "engine.journal_state"))),
              R"({"can_redo":false,"can_undo":true,"count":1,"cursor":1})");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(MediaMethods, LoadRelinksMediaFoundBesideTheProject) {
    EngineProcess engine;
    touch(engine.root() / "Audio" / "a.wav");
    ASSERT_TRUE(load(engine, 1,
                     {read_cue(R"("id":"a","name":"A","cue_type":"audio","file_path":"/gone/a.wav")"),
                      read_cue(R"("id":"e","name":"E","cue_type":"audio","file_path":"")")}));
    EXPECT_EQ(file_path_of(engine, 2, "a"), (engine.root() / "Audio" / "a.wav").string());
    EXPECT_EQ(file_path_of(engine, 3, "e"), "");
    EXPECT_EQ(json::dump(result_of(engine.request(4, "engine.journal_state"))),
              R"({"can_redo":false,"can_undo":false,"count":0,"cursor":0})");
    EXPECT_NE(state_text(engine, 5).find(R"("project_dirty":false)"), std::string::npos);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
