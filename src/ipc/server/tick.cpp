#include "ipc/server/tick.hpp"

#include <algorithm>

namespace tiberlin::ipc::server {

void periodic_tick(core::Engine& engine) { (void)engine; }

std::chrono::milliseconds tick_pause(const core::Engine& engine) {
    using std::chrono::milliseconds;
    const bool clock_running = engine.timecode_clock.state == timecode::TimecodeClockState::running;
    return clock_running ? milliseconds(20) : milliseconds(100);
}

}  // namespace tiberlin::ipc::server
