#pragma once
// The periodic tick: what the tick thread does with the engine locked, once
// per cycle, and how long it then sleeps. Its stages, in their order, are
// listed in tick.cpp.

#include <chrono>
#include <optional>

#include "util/mono_time.hpp"

namespace tiberlin::core {

class Engine;

// The tick thread's own show-feed publications: one snapshot whenever
// 100 ms have passed since its last one, the first 100 ms after its first
// cycle. Snapshots published by commands do not move this cadence.
class ShowFeedCadence {
public:
    // Publishes when due; true when it did.
    bool publish_if_due(Engine& engine);

private:
    std::optional<util::MonoTime> last_publication_;
};

// What the tick thread keeps from one tick to the next.
struct TickState {
    ShowFeedCadence show_feed;
};

// One whole tick, every stage in its order: the show's own stages
// (`Engine::process_timers`), then the tick thread's upkeep. What it
// leaves for after the lock goes with the `AfterUnlock` of the tick
// thread's guard.
void run_tick(Engine& engine, TickState& state);

// The stages a resume runs at once: the light timer pass, a GO queued
// behind it and the cue timing; the rest is the next tick's.
void run_resume_stages(Engine& engine);

// The pause before the next tick: 20 ms while the internal timecode clock
// runs, else 100 ms; 5 ms while job results wait for the next intake; and
// less when a cue-timer deadline is nearer (at least 1 ms).
std::chrono::milliseconds tick_pause(const Engine& engine);

}  // namespace tiberlin::core
