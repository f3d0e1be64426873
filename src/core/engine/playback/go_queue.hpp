#pragma once
// The GO work queue: cues still to be processed by the running GO, each with
// the continue-chain depth it was queued at. Continue modes, jumps, condition
// releases and take-next append; scene groups put their children in front;
// only GO takes entries, always from the front.

#include <cstdint>
#include <deque>

#include "cue/id.hpp"

namespace tiberlin::core {

struct GoQueueEntry {
    cue::CueId cue_id;
    std::uint8_t depth = 0;  // 0 for a cue the operator started
    bool operator==(const GoQueueEntry&) const = default;
};

using GoQueue = std::deque<GoQueueEntry>;

// Deeper continue chains are refused so that a loop of continues cannot run
// for ever.
inline constexpr std::uint8_t kMaxContinueChainDepth = 64;

}  // namespace tiberlin::core
