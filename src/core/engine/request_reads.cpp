// The engine's answers to the request layer's small reads and settings that
// reach beyond the show document.
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/show_timecode.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/show/autosave.hpp"
#include "core/state/engine_state.hpp"
#include "ipc/types/json_rpc.hpp"
#include "util/channel.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::core {

void Engine::attach_event_sender(util::Sender<ipc::OutgoingMessage> sender) {
    publication().send_events_to(std::move(sender));
}

// The first request may come before the first tick: the state it reads is
// the synchronised one.
void Engine::mark_ready() {
    // Nothing else says a crashed show's work is waiting to be restored.
    log_recovery_offer(environment().autosave_dir);
    publication().engine_ready();
    sync_state();
}

const EngineState& Engine::published_state() const { return publication().state(); }

std::uint64_t Engine::stop_fade_ms() const { return playback().stop_fade_ms(); }

void Engine::set_stop_fade_ms(std::uint64_t fade_ms) {
    playback().use_stop_fade(fade_ms);
    sync_state();
}

util::MonoTime Engine::now_mono() const { return environment().clock->now_mono(); }

}  // namespace tiberlin::core
