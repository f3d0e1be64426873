#pragma once
// What the tick thread does with the engine locked, once per cycle, and how
// long it then sleeps.

#include <chrono>

namespace tiberlin::core {
class Engine;
}

namespace tiberlin::ipc::server {

// One periodic tick of the engine: the stages that exist so far, in their
// place in the tick's order (cue timers and their completions, GO of queued
// cues, the cue timing throttle, HTTP cue results, the state refresh).
void periodic_tick(core::Engine& engine);

// The pause before the next tick: 20 ms while the internal timecode clock
// runs, else 100 ms, and less when a cue-timer deadline is nearer (at least
// 1 ms).
std::chrono::milliseconds tick_pause(const core::Engine& engine);

}  // namespace tiberlin::ipc::server
