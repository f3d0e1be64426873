// The project methods through the real binary: new, save and load with
// their refusals, the three destination profile lists read strictly or
// leniently, and the audio buses, none of which a refused request changes.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

json::Value error_of(const std::optional<std::string>& line) {
    if (!line) return {};
    auto parsed = json::parse(*line);
    const json::Value* e = parsed ? parsed->find("error") : nullptr;
    return e ? *e : json::Value();
}

std::string buses_in_state(EngineProcess& engine, std::uint64_t id) {
    const json::Value state = result_of(engine.request(id, "engine.get_state"));
    const json::Value* buses = state.find("audio_buses");
    return buses ? json::dump(*buses) : "<none>";
}

std::uint64_t project_journal_count(EngineProcess& engine, std::uint64_t id) {
    const json::Value status = result_of(engine.request(id, "engine.journal_state"));
    const json::Value* count = status.find("count");
    return count && count->as_u64() ? *count->as_u64() : 999;
}

TEST(ProjectMethods, ProfileUpdatesWithoutAListAreRefusedAndChangeNothing) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "project.update_osc_target_profiles", "{}"),
              error(1, -32000, "Missing profiles array"));
    EXPECT_EQ(engine.request(2, "project.update_midi_output_profiles", "{}"),
              error(2, -32000, "Missing profiles array"));
    EXPECT_EQ(engine.request(3, "project.update_http_endpoint_profiles", R"({"profiles":{}})"),
              error(3, -32000, "Missing profiles array"));

    const json::Value invalid =
        error_of(engine.request(4, "project.update_osc_target_profiles", R"({"profiles":{"id":"a"}})"));
    const json::Value* message = invalid.find("message");
    ASSERT_TRUE(message && message->as_string());
    EXPECT_EQ(message->as_string()->rfind("Invalid OSC target profiles: ", 0), 0u) << *message->as_string();
    EXPECT_EQ(json::dump(*invalid.find("code")), "-32000");
    // One element that does not read refuses the whole OSC list.
    const json::Value partly = error_of(engine.request(
        5, "project.update_osc_target_profiles", R"({"profiles":[{"id":"a","name":"A","host":"h","port":1},{"id":"b"}]})"));
    ASSERT_NE(partly.find("message"), nullptr);
    EXPECT_EQ(partly.find("message")->as_string()->rfind("Invalid OSC target profiles: ", 0), 0u);
    EXPECT_EQ(engine.request(7, "project.get_osc_target_profiles"), reply(7, "[]"));
    EXPECT_EQ(project_journal_count(engine, 8), 0u);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(ProjectMethods, ProfileListsAreReplacedWholeAndJournaledOnceWhenChanged) {
    EngineProcess engine;
    const std::string osc = R"({"profiles":[{"id":"lx","name":"Lights","host":"10.0.0.2","port":53000}]})";
    EXPECT_EQ(engine.request(1, "project.update_osc_target_profiles", osc), reply(1, "null"));
    EXPECT_EQ(engine.request(2, "project.update_osc_target_profiles", osc), reply(2, "null"));
    EXPECT_EQ(engine.request(3, "project.get_osc_target_profiles"),
              reply(3, R"([{"host":"10.0.0.2","id":"lx","name":"Lights","port":53000}])"));
    EXPECT_EQ(project_journal_count(engine, 4), 1u);

    // Lenient lists keep the elements that qualify.
    EXPECT_EQ(engine.request(5, "project.update_midi_output_profiles",
                             R"({"profiles":[{"id":"m","name":"Desk","output_id":"o1","output_name":5},)"
                             R"({"id":"x","name":"No output"},"junk"]})"),
              reply(5, "null"));
    EXPECT_EQ(engine.request(6, "project.get_midi_output_profiles"),
              reply(6, R"([{"id":"m","name":"Desk","output_id":"o1","output_name":null}])"));
    EXPECT_EQ(engine.request(7, "project.update_http_endpoint_profiles",
                             R"({"profiles":[{"id":"h","name":"Api","base_url":"http://x/",)"
                             R"("headers":[{"name":"A","value":"1"},{"name":"B"}]},{"id":"y","name":"Y"}]})"),
              reply(7, "null"));
    EXPECT_EQ(engine.request(8, "project.get_http_endpoint_profiles"),
              reply(8, R"([{"base_url":"http://x/","headers":[{"name":"A","value":"1"}],"id":"h","name":"Api"}])"));
    EXPECT_EQ(project_journal_count(engine, 9), 3u);

    // Undo puts the previous list back.
    EXPECT_EQ(result_of(engine.request(10, "engine.undo")).find("command")->as_string()->c_str(),
              std::string("project.update_http_profiles"));
    EXPECT_EQ(engine.request(11, "project.get_http_endpoint_profiles"), reply(11, "[]"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(ProjectMethods, AudioBusesThatDoNotReadAreRefusedWithTheReadersText) {
    EngineProcess engine;
    const std::string before = buses_in_state(engine, 1);
    for (const char* params : {R"({"buses":[{"id":"b"}]})", R"({"buses":{}})", "{}"}) {
        const json::Value refused = error_of(engine.request(2, "project.update_audio_buses", params));
        EXPECT_EQ(json::dump(*refused.find("code")), "-32602") << params;
    }
    EXPECT_EQ(json::dump(*error_of(engine.request(3, "project.update_audio_buses", R"({"buses":[{"id":"b"}]})"))
                              .find("message")),
              R"("missing field `name`")");
    EXPECT_EQ(buses_in_state(engine, 4), before);
    EXPECT_EQ(project_journal_count(engine, 5), 0u);

    EXPECT_EQ(engine.request(6, "project.update_audio_buses",
                             R"({"buses":[{"id":"master","name":"Master"},{"id":"ltc","name":"LTC","role":"ltc"}]})"),
              reply(6, "null"));
    const std::string after = buses_in_state(engine, 7);
    EXPECT_NE(after.find(R"("id":"ltc")"), std::string::npos) << after;
    EXPECT_EQ(project_journal_count(engine, 8), 1u);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(ProjectMethods, NewSaveAndLoadWithTheirRefusals) {
    EngineProcess engine;
    const json::Value metadata = result_of(engine.request(1, "project.get_metadata"));
    EXPECT_EQ(*metadata.find("name"), json::Value("Untitled Show"));

    const json::Value fresh = result_of(engine.request(2, "project.new", R"({"name":"Gala"})"));
    EXPECT_EQ(*fresh.find("name"), json::Value("Gala"));
    EXPECT_EQ(*result_of(engine.request(3, "project.new", R"({"name":5})")).find("name"), json::Value("Untitled Show"));

    EXPECT_EQ(engine.request(4, "project.save"), error(4, -32602, "Missing path"));
    EXPECT_EQ(engine.request(5, "project.load", R"({"path":7})"), error(5, -32602, "Missing path"));
    const std::string path = (engine.root() / "gala.json").string();
    EXPECT_EQ(engine.request(6, "project.save", R"({"path":")" + path + R"("})"), reply(6, "null"));
    EXPECT_EQ(engine.request(7, "project.load", R"({"path":")" + path + R"("})"), reply(7, "null"));

    // The saved show, declared as written by an older format.
    std::ifstream saved(path);
    std::stringstream text;
    text << saved.rdbuf();
    auto document = json::parse(text.str());
    ASSERT_TRUE(document.has_value());
    (*document)["format_version"] = json::Value("0.9.0");
    const std::string old_file = (engine.root() / "old.json").string();
    std::ofstream(old_file) << json::dump(*document);
    EXPECT_EQ(engine.request(8, "project.load", R"({"path":")" + old_file + R"("})"),
              error(8, -32002,
                    "Project file format version 0.9.0 is older than the minimum supported 0.10.0. This project "
                    "format is too old for this version of Lumatrel."));
    const std::string broken = (engine.root() / "broken.json").string();
    std::ofstream(broken) << "{";
    EXPECT_EQ(json::dump(*error_of(engine.request(9, "project.load", R"({"path":")" + broken + R"("})")).find("code")),
              "-32003");

    EXPECT_EQ(engine.request(10, "engine.set_show_lock", R"({"locked":true})"), reply(10, "null"));
    EXPECT_EQ(engine.request(11, "project.new"), error(11, -32001, "Show is locked"));
    EXPECT_EQ(engine.request(12, "project.load", R"({"path":")" + path + R"("})"), error(12, -32001, "Show is locked"));
    EXPECT_EQ(engine.request(13, "project.update_osc_target_profiles"), error(13, -32001, "Show is locked"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
