// The engine process through its real binary: start-up, the wire rules of
// request lines, and a clean end when standard input closes (the other ends
// are in process_end_test.cpp).

#include <gtest/gtest.h>

#include <string>

#include "e2e/replies.hpp"
#include "e2e/harness.hpp"
#include "json/json.hpp"
#include "support/files.hpp"

namespace tiberlin::e2e {
namespace {

constexpr const char* kReady = R"({"jsonrpc":"2.0","method":"event","params":{"type":"engine_ready"}})";

// Whether every line of stdout is a JSON-RPC message.
void expect_only_json_rpc(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        auto value = json::parse(line);
        ASSERT_TRUE(value.has_value()) << line;
        const json::Value* version = value->find("jsonrpc");
        EXPECT_TRUE(version && *version == json::Value("2.0")) << line;
    }
}


TEST(EngineProcess, StartsReadyAnswersAndEndsCleanlyWhenInputCloses) {
    EngineProcess::Options options;
    options.wait_for_ready = false;
    options.args = {"--ignored", "arguments"};
    EngineProcess engine(options);
    std::vector<std::string> out;

    auto first = engine.read_line();
    ASSERT_TRUE(first.has_value()) << engine.stderr_text();
    EXPECT_EQ(*first, kReady);
    out.push_back(*first);

    auto pong = engine.request(1, "engine.ping");
    EXPECT_EQ(pong, R"({"jsonrpc":"2.0","id":1,"result":"pong"})");
    auto version = engine.request(2, "engine.get_version");
    EXPECT_EQ(version, R"({"jsonrpc":"2.0","id":2,"result":{"app_version":"0.99.3","cue_schema_version":"0.33.0",)"
                       R"("engine_version":"0.99.3","ipc_api_version":"0.2.0","project_schema_version":"0.11.0"}})");
    out.push_back(pong.value_or(""));
    out.push_back(version.value_or(""));
    auto state = engine.request(3, "engine.get_state");
    ASSERT_TRUE(state.has_value());
    out.push_back(*state);

    // Lines still queued when input closes are all answered.
    for (int id = 10; id < 20; ++id) {
        engine.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"engine.ping"})");
    }
    EXPECT_EQ(engine.close_and_wait(), 0);
    for (int id = 10; id < 20; ++id) {
        auto line = engine.read_line(std::chrono::milliseconds(0));
        ASSERT_TRUE(line.has_value()) << id;
        EXPECT_EQ(*line, R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":"pong"})");
        out.push_back(*line);
    }
    EXPECT_EQ(engine.read_line(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_TRUE(engine.events().empty());
    expect_only_json_rpc(out);

    const std::string log = engine.stderr_text();
    EXPECT_NE(log.find("IPC server input closed, shutting down"), std::string::npos) << log;
    EXPECT_NE(last_line(log).find("Tiberlin exiting cleanly"), std::string::npos) << log;
    EXPECT_NE(log.find("Received request: engine.ping (id: Some(1))"), std::string::npos) << log;
}

// The lines behind a line of many megabytes wait for it to cross the pipe:
// the engine widens its output pipe so that it crosses in fewer turns.
TEST(EngineProcess, WritesToAPipeOfAMegabyte) {
    EngineProcess engine;
    EXPECT_EQ(engine.output_pipe_capacity(), 1 << 20);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(EngineProcess, LinesThatAreNoRequestsGetNoReplyAndTheNextLineIsServed) {
    EngineProcess engine;
    // No id: neither executed nor answered.
    engine.send(R"({"jsonrpc":"2.0","method":"engine.set_stop_fade_ms","params":{"fade_ms":123}})");
    engine.send(R"({"jsonrpc":"2.0","id":null,"method":"engine.set_stop_fade_ms","params":{"fade_ms":456}})");
    engine.send("");
    engine.send(" \t ");
    engine.send(R"({"jsonrpc":"2.0","id":"1","method":"engine.ping"})");
    engine.send(R"({"jsonrpc":"2.0","id":1,"id":2,"method":"engine.ping"})");
    engine.send("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"engine.ping\",\"params\":\"\xff\"}");
    engine.send(R"({"jsonrpc":"2.0","id":4,"method":"engine.ping"} {"jsonrpc":"2.0","id":5,"method":"engine.ping"})");
    // Nesting deeper than the reader allows.
    engine.send(R"({"jsonrpc":"2.0","id":5,"method":"engine.ping","params":)" + std::string(200, '[') +
                std::string(200, ']') + "}");
    EXPECT_EQ(engine.request(6, "engine.get_stop_fade_ms"), R"({"jsonrpc":"2.0","id":6,"result":2000})");
    EXPECT_TRUE(engine.events().empty()) << engine.events().front();

    EXPECT_EQ(engine.request(7, "Engine.Ping"),
              R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: Engine.Ping"}})");
    engine.send(R"(["2.0",8,"engine.ping"])");
    EXPECT_EQ(engine.read_line(), R"({"jsonrpc":"2.0","id":8,"result":"pong"})");
    engine.send(R"({"jsonrpc":"1.0","id":18446744073709551615,"method":"engine.ping","extra":[1]})");
    EXPECT_EQ(engine.read_line(), R"({"jsonrpc":"2.0","id":18446744073709551615,"result":"pong"})");
    // CRLF line ends are accepted.
    engine.send("{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"engine.ping\"}\r");
    EXPECT_EQ(engine.read_line(), R"({"jsonrpc":"2.0","id":9,"result":"pong"})");

    EXPECT_EQ(engine.close_and_wait(), 0);
    const std::string log = engine.stderr_text();
    std::size_t malformed = 0;
    for (std::size_t at = 0; (at = log.find("Malformed JSON-RPC request: ", at)) != std::string::npos; ++at) {
        ++malformed;
    }
    EXPECT_EQ(malformed, 4u) << log;
    EXPECT_NE(log.find("recursion limit exceeded"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to read from stdin: "), std::string::npos) << log;
    EXPECT_NE(log.find("Received request: engine.set_stop_fade_ms (id: None)"), std::string::npos) << log;
}

// The harness's virtual audio option: the engine gets a description file
// of its own, named by the variable that selects the virtual audio host.
TEST(EngineProcess, AVirtualAudioDescriptionIsWrittenAndNamedInTheEnginesEnvironment) {
    const std::string description = R"({"devices":[{"name":"Virtual Out","default":true,"record":"out.wav"}]})";
    EngineProcess::Options options;
    options.virtual_audio = description;
    EngineProcess engine(options);
    EXPECT_EQ(testing::read_file(engine.virtual_audio_description()), description);

    const std::string environment = testing::read_file("/proc/" + std::to_string(engine.pid()) + "/environ");
    const std::string expected = "TIBERLIN_VIRTUAL_AUDIO=" + engine.virtual_audio_description().string();
    EXPECT_NE(environment.find(expected + '\0'), std::string::npos);
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

}  // namespace
}  // namespace tiberlin::e2e
