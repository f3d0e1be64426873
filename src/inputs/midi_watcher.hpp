#pragma once
// The process's one watch on the MIDI setup: made once, by the server on
// the main thread after the trigger inputs started, and kept until the
// process ends. A machine without MIDI logs why and goes on without it.

#include <memory>

namespace tiberlin::platform::midi {
class MidiSystem;
}

namespace tiberlin::inputs::midi_watcher {

// Makes the watch on the first call; later calls do nothing, whatever the
// first one's outcome was.
void ensure_started(const std::shared_ptr<platform::midi::MidiSystem>& midi);

}  // namespace tiberlin::inputs::midi_watcher
