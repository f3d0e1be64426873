/*
 * Builds engine environments from an injected variable lookup and checks the folders, audio host
 * and engine that result. The folder cases hand from_environment a small map and compare paths.
 * The audio cases first write JSON descriptions into a scratch directory, point
 * TIBERLIN_VIRTUAL_AUDIO at them, and then ask either the environment's device source or a whole
 * engine what it found. An engine takes its environment over by move, so whatever a case replaces
 * in it has to be set before the engine is constructed.
 */
#include "core/engine/environment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "audio/backend.hpp"
#include "audio/device.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/state/engine_state.hpp"
#include "outputs/control_outputs.hpp"
#include "platform/dirs.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ids.hpp"
#include "util/uuid.hpp"

namespace tiberlin::core {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;

// The map is captured by value, so the returned lookup stays usable after the temporary Env at the
// call site is gone. An absent name gives nullopt and a present but empty one gives an empty
// string; the templates case below depends on that difference.
platform::EnvLookup lookup(const Env& env) {
    return [env](std::string_view name) -> std::optional<std::string> {
        auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
}

#ifndef __APPLE__
TEST(EngineEnvironment, FoldersFollowTheEnvironment) {
    const auto home = EngineEnvironment::from_environment(lookup({{"HOME", "/home/op"}}));
    EXPECT_EQ(home.config_dir, fs::path("/home/op/.config/Lumatrel"));
    EXPECT_EQ(home.autosave_dir, fs::path("/home/op/.config/Lumatrel/autosave"));
    EXPECT_EQ(home.templates_path, fs::path("/home/op/.config/Lumatrel/templates.json"));

    // The configuration override moves neither the autosaves nor the templates.
    const auto moved =
        EngineEnvironment::from_environment(lookup({{"HOME", "/home/op"}, {"LUMATREL_CONFIG_DIR", "/srv/cfg"}}));
    EXPECT_EQ(moved.config_dir, fs::path("/srv/cfg"));
    EXPECT_EQ(moved.autosave_dir, fs::path("/home/op/.config/Lumatrel/autosave"));
    EXPECT_EQ(moved.templates_path, fs::path("/home/op/.config/Lumatrel/templates.json"));

    // LUMATREL_TEMPLATES_PATH names the file itself, so no templates.json is appended to it, while
    // the autosave variable names a folder.
    const auto named = EngineEnvironment::from_environment(lookup(
        {{"HOME", "/home/op"}, {"LUMATREL_AUTOSAVE_DIR", "/srv/auto"}, {"LUMATREL_TEMPLATES_PATH", "/tmp/t.json"}}));
    EXPECT_EQ(named.autosave_dir, fs::path("/srv/auto"));
    EXPECT_EQ(named.templates_path, fs::path("/tmp/t.json"));

    // Taken verbatim, even when empty.
    const auto empty = EngineEnvironment::from_environment(lookup({{"LUMATREL_TEMPLATES_PATH", ""}}));
    // HOME is missing here too, so treating the empty value as unset would have given
    // ./.lumatrel/templates.json instead.
    EXPECT_EQ(empty.templates_path, fs::path(""));

    // Without HOME both folders are nullopt, yet the templates path still gets a value relative to
    // the working directory.
    const auto homeless = EngineEnvironment::from_environment(lookup({}));
    EXPECT_EQ(homeless.config_dir, std::nullopt);
    EXPECT_EQ(homeless.autosave_dir, std::nullopt);
    EXPECT_EQ(homeless.templates_path, fs::path("./.lumatrel/templates.json"));
}
#endif

// The backend is chosen on the host the environment selects; where no
// output can start, the engine keeps the reason and runs without audio.
TEST(EngineEnvironment, TheBackendIsChosenOnTheSelectedHost) {
    tiberlin::testing::ScratchDir dir;
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before an engine reads it.
    std::ofstream(dir / "one.json") << R"({"mode":"manual","devices":[{"name":"Out","default":true}]})";
    std::ofstream(dir / "none.json") << R"({"devices":[]})";
    struct Case {
        const char* what;
        std::optional<std::string> description;  // none: the machine's audio
        std::string backend;                     // empty: no backend
        std::string error;                       // the start of the kept reason
    };
    const Case cases[] = {
        {"one virtual device", (dir / "one.json").string(), "routed-devio", ""},
        {"no devices", (dir / "none.json").string(), "",
         "Audio output init failed: No default output device available"},
        {"an unreadable description", (dir / "missing.json").string(), "",
         "Audio output init failed: Cannot read virtual audio description"},
        {"the machine without a sound card", std::nullopt, "", "Audio output init failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the row without a description is skipped, because its expected failure cannot be
        // counted on where the host has sound devices.
        if (!c.description && fs::exists("/dev/snd")) continue;
        Env vars;
        if (c.description) vars.emplace("TIBERLIN_VIRTUAL_AUDIO", *c.description);
        auto env = EngineEnvironment::from_environment(lookup(vars));
        env.midi_outputs = std::make_shared<NoMidiOutputs>();
        Engine engine(std::move(env));
        // An empty backend name marks a row that must fail: the backend is null and the reason is
        // kept. Only the start of the reason is compared, since its tail can depend on the path or
        // the machine.
        if (c.backend.empty()) {
            EXPECT_EQ(engine.outputs().audio().backend(), nullptr);
            ASSERT_TRUE(engine.outputs().audio().backend_failure().has_value());
            EXPECT_TRUE(engine.outputs().audio().backend_failure()->starts_with(c.error))
                << *engine.outputs().audio().backend_failure();
        } else {
            ASSERT_NE(engine.outputs().audio().backend(), nullptr)
                << engine.outputs().audio().backend_failure().value_or("");
            EXPECT_EQ(engine.outputs().audio().backend()->backend_name(), c.backend);
        }
    }
}

// The devices come from the host the environment names: the virtual host
// of TIBERLIN_VIRTUAL_AUDIO, read through the lookup, not the process.
TEST(EngineEnvironment, OutputDevicesComeFromTheSelectedHost) {
    tiberlin::testing::ScratchDir dir;
    const fs::path description = dir / "virtual-audio.json";
    std::ofstream(description) << R"({"devices":[{"name":"Virtual Out","output_channels":2,"default":true}]})";
    auto env = EngineEnvironment::from_environment(lookup({{"TIBERLIN_VIRTUAL_AUDIO", description.string()}}));
    ASSERT_NE(env.output_devices, nullptr);
    const audio::OutputDeviceConfig inventory = env.output_devices->output_inventory();
    ASSERT_EQ(inventory.devices.size(), 1u);
    EXPECT_EQ(inventory.devices[0].name, "Virtual Out");
    EXPECT_EQ(inventory.default_device_name, "Virtual Out");
    // Probing with nullopt answers for the default device. The description gives two channels but
    // no sample rate, and 48000 is reported for it.
    EXPECT_EQ(env.output_devices->probe_output_device_info(std::nullopt),
              (audio::AudioOutputInfo{"Virtual Out", 48000, 2}));

    // A description that cannot be read lists nothing and names the file.
    auto broken = EngineEnvironment::from_environment(
        lookup({{"TIBERLIN_VIRTUAL_AUDIO", (dir / "missing.json").string()}}));
    // The inventory has no place for an error, so an unreadable description looks like an empty
    // one there; only the probe carries the reason.
    EXPECT_EQ(broken.output_devices->output_inventory(), audio::OutputDeviceConfig{});
    const auto probed = broken.output_devices->probe_output_device_info(std::nullopt);
    ASSERT_FALSE(probed.has_value());
    EXPECT_NE(probed.error().find("missing.json"), std::string::npos) << probed.error();
}

TEST(EngineEnvironment, MissingNeighboursAreStoodIn) {
    Engine engine(EngineEnvironment{});
    // The published state is read only after this synchronisation, which brings the backend status
    // into it.
    engine.sync_state();
    EXPECT_EQ(engine.published_state().audio_backend_status,
              audio::AudioBackendStatus::failed(std::string(kNoAudioBackendText)));
    EXPECT_TRUE(util::is_uuid_v4_text(engine.published_state().session_id));
}

}  // namespace
}  // namespace tiberlin::core
