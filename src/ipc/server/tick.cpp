#include "ipc/server/tick.hpp"

#include <algorithm>

#include "core/engine/engine.hpp"
#include "ipc/types/event.hpp"

namespace tiberlin::ipc::server {

namespace {

using namespace std::chrono_literals;

// cue_timing_updated goes out at most this often, and only while timers exist.
constexpr auto kTimingUpdateInterval = 200ms;

// GO's refusals have no caller to reach from here.
void go_if_queued(core::Engine& engine) {
    if (!engine.go_queue.empty()) (void)engine.go();
}

}  // namespace

void periodic_tick(core::Engine& engine) {
    engine.process_timers_light();
    go_if_queued(engine);

    if (!engine.cue_timers.empty()) {
        const util::MonoTime now = engine.environment.clock->now_mono();
        if (now - engine.last_timing_update_at >= kTimingUpdateInterval) {
            engine.last_timing_update_at = now;
            engine.emit_event(events::CueTimingUpdated{});
        }
    }

    engine.collect_http_results();
    go_if_queued(engine);
    engine.sync_state();
}

std::chrono::milliseconds tick_pause(const core::Engine& engine) {
    const bool clock_running = engine.timecode_clock.state == timecode::TimecodeClockState::running;
    const std::chrono::milliseconds base = clock_running ? 20ms : 100ms;
    const std::chrono::milliseconds deadline(std::max<std::uint64_t>(engine.next_timer_deadline_ms(), 1));
    return std::min(base, deadline);
}

}  // namespace tiberlin::ipc::server
