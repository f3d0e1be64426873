// The tick's look at what the state shows of the world outside the engine,
// at most once a second: the MIDI outputs the health rows check MIDI cues
// against, and whether the previous autosave file exists.

#include <chrono>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/publish/publication.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::core {

namespace {

constexpr auto kOutsideWatchInterval = std::chrono::seconds(1);

}  // namespace

void Engine::watch_outside_sources() {
    const util::MonoTime now = environment().clock->now_mono();
    if (!publication().outside_watch_due(now, kOutsideWatchInterval)) return;
    relist_midi_outputs();
    check_previous_autosave();
}

}  // namespace tiberlin::core
