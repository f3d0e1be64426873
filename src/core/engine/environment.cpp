#include "core/engine/environment.hpp"

#include "audio/backend.hpp"
#include "audio/device_inventory.hpp"
#include "core/engine/outputs/adapters/control_outputs.hpp"
#include "outputs/http/request_service.hpp"
#include "platform/devio/devio.hpp"
#include "platform/midi/midi_system.hpp"

namespace tiberlin::core {

namespace fs = std::filesystem;

namespace {

// The environment with LUMATREL_CONFIG_DIR hidden: the platform's own
// configuration folder, for the files that do not follow the override.
platform::EnvLookup without_config_override(const platform::EnvLookup& env) {
    return [env](std::string_view name) -> std::optional<std::string> {
        if (name == "LUMATREL_CONFIG_DIR") return std::nullopt;
        return env(name);
    };
}

}  // namespace

std::optional<fs::path> default_autosave_dir(const platform::EnvLookup& env) {
    if (auto overridden = env("LUMATREL_AUTOSAVE_DIR")) return fs::path(*overridden);
    if (auto product = platform::config_dir(without_config_override(env))) return *product / "autosave";
    if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / "Lumatrel" / "autosave";
    return std::nullopt;
}

fs::path templates_path(const platform::EnvLookup& env) {
    if (auto overridden = env("LUMATREL_TEMPLATES_PATH")) return fs::path(*overridden);
    if (auto product = platform::config_dir(without_config_override(env))) return *product / "templates.json";
    fs::path base = ".";
    if (auto home = env("HOME")) {
        base = *home;
    } else if (auto profile = env("USERPROFILE")) {
        base = *profile;
    }
    return base / ".lumatrel" / "templates.json";
}

EngineEnvironment EngineEnvironment::from_environment(const platform::EnvLookup& env) {
    EngineEnvironment e;
    e.clock = std::make_shared<util::SystemClock>();
    e.ids = std::make_shared<util::OsIdSource>();
    e.config_dir = platform::config_dir(env);
    e.autosave_dir = default_autosave_dir(env);
    e.cache_dir = platform::cache_dir(env);
    e.templates_path = core::templates_path(env);
    // The host the environment selects, made afresh each time it is asked for.
    const auto host = [selection = platform::devio::host_selection_from(env)] {
        return platform::devio::host_for(selection);
    };
    // A host that cannot be made (an unreadable virtual description) is an
    // output that cannot start, reported the way the file player reports one.
    e.audio_backend_factory =
        [host](const std::optional<std::string>& device_name) -> Result<std::unique_ptr<audio::AudioBackend>> {
        auto made = host();
        if (!made) return fail("Audio output init failed: " + made.error());
        return audio::create_audio_backend(device_name, std::move(*made));
    };
    e.output_devices = std::make_shared<audio::DevioOutputInventory>(host);
    // The audio layers tell of no device coming or going: they are asked.
    e.device_watch_interval = std::chrono::seconds(2);
    e.input_host = host;
    e.midi_outputs = std::make_shared<SystemMidiOutputs>();
    e.control_validation = std::make_shared<ControlOutputValidation>();
    e.output_senders = std::make_shared<DefaultOutputSenders>();
    // The machine's MIDI is only asked for a client when a cue sends, so a
    // machine without it starts all the same.
    e.midi_system = platform::midi::system_midi();
    e.http_requests = std::make_shared<outputs::http::HttpRequestService>();
    return e;
}

EngineEnvironment EngineEnvironment::from_process_environment() { return from_environment(platform::process_env); }

}  // namespace tiberlin::core
