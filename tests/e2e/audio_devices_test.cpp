// The output devices of the machine through the real binary: the engine
// binds the show's default bus to the default device when it starts, saves
// that binding beside its configuration, and shows devices, bindings and the
// active output in its state, with the backend opened on it. Without a device
// nothing is bound or written, and the backend's status says why. Cues then
// sound on that device: the diagnostic tap records what the backend was
// asked (a voice on its bus, meters while it plays, its end, pause and
// resume with the cue, one clearing of every voice on PANIC), and a cue
// routed nowhere or to a bus the show lacks never gets a voice.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "e2e/tap_events.hpp"
#include "json/json.hpp"
#include "platform/devio/float_wav.hpp"
#include "support/files.hpp"
#include "support/media_fixtures.hpp"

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

// ---- Cues on the device ----------------------------------------------------

using namespace std::chrono_literals;

constexpr const char* kVirtualOut =
    R"({"devices":[{"name":"Virtual Out","output_channels":2,"sample_rates":[48000],"default":true}]})";

class CueSound : public ::testing::Test {
protected:
    CueSound() : engine(options()) {}

    EngineProcess::Options options() {
        EngineProcess::Options o;
        o.virtual_audio = kVirtualOut;
        o.env["LUMATREL_DIAG_AUDIO_TAP"] = (media.dir() / "tap").string();
        return o;
    }

    // The tap's events of one kind, as compact lines without their time.
    std::vector<std::string> tap(std::string_view kind) {
        std::vector<std::string> out;
        for (json::Value& event : tap_events(media.dir() / "tap.events.jsonl", kind)) {
            event.as_object()->erase("t");
            out.push_back(json::dump(event));
        }
        return out;
    }
    // Waits until the tap holds `n` events of the kind.
    bool tap_reaches(std::string_view kind, std::size_t n) {
        for (int i = 0; i < 200; ++i) {
            if (tap(kind).size() >= n) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }
    std::string create(std::uint64_t id, const std::string& params) {
        const json::Value created = result_of(engine.request(id, "cue.create", params));
        return *created.find("id")->as_string();
    }
    std::string audio(const std::filesystem::path& path) {
        return R"({"cue_type":"audio","name":"A","file_path":)" + json::dump(json::Value(path.string())) + "}";
    }
    // Arms the cue and starts it.
    void go(std::uint64_t id, const std::string& cue_id) {
        ASSERT_EQ(engine.request(id, "engine.arm_cue", R"({"id":")" + cue_id + R"("})"), reply(id, "null"));
        ASSERT_EQ(engine.request(id + 1, "engine.go"), reply(id + 1, "null"));
    }
    bool saw_event(std::string_view type, std::string_view containing = "") {
        for (const auto& line : engine.events()) {
            if (line.find("\"type\":\"" + std::string(type) + "\"") != std::string::npos &&
                line.find(containing) != std::string::npos)
                return true;
        }
        return false;
    }

    tiberlin::testing::MediaFixtures media{"e2e-cue-sound"};
    EngineProcess engine;
};

TEST_F(CueSound, ACueSoundsOnItsBusMetersAndEnds) {
    const std::vector<std::int16_t> half_second(2 * 24000, 8000);
    const std::string c1 = create(1, audio(media.wav_s16("half.wav", 48000, 2, half_second)));
    ASSERT_EQ(engine.request(2, "engine.go"), reply(2, "null"));
    ASSERT_TRUE(tap_reaches("voice_start", 1));
    const std::string start = tap("voice_start").front();
    for (const std::string& part : {R"("key":")" + c1 + "\"", std::string(R"("offset_ms":0)"),
                                   std::string(R"("loop":false)"), std::string(R"("bus_id":"master")"),
                                   std::string(R"("delay_ms":0.0)")})
        EXPECT_NE(start.find(part), std::string::npos) << part << " in " << start;

