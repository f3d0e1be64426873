// The output devices of the machine through the real binary: the engine
// binds the show's default bus to the default device when it starts, saves
// that binding beside its configuration, and shows devices, bindings and the
// active output in its state, with the backend opened on it. Without a device
// nothing is bound or written, and the backend's status says why.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "support/files.hpp"

namespace tiberlin::e2e {
namespace {

namespace fs = std::filesystem;

fs::path bindings_file(const EngineProcess& engine) {
    return engine.config_dir() / "audio" / "bindings" / "audio-bindings.json";
}

// Compact text, members in key order as the state holds them.
std::string text_of(const json::Value* value) {
    if (!value) return "<absent>";
    json::TextWriter writer(false);
    json::write_value(writer, *value);
    return writer.take();
}

const json::Value* master_binding(const json::Value& state) {
    const json::Value* bindings = state.find("audio_bindings");
    if (!bindings || !bindings->as_array()) return nullptr;
    for (const auto& entry : *bindings->as_array()) {
        const json::Value* bus = entry.find("bus_id");
        if (bus && bus->as_string() && *bus->as_string() == "master") return &entry;
    }
    return nullptr;
}

TEST(AudioDevices, TheDefaultDeviceIsBoundSavedAndShown) {
    EngineProcess::Options options;
    options.virtual_audio =
        R"({"devices":[{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],"default":true}],
            "mode":"manual"})";
    EngineProcess engine(options);
    EXPECT_EQ(testing::read_file(bindings_file(engine)),
              "{\n"
              "  \"schema_version\": 1,\n"
              "  \"bindings\": {\n"
              "    \"master\": {\n"
              "      \"bus_id\": \"master\",\n"
              "      \"device_fingerprint\": \"ad3413e95ccdc94f\",\n"
              "      \"device_name_label\": \"Virtual Out\",\n"
              "      \"first_channel\": 0,\n"
              "      \"channel_count\": 2,\n"
              "      \"enabled\": true,\n"
              "      \"required\": false,\n"
              "      \"delay_ms\": 0.0\n"
              "    }\n"
              "  }\n"
              "}");

    const json::Value state = result_of(engine.request(1, "engine.get_state"));
    EXPECT_EQ(text_of(state.find("output_device_config")),
              R"({"available":true,"default_device_name":"Virtual Out","devices":[{"available":true,"channels":2,)"
              R"("fingerprint":"ad3413e95ccdc94f","is_default":true,"name":"Virtual Out"}],)"
              R"("selected_device_name":null})");
    const json::Value* master = master_binding(state);
    ASSERT_NE(master, nullptr) << text_of(state.find("audio_bindings"));
    EXPECT_EQ(text_of(master->find("status")), R"("resolved")");
    EXPECT_EQ(text_of(master->find("channel_map")), "[0,1]");
    EXPECT_EQ(text_of(master->find("device")),
              R"({"available":true,"channels":2,"fingerprint":"ad3413e95ccdc94f","is_default":true,)"
              R"("name":"Virtual Out"})");
    EXPECT_EQ(text_of(state.find("audio_output_info")),
              R"({"channels":2,"device_name":"Virtual Out","sample_rate":48000})");
    // The preferred backend opens on it.
    EXPECT_EQ(text_of(state.find("audio_backend_name")), R"("routed-devio")");
    EXPECT_EQ(text_of(state.find("audio_backend_status")), R"({"state":"ready"})");
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

struct DevicelessCase {
    const char* what;
    std::optional<std::string> virtual_audio;  // none: the machine's own audio
    bool applies;
};

TEST(AudioDevices, WithoutADeviceNothingIsBoundOrWrittenAndTheBackendSaysWhy) {
    const DevicelessCase cases[] = {
        {"a virtual host without devices", R"({"devices":[]})", true},
        // Only where the machine has no sound card, as on CI.
        {"the machine's audio without a sound card", std::nullopt, !fs::exists("/dev/snd")},
    };
    for (const auto& c : cases) {
        if (!c.applies) continue;
        SCOPED_TRACE(c.what);
        EngineProcess::Options options;
        options.virtual_audio = c.virtual_audio;
        if (!c.virtual_audio) options.env["TIBERLIN_VIRTUAL_AUDIO"] = "";
        EngineProcess engine(options);
        const json::Value state = result_of(engine.request(1, "engine.get_state"));
        EXPECT_FALSE(fs::exists(bindings_file(engine)));
        const json::Value* master = master_binding(state);
        ASSERT_NE(master, nullptr) << text_of(state.find("audio_bindings"));
        EXPECT_EQ(text_of(master->find("status")), R"("unbound")");
        EXPECT_EQ(state.find("audio_output_info"), nullptr) << text_of(state.find("audio_output_info"));
        const json::Value* config = state.find("output_device_config");
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(text_of(config->find("devices")), "[]");
        // No backend, with the reason, and the engine goes on answering.
        const json::Value* status = state.find("audio_backend_status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(text_of(status->find("state")), R"("failed")");
        const json::Value* reason = status->find("reason");
        ASSERT_TRUE(reason && reason->as_string()) << text_of(status);
        EXPECT_TRUE(reason->as_string()->starts_with("Audio output init failed: ")) << *reason->as_string();
        for (std::uint64_t id = 2; id < 5; ++id) EXPECT_TRUE(engine.request(id, "engine.get_state").has_value());
        EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
    }
}

}  // namespace
}  // namespace tiberlin::e2e
