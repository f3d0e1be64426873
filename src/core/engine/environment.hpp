#pragma once
// Everything the engine takes from outside itself, handed over once when it
// is built: the clocks and the source of new ids, the folders it reads and
// writes, and the neighbours it reaches devices and outputs through. The
// process builds it from its environment; tests build one of their own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "audio/backend.hpp"
#include "audio/device.hpp"
#include "outputs/control_outputs.hpp"
#include "platform/dirs.hpp"
#include "util/atomic_file.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"
#include "util/wakeup.hpp"

namespace tiberlin::platform::midi {
class MidiSystem;
}  // namespace tiberlin::platform::midi
namespace tiberlin::platform::devio {
class Host;
}  // namespace tiberlin::platform::devio
namespace tiberlin::outputs::http {
class HttpRequestService;
}
namespace tiberlin::cue {
class CueList;
}

namespace tiberlin::core {

struct EngineEnvironment {
    std::shared_ptr<const util::Clock> clock;
    std::shared_ptr<util::IdSource> ids;

    // The application configuration folder (audio bindings, LTC input
    // settings); none when it cannot be determined.
    std::optional<std::filesystem::path> config_dir;
    // The engine's cache folder ("lumatrel" under the platform's), holding
    // "waveforms" and "analysis-assets"; none: no disk caches.
    std::optional<std::filesystem::path> cache_dir;
    // The autosave folder; none when it cannot be determined.
    std::optional<std::filesystem::path> autosave_dir;
    // The template library file.
    std::filesystem::path templates_path;

    audio::AudioBackendFactory audio_backend_factory;
    std::shared_ptr<audio::OutputDeviceInventory> output_devices;
    // How often the tick has the output devices looked at again (off the
    // engine lock); none: only at start-up and when an output is selected.
    std::optional<std::chrono::milliseconds> device_watch_interval;
    std::shared_ptr<MidiOutputLister> midi_outputs;
    std::shared_ptr<ControlValidation> control_validation;
    std::shared_ptr<OutputSenderFactory> output_senders;
    // The MIDI that MIDI cues send through; none: the engine has no MIDI
    // sender at all.
    std::shared_ptr<platform::midi::MidiSystem> midi_system;
    // Runs outgoing HTTP requests; it goes with the engine, which joins its
    // thread and cleans up libcurl. Built with the process environment so
    // that libcurl is set up before the engine's threads start.
    std::shared_ptr<outputs::http::HttpRequestService> http_requests;
    // Rung by the trigger listeners when they queue an input, so that the
    // tick thread takes it up at once instead of at its next period.
    std::shared_ptr<util::Wakeup> tick_wake = std::make_shared<util::Wakeup>();
    // The audio host LTC input captures from, asked afresh at every attempt
    // to open the input; none: the engine has no audio input.
    std::function<Result<std::shared_ptr<platform::devio::Host>>()> input_host;
    // Test seam: asked before each step of writing a project or autosave
    // file (util/atomic_file.hpp); empty in the process.
    util::AtomicWriteFault show_file_write_fault;
    // Test seam: called with the new cue list once undo, redo or a restored
    // autosave has built it without the engine lock, before taking it again
    // (show/snapshot_restore.hpp); empty in the process.
    std::function<void(const cue::CueList&)> snapshot_prepared;

    // The real clocks and ids, the folders named by LUMATREL_CONFIG_DIR,
    // LUMATREL_AUTOSAVE_DIR and LUMATREL_TEMPLATES_PATH (else their platform
    // places), and the neighbours this build has.
    static EngineEnvironment from_process_environment();
    // The same, reading variables through `env`.
    static EngineEnvironment from_environment(const platform::EnvLookup& env);
};

// Where the autosave files go: LUMATREL_AUTOSAVE_DIR verbatim when set, else
// "Lumatrel/autosave" in the platform configuration folder (or the home
// folder); it does not follow LUMATREL_CONFIG_DIR.
std::optional<std::filesystem::path> default_autosave_dir(const platform::EnvLookup& env);
// The template library: LUMATREL_TEMPLATES_PATH verbatim when set, else
// "Lumatrel/templates.json" in the platform configuration folder, else
// ".lumatrel/templates.json" under HOME (or the current folder).
std::filesystem::path templates_path(const platform::EnvLookup& env);

// The failure every audio backend request meets in a build without audio output.
inline constexpr std::string_view kNoAudioBackendText = "No audio backend is available in this build";

}  // namespace tiberlin::core