    // It ends by itself, with its voice stopped.
    ASSERT_TRUE(tap_reaches("voice_stop", 1)) << engine.stderr_text();
    // The events sent meanwhile are read on the way to this reply.
    ASSERT_EQ(engine.request(3, "engine.ping"), reply(3, R"("pong")"));
    EXPECT_TRUE(saw_event("audio_meters_updated", c1));
    EXPECT_TRUE(saw_event("cue_completed", c1));
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

TEST_F(CueSound, PauseResumeAndPanicReachTheVoices) {
    // Long enough to outlast the test.
    const std::vector<std::int16_t> samples(2 * 48000 * 20, 4000);
    const std::filesystem::path long_wav = media.wav_s16("long.wav", 48000, 2, samples);
    const std::string c1 = create(1, audio(long_wav));
    const std::string c2 = create(2, audio(long_wav));
    go(10, c1);
    go(20, c2);
    ASSERT_TRUE(tap_reaches("voice_start", 2)) << engine.stderr_text();

    EXPECT_EQ(engine.request(5, "engine.pause", R"({"cue_id":")" + c1 + R"("})"), reply(5, "null"));
    EXPECT_EQ(tap("voice_pause"), (std::vector<std::string>{R"({"key":")" + c1 + R"(","kind":"voice_pause"})"}));
    EXPECT_EQ(engine.request(6, "engine.resume", R"({"cue_id":")" + c1 + R"("})"), reply(6, "null"));
    EXPECT_EQ(tap("voice_resume"), (std::vector<std::string>{R"({"key":")" + c1 + R"(","kind":"voice_resume"})"}));

    EXPECT_EQ(engine.request(7, "engine.panic"), reply(7, "null"));
    EXPECT_EQ(tap("voices_clear_all").size(), 1u);
    EXPECT_TRUE(tap("voice_stop").empty());
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

TEST_F(CueSound, ACueRoutedNowhereOrToAMissingBusGetsNoVoice) {
    const std::vector<std::int16_t> samples(2 * 4800, 0);
    const std::filesystem::path wav = media.wav_s16("short.wav", 48000, 2, samples);
    const std::string silent = create(1, audio(wav));
    const std::string lost = create(2, audio(wav));
    ASSERT_EQ(engine.request(3, "cue.update", R"({"id":")" + silent + R"(","audio_output_route":"none"})"),
              reply(3, "null"));
    ASSERT_EQ(engine.request(4, "cue.update", R"({"id":")" + lost + R"(","audio_bus_id":"nope"})"), reply(4, "null"));
    go(10, silent);
    EXPECT_TRUE(engine.wait_for_log("start_audio_playback suppressed: route=None cue_id=" + silent))
        << engine.stderr_text();
    go(20, lost);
    const json::Value state = result_of(engine.request(5, "engine.get_state"));
    ASSERT_TRUE(state.find("last_error_cue_id") && state.find("last_error_cue_id")->as_string());
    EXPECT_EQ(*state.find("last_error_cue_id")->as_string(), lost);
    EXPECT_TRUE(saw_event("cue_playback_error", "Target bus is not defined or has no binding."));
    EXPECT_TRUE(saw_event("runtime_event", "nope: Target bus is not defined or has no binding."));
    EXPECT_TRUE(tap("voice_start").empty());
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

}  // namespace
}  // namespace tiberlin::e2e

namespace tiberlin::e2e {
namespace {

// Whether the state lists the named output device.
bool lists_device(EngineProcess& engine, std::uint64_t id, const std::string& name) {
    const json::Value state = result_of(engine.request(id, "engine.get_state"));
    const json::Value* config = state.find("output_device_config");
    const json::Value* devices = config ? config->find("devices") : nullptr;
    if (!devices || !devices->as_array()) return false;
    for (const auto& device : *devices->as_array()) {
        const json::Value* n = device.find("name");
        if (n && n->as_string() && *n->as_string() == name) return true;
    }
    return false;
}

std::uintmax_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

// A show saved on one workstation and opened on another, whose configuration
// folder knows nothing of it: its main bus is bound to this workstation's
// default device as start-up binds it, with a warning, and its cue plays
// there instead of failing for want of a binding.
TEST(AudioDevices, AShowOpenedOnAnotherWorkstationPlaysOnItsDefaultDevice) {
    tiberlin::testing::MediaFixtures media("e2e-other-workstation");
    const fs::path tone = media.wav_float("tone.wav", 48000, 2, std::vector<float>(2 * 48000 * 2, 0.25f));
    const fs::path show = media.dir() / "show.json";
    EngineProcess::Options options;
    options.virtual_audio = R"({"devices":[{"name":"Out","default":true,"record":"out.wav"}]})";
    std::string cue_id;
    {
        EngineProcess first(options);
        const json::Value created = result_of(first.request(
            1, "cue.create",
            R"({"cue_type":"audio","name":"Tone","file_path":)" + json::dump(json::Value(tone.string())) + "}"));
        ASSERT_TRUE(created.find("id"));
        cue_id = json::dump(at(created, "id"));
        ASSERT_EQ(first.request(2, "project.save", R"({"path":)" + json::dump(json::Value(show.string())) + "}"),
                  reply(2, "null"));
        EXPECT_EQ(first.close_and_wait(), 0) << first.stderr_text();
    }

    EngineProcess engine(options);
    ASSERT_EQ(engine.request(1, "project.load", R"({"path":)" + json::dump(json::Value(show.string())) + "}"),
              reply(1, "null"))
        << engine.stderr_text();
    EXPECT_TRUE(
        engine.wait_for_log("Bus 'Master' had no device binding on this workstation; bound to the default "
                            "output device 'Out'"))
        << engine.stderr_text();
    const json::Value state = result_of(engine.request(2, "engine.get_state"));
    const json::Value* master = master_binding(state);
    ASSERT_NE(master, nullptr) << text_of(state.find("audio_bindings"));
    EXPECT_EQ(text_of(master->find("status")), R"("resolved")");
    // Kept for the show on this workstation, as start-up keeps its binding.
    EXPECT_TRUE(fs::exists(engine.config_dir() / "audio" / "bindings" / "show.json"));

    ASSERT_EQ(engine.request(3, "engine.arm_cue", R"({"id":)" + cue_id + "}"), reply(3, "null"));
    EXPECT_EQ(engine.request(4, "engine.go"), reply(4, "null"));
    // The device renders silence from start-up on: the tone must be in it.
    const auto heard = [&] {
        auto wav = platform::devio::read_float_wav(engine.root() / "out.wav");
        return wav && std::any_of(wav->samples.begin(), wav->samples.end(), [](float x) { return x > 0.2f; });
    };
    bool tone_heard = false;
    for (int i = 0; i < 200 && !tone_heard; ++i) {
        tone_heard = heard();
        if (!tone_heard) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(tone_heard) << engine.stderr_text();
    for (const auto& line : engine.events()) EXPECT_EQ(line.find("cue_playback_error"), std::string::npos) << line;
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

// A device plugged in after start-up is listed by the tick's own look, and
// bindings, the state and GO all go by that list; pulled out it leaves the
// list, the cue playing on it ends with an error that names it, and the
// backend says it is lost; back again, its stream is reopened, announced,
// and a GO is heard on it again.
TEST(AudioDevices, ADeviceThatComesGoesAndComesBackIsListedBoundAndReopened) {
    tiberlin::testing::MediaFixtures media("e2e-device-watch");
    const fs::path tone = media.wav_float("tone.wav", 48000, 2, std::vector<float>(2 * 48000 * 30, 0.25f));
    EngineProcess::Options options;
    options.virtual_audio =
        R"({"devices":[{"name":"Main Out","default":true},
                       {"name":"Stage","record":"stage.wav","plugged_while":"stage.present"}]})";
    EngineProcess engine(options);
    const fs::path present = engine.root() / "stage.present";
    const fs::path recording = engine.root() / "stage.wav";
    std::uint64_t id = 1;
    const auto wait_until = [&](auto done) {
        // The look comes every 2 s; generously more for a loaded machine.
        for (int i = 0; i < 300; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    const std::string bind =
        R"({"bus_id":"master","device_name":"Stage","first_channel":0,"channel_count":2,"required":true})";

    EXPECT_FALSE(lists_device(engine, id++, "Stage"));
    EXPECT_EQ(engine.request(id, "audio.bindings.set", bind), error(id, -32602, "Device 'Stage' not available"));
    ++id;

    { std::ofstream touch(present); }
    ASSERT_TRUE(wait_until([&] { return lists_device(engine, id++, "Stage"); })) << engine.stderr_text();
    const json::Value bound = result_of(engine.request(id++, "audio.bindings.set", bind));
    EXPECT_EQ(text_of(bound.find("status")), R"("resolved")");
    const json::Value created = result_of(engine.request(
        id++, "cue.create",
        R"({"cue_type":"audio","name":"Tone","file_path":)" + json::dump(json::Value(tone.string())) + "}"));
    ASSERT_TRUE(created.find("id"));
    EXPECT_EQ(engine.request(id, "engine.go"), reply(id, "null"));
    ++id;
    ASSERT_TRUE(wait_until([&] { return size_of(recording) > 48000 * 2 * 4; })) << engine.stderr_text();

    // Pulled out: gone from the list, the master bus no longer resolved,
    // the cue ended with the loss, and nothing more is recorded.
    fs::remove(present);
    ASSERT_TRUE(wait_until([&] { return !lists_device(engine, id++, "Stage"); })) << engine.stderr_text();
    const std::string lost = "Audio output device 'Stage' was lost";
    const auto saw = [&](const std::string& type, const std::string& text) {
        for (const auto& line : engine.events())
            if (line.find(type) != std::string::npos && line.find(text) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(wait_until([&] {
        (void)engine.request(id++, "engine.ping");
        return saw("cue_playback_error", lost);
    })) << engine.stderr_text();
    EXPECT_TRUE(saw("endpoint_disconnected", lost));
    EXPECT_TRUE(engine.wait_for_log(lost)) << engine.stderr_text();
    const json::Value state = result_of(engine.request(id++, "engine.get_state"));
    const json::Value* master = master_binding(state);
    ASSERT_NE(master, nullptr);
    EXPECT_NE(text_of(master->find("status")), R"("resolved")");
    EXPECT_NE(text_of(state.find("audio_backend_status")).find(lost), std::string::npos)
        << text_of(state.find("audio_backend_status"));
    const std::uintmax_t while_away = size_of(recording);

    // Back: listed, resolved, reopened and said so; a GO sounds on it again.
    { std::ofstream touch(present); }
    ASSERT_TRUE(wait_until([&] { return lists_device(engine, id++, "Stage"); })) << engine.stderr_text();
    EXPECT_EQ(text_of(master_binding(result_of(engine.request(id++, "engine.get_state")))->find("status")),
              R"("resolved")");
    EXPECT_TRUE(wait_until([&] {
        return text_of(result_of(engine.request(id++, "engine.get_state")).find("audio_backend_status")) ==
               R"({"state":"ready"})";
    })) << engine.stderr_text();
    EXPECT_TRUE(engine.wait_for_log("Audio output device 'Stage' is back")) << engine.stderr_text();
    EXPECT_TRUE(saw("endpoint_connected", "Audio output device 'Stage' is back"));
    ASSERT_EQ(engine.request(id, "engine.arm_cue", R"({"id":)" + json::dump(at(created, "id")) + "}"),
              reply(id, "null"));
    ++id;
    EXPECT_EQ(engine.request(id, "engine.go"), reply(id, "null"));
    ++id;
    EXPECT_TRUE(wait_until([&] { return size_of(recording) > while_away + 48000 * 2 * 4; }))
        << "the device's stream was not reopened\n"
        << engine.stderr_text();
    EXPECT_EQ(engine.close_and_wait(), 0) << engine.stderr_text();
}

}  // namespace
}  // namespace tiberlin::e2e
