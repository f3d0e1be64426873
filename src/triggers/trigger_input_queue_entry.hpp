#pragma once
// What a listener puts into the trigger queue. Never written as JSON.

#include <cstdint>

#include "triggers/trigger_inbox_candidate.hpp"

namespace tiberlin::triggers {

struct TriggerInputQueueEntry {
    TriggerInboxCandidate candidate;
    // When the entry was queued, in ms since the Unix epoch (0 for a clock
    // that reads earlier).
    std::uint64_t received_at_ms = 0;
    bool operator==(const TriggerInputQueueEntry&) const = default;
};

}  // namespace tiberlin::triggers
