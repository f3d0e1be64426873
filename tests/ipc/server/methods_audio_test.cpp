// Bus levels and cue channel routing through the real method table: what
// each method reads, what it answers, and that every failure of these
// methods is an invalid-params error.

#include <gtest/gtest.h>

#include <string>

#include "core/engine/components.hpp"
#include "core/engine/engine_fixture.hpp"
#include "e2e/replies.hpp"
#include "diagnostics/logging.hpp"
#include "ipc/server/method_table.hpp"
#include "ipc/server/request_lines.hpp"
#include "ipc/server/server.hpp"
#include "json/json.hpp"

namespace tiberlin::ipc::server {
namespace {

using core::testing::Harness;
using core::testing::Outbox;

class AudioMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.with_backend();
        auto made = harness.make();
        outbox = Outbox::attach(*made);
        engine = made.get();
        cue::Cue c1 = core::testing::make_cue("c1", cue::CueType::audio);
        engine->show().cue_list.assign({c1});
        handle = make_engine_handle(std::move(made));
    }

    std::string call(std::uint64_t id, const std::string& method, const std::string& params = "") {
        return testing::call_line(handle, id, method, params);
    }
    static std::string result(std::uint64_t id, const std::string& value) { return e2e::reply(id, value); }
    static std::string error(std::uint64_t id, int code, const std::string& message) {
        return e2e::error(id, code, message);
    }
    std::size_t history() { return engine->journal_status().count; }
    const std::optional<std::vector<cue::AudioChannelRoute>>& routing() {
        return engine->get_cue(cue::CueId("c1"))->audio_channel_map;
    }

    Harness harness;
    Outbox outbox;
    core::Engine* engine = nullptr;
    EngineHandle handle;
};

constexpr const char* kMonoPan =
    R"([{"source_channel":0,"destination_channel":0,"gain_db":0,"mix":{"pan_right_channel":1,"pan":0}}])";

TEST_F(AudioMethodsTest, BusVolumeAndMuteSetTheBusWithoutAJournalEntry) {
    const std::size_t before = history();
    EXPECT_EQ(call(1, "audio.set_bus_volume", R"({"bus_id":"master","volume":1.5})"), result(1, "null"));
    EXPECT_EQ(engine->show().audio_buses.front().volume, 1.0f);
    EXPECT_EQ(call(2, "audio.set_bus_volume", R"({"bus_id":"master","volume":0})"), result(2, "null"));
    EXPECT_EQ(engine->show().audio_buses.front().volume, 0.0f);
    EXPECT_EQ(call(3, "audio.set_bus_mute", R"({"bus_id":"master","muted":true})"), result(3, "null"));
    EXPECT_TRUE(engine->show().audio_buses.front().muted);
    EXPECT_TRUE(engine->publication().state.project_dirty);
    EXPECT_EQ(history(), before);

    const std::pair<const char*, const char*> refusals[] = {
        {R"({"bus_id":"nope","volume":1})", "Bus not found: nope"},
        {R"({"bus_id":"master"})", "Missing bus_id or volume"},
        {R"({"bus_id":"master","volume":1e39})", "Missing bus_id or volume"},
        {R"({"bus_id":"master","volume":"1"})", "Missing bus_id or volume"},
        {R"({"volume":1})", "Missing bus_id or volume"},
    };
    for (const auto& [params, message] : refusals)
        EXPECT_EQ(call(4, "audio.set_bus_volume", params), error(4, -32602, message)) << params;
    EXPECT_EQ(call(5, "audio.set_bus_mute", R"({"bus_id":"master"})"), error(5, -32602, "Missing bus_id or muted"));
    EXPECT_EQ(call(6, "audio.set_bus_mute", R"({"bus_id":"nope","muted":false})"),
              error(6, -32602, "Bus not found: nope"));
}

TEST_F(AudioMethodsTest, ChannelRoutingIsSetUndoneAndRefusedAsInvalidParams) {
    const std::size_t before = history();
    EXPECT_EQ(call(1, "cue.audio_channels.set", std::string(R"({"id":"c1","audio_channel_map":)") + kMonoPan + "}"),
              result(1, R"({"ok":true})"));
    ASSERT_TRUE(routing());
    EXPECT_EQ(history(), before + 1);
    // The same routing again records nothing.
    EXPECT_EQ(call(2, "cue.audio_channels.set", std::string(R"({"id":"c1","audio_channel_map":)") + kMonoPan + "}"),
              result(2, R"({"ok":true})"));
    EXPECT_EQ(history(), before + 1);

    const std::pair<std::string, std::string> refusals[] = {
        {"{}", "Missing cue id"},
        {R"({"id":"c1","audio_channel_map":[{"source_channel":0,"gain_db":13}]})",
         "Channel gain must be between -60 and +12 dB"},
        {R"({"id":"c1","audio_channel_map":[{"source_channel":0,"destination_channel":0,)"
         R"("mix":{"pan_right_channel":2}}]})",
         "Mono pan output exceeds the selected bus channel count"},
        {R"({"id":"zz","audio_channel_map":[]})", "Cue not found"},
    };
    for (const auto& [params, message] : refusals)
        EXPECT_EQ(call(3, "cue.audio_channels.set", params), error(3, -32602, message)) << params;
    const std::string unreadable = call(4, "cue.audio_channels.set", R"({"id":"c1","audio_channel_map":5})");
    EXPECT_NE(unreadable.find(R"("code":-32602,"message":"Invalid channel controls: )"), std::string::npos)
        << unreadable;
    EXPECT_EQ(call(5, "cue.audio_channels.set", R"({"id":"c1","audio_channel_map":null})"),
              result(5, R"({"ok":true})"));
    EXPECT_EQ(history(), before + 1);

    EXPECT_EQ(call(6, "engine.undo"),
              result(6, R"({"command":"cue.update","label":"Update channel routing for 'c1'","undo":true})"));
    EXPECT_FALSE(routing());
}

TEST_F(AudioMethodsTest, CueUpdateAppliesTheRoutingAfterItsMainEdit) {
    EXPECT_EQ(call(1, "cue.update", std::string(R"({"id":"c1","audio_channel_map":)") + kMonoPan + "}"),
              result(1, "null"));
    ASSERT_TRUE(routing());
    EXPECT_EQ(call(2, "cue.update", R"({"id":"c1","audio_channel_map":5})"), result(2, "null"));
    EXPECT_TRUE(routing());
    EXPECT_EQ(call(3, "cue.update", R"({"id":"c1","audio_channel_map":null})"), result(3, "null"));
    EXPECT_FALSE(routing());

    // A refused routing leaves the reply and the other members alone.
    EXPECT_EQ(call(4, "cue.update", R"({"id":"c1","name":"Renamed","audio_channel_map":[{"source_channel":0,)"
                                    R"("gain_db":13}]})"),
              result(4, "null"));
    EXPECT_EQ(engine->get_cue(cue::CueId("c1"))->name, "Renamed");
    EXPECT_FALSE(routing());
}

}  // namespace
}  // namespace tiberlin::ipc::server
