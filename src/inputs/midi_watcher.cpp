#include "inputs/midi_watcher.hpp"

#include "diagnostics/logging.hpp"
#include "platform/midi/midi_system.hpp"

namespace tiberlin::inputs::midi_watcher {

namespace {

constexpr std::string_view kWatcherLogTarget = "tiberlin::inputs::midi_watcher";
constexpr std::string_view kClientName = "Lumatrel MIDI Setup Watcher";

}  // namespace

std::unique_ptr<platform::midi::MidiSetupWatch> start(const std::shared_ptr<platform::midi::MidiSystem>& midi) {
    auto log = diagnostics::logger(kWatcherLogTarget);
    if (!midi) {
        log->warn("MIDI setup-change watcher could not start: {}", "no MIDI system in this build");
        return nullptr;
    }
    auto watch = midi->watch_setup(kClientName, [](std::uint32_t message_id) {
        diagnostics::logger(kWatcherLogTarget)->debug("MIDI setup change noticed (message_id {})", message_id);
    });
    if (!watch) {
        log->warn("MIDI setup-change watcher on {} could not start: {}", midi->name(), watch.error());
        return nullptr;
    }
    log->info("MIDI setup-change watcher active on {}", midi->name());
    return std::move(*watch);
}

}  // namespace tiberlin::inputs::midi_watcher
