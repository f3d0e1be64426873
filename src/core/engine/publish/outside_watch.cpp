// The tick's look at what the state shows of the world outside the engine,
// at most once a second: the MIDI outputs the health rows check MIDI cues
// against, and whether the previous autosave file exists. Both are looked at
// on watch threads of their own; the tick applies what they last found.

#include <chrono>
#include <filesystem>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/engine/show/show_document.hpp"
#include "util/lossy_path_text.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::core {

namespace {

constexpr auto kOutsideWatchInterval = std::chrono::seconds(1);

}  // namespace

void Engine::watch_outside_sources() {
    take_previous_autosave_look();
    const util::MonoTime now = environment().clock->now_mono();
    if (!publication().outside_watch_due(now, kOutsideWatchInterval)) return;
    relist_midi_outputs();
    if (environment().autosave_dir)
        publication().ask_file_look(previous_autosave_file(*environment().autosave_dir),
                                    show().previous_autosave_notes());
}

void Engine::take_previous_autosave_look() {
    auto look = publication().take_file_look();
    // A request that noted the file since the look was asked saw it later.
    if (!look || look->second != show().previous_autosave_notes()) return;
    show().set_previous_autosave_path(look->first.exists ? std::optional(util::lossy_path_text(look->first.file))
                                                         : std::nullopt);
}

}  // namespace tiberlin::core
