#include "ipc/server/tick.hpp"

#include <algorithm>

#include "core/engine/engine.hpp"

namespace tiberlin::ipc::server {

namespace {

using namespace std::chrono_literals;

constexpr auto kShowFeedInterval = 100ms;

}  // namespace

void periodic_tick(core::Engine& engine) { engine.process_timers(); }

bool ShowFeedCadence::publish_if_due(core::Engine& engine) {
    const util::MonoTime now = engine.now_mono();
    if (!last_publication_) {
        last_publication_ = now;
        return false;
    }
    if (now - *last_publication_ < kShowFeedInterval) return false;
    last_publication_ = now;
    engine.publish_show_feed();
    return true;
}

std::chrono::milliseconds tick_pause(const core::Engine& engine) {
    const bool clock_running = engine.timecode_clock_running();
    const std::chrono::milliseconds base = clock_running ? 20ms : 100ms;
    const std::chrono::milliseconds deadline(std::max<std::uint64_t>(engine.next_timer_deadline_ms(), 1));
    return std::min(base, deadline);
}

}  // namespace tiberlin::ipc::server
