#pragma once
// What the tick thread does with the engine locked, once per cycle, and how
// long it then sleeps.

#include <chrono>
#include <optional>

#include "util/time_text.hpp"

namespace tiberlin::core {
class Engine;
}

namespace tiberlin::ipc::server {

// One periodic tick of the engine, every stage in its order.
void periodic_tick(core::Engine& engine);

// The tick thread's own show-feed publications: one snapshot whenever
// 100 ms have passed since its last one, the first 100 ms after its first
// cycle. Snapshots published by commands do not move this cadence.
class ShowFeedCadence {
public:
    // Publishes when due; true when it did.
    bool publish_if_due(core::Engine& engine);

private:
    std::optional<util::MonoTime> last_publication_;
};

// The pause before the next tick: 20 ms while the internal timecode clock
// runs, else 100 ms, and less when a cue-timer deadline is nearer (at least
// 1 ms).
std::chrono::milliseconds tick_pause(const core::Engine& engine);

}  // namespace tiberlin::ipc::server
