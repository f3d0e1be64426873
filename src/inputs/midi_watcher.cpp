#include "inputs/midi_watcher.hpp"

#include "diagnostics/logging.hpp"
#include "platform/midi/midi_system.hpp"

namespace tiberlin::inputs::midi_watcher {

namespace {

constexpr std::string_view kWatcherLogTarget = "tiberlin::inputs::midi_watcher::macos";
constexpr std::string_view kClientName = "Lumatrel MIDI Setup Watcher";

}  // namespace

std::unique_ptr<platform::midi::MidiSetupWatch> start(const std::shared_ptr<platform::midi::MidiSystem>& midi) {
    auto log = diagnostics::logger(kWatcherLogTarget);
    if (!midi) {
        log->warn("CoreMIDI watcher client creation failed: {}", "no MIDI system in this build");
        return nullptr;
    }
    auto watch = midi->watch_setup(kClientName, [](std::uint32_t message_id) {
        diagnostics::logger(kWatcherLogTarget)->debug("CoreMIDI setup change notification received (message_id {})",
                                                      message_id);
    });
    if (!watch) {
        log->warn("CoreMIDI watcher client creation failed: {}", watch.error());
        return nullptr;
    }
    log->info("CoreMIDI setup-change watcher client active");
    return std::move(*watch);
}

}  // namespace tiberlin::inputs::midi_watcher
