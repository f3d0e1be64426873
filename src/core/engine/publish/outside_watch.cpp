// The tick's look at what the state shows of the world outside the engine,
// at most once a second: the MIDI outputs the health rows check MIDI cues
// against, whether the previous autosave file exists, and whether the file
// the armed cue's stream was prepared from is still the one it was. Each is
// looked at on a watch thread of its own; the tick applies what they last
// found.

#include <chrono>
#include <filesystem>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/armed_stream.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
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
    // What was made from an armed stream's file that changed goes: its GO
    // then opens the file as it is now, or says it is missing.
    if (auto changed = outputs().audio().armed_stream().take_look())
        engine_log()->info("Armed stream dropped: its file changed path={}", *changed);
    const util::MonoTime now = environment().clock->now_mono();
    if (!publication().outside_watch_due(now, kOutsideWatchInterval)) return;
    // Nothing is listed here: the last listing is taken, a fresh one asked for.
    outputs().control().relist_midi_outputs(environment().midi_outputs);
    outputs().audio().armed_stream().ask_look();
    if (environment().autosave_dir)
        publication().ask_file_look(*environment().autosave_dir, show().previous_autosave_notes());
}

void Engine::take_previous_autosave_look() {
    auto look = publication().take_file_look();
    // A request that noted the file since the look was asked saw it later.
    if (!look || look->second != show().previous_autosave_notes()) return;
    show().set_previous_autosave_path(look->first.exists ? std::optional(util::lossy_path_text(look->first.file))
                                                         : std::nullopt);
}

}  // namespace tiberlin::core
