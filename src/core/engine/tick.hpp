#pragma once
// The periodic tick: what the tick thread does with the engine locked, once
// per cycle, and how long it then sleeps. Its stages, in their order, are
// listed in tick.cpp.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/held_wakes.hpp"
#include "diagnostics/logging.hpp"
#include "util/joiner.hpp"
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

// What a tick leaves to be done once the engine lock is released: the
// media jobs it queued are started and the threads it asked to join joined
// (woken earlier, the registry's starter would take the tick's processor
// while it holds the lock), what its job intake let go of is freed, the
// stream owners that went are handed to the joiner, and the log lines it
// left are written.
struct TickLeftovers {
    HeldWakes wakes;
    std::vector<std::shared_ptr<const void>> released;
    // Handed to the joiner: their threads may be in a read that hangs.
    std::vector<std::shared_ptr<const void>> joins;
    std::shared_ptr<util::Joiner> joiner;
    std::vector<std::pair<diagnostics::LogLevel, std::string>> log_lines;
};

// What the tick thread keeps from one tick to the next.
struct TickState {
    ShowFeedCadence show_feed;
    TickLeftovers leftovers;
};

// One whole tick, every stage in its order: the show's own stages
// (`Engine::process_timers`), then the tick thread's upkeep. What it
// leaves in `state.leftovers` waits for finish_tick.
void run_tick(Engine& engine, TickState& state);

// Called by the tick thread once it has released the engine lock after
// run_tick.
void finish_tick(TickState& state);

// The pause before the next tick: 20 ms while the internal timecode clock
// runs, else 100 ms; 5 ms while job results wait for the next intake; and
// less when a cue-timer deadline is nearer (at least 1 ms).
std::chrono::milliseconds tick_pause(const Engine& engine);

}  // namespace tiberlin::core
