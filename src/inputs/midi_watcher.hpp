#pragma once
// The process's watch on the MIDI setup: made by the server on the main
// thread after the trigger inputs started, and kept by it until it shuts
// down. A machine without MIDI logs why and goes on without it.

#include <memory>

namespace tiberlin::platform::midi {
class MidiSystem;
class MidiSetupWatch;
}  // namespace tiberlin::platform::midi

namespace tiberlin::inputs::midi_watcher {

// Makes the watch; none when it cannot be made (logged). Dropping it ends
// the watch and joins its thread.
std::unique_ptr<platform::midi::MidiSetupWatch> start(const std::shared_ptr<platform::midi::MidiSystem>& midi);

}  // namespace tiberlin::inputs::midi_watcher
