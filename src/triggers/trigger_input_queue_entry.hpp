#pragma once
// What a listener puts into the trigger queue. Never written as JSON.

#include <cstdint>
#include <optional>

#include "triggers/trigger_inbox_candidate.hpp"
#include "util/mono_time.hpp"

namespace tiberlin::triggers {

struct TriggerInputQueueEntry {
    TriggerInboxCandidate candidate;
    // When the entry was queued, in ms since the Unix epoch (0 for a clock
    // that reads earlier).
    std::uint64_t received_at_ms = 0;
    // A copy of an input that arrived just before: reported, never run.
    bool duplicate = false;
    // When it arrived, as its listener knows it (a datagram's receive stamp,
    // a MIDI message's arrival, a request's last bytes; else when the
    // listener took it; none: when the engine takes it), so that inputs
    // read or queued together keep their own times.
    std::optional<util::MonoTime> arrived_at{};
};

}  // namespace tiberlin::triggers
