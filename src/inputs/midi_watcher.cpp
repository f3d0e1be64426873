#include "inputs/midi_watcher.hpp"

#include <mutex>

#include "diagnostics/logging.hpp"
#include "platform/midi/midi_system.hpp"

namespace tiberlin::inputs::midi_watcher {

namespace {

constexpr std::string_view kWatcherLogTarget = "tiberlin::inputs::midi_watcher::macos";
constexpr std::string_view kClientName = "Lumatrel MIDI Setup Watcher";

// Lives until the process ends: never destroyed, so no watch thread is
// joined while statics are torn down.
platform::midi::MidiSetupWatch* g_watch = nullptr;

}  // namespace

void ensure_started(const std::shared_ptr<platform::midi::MidiSystem>& midi) {
    static std::once_flag once;
    std::call_once(once, [&midi] {
        auto log = diagnostics::logger(kWatcherLogTarget);
        if (!midi) {
            log->warn("CoreMIDI watcher client creation failed: {}", "no MIDI system in this build");
            return;
        }
        auto watch = midi->watch_setup(kClientName, [](std::uint32_t message_id) {
            diagnostics::logger(kWatcherLogTarget)->debug("CoreMIDI setup change notification received (message_id {})",
                                                   message_id);
        });
        if (!watch) {
            log->warn("CoreMIDI watcher client creation failed: {}", watch.error());
            return;
        }
        g_watch = watch->release();
        log->info("CoreMIDI setup-change watcher client active");
    });
}

}  // namespace tiberlin::inputs::midi_watcher
