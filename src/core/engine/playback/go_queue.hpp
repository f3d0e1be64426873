#pragma once
// The GO work queue: cues still to be processed by the running GO, each with
// the continue-chain depth it was queued at. Continue modes, jumps, condition
// releases and take-next append; scene groups put their children in front;
// only GO takes entries, always from the front.

#include <cstdint>
#include <deque>

#include "cue/id.hpp"

namespace tiberlin::core {

// What put an entry in the queue, where that decides where the arming goes
// once the cue has started: a scene's children leave it after the scene, a
// jump's target takes it on to the row after the target.
enum class GoSource : std::uint8_t { go, scene, jump };

struct GoQueueEntry {
    cue::CueId cue_id;
    std::uint8_t depth = 0;  // 0 for a cue the operator started
    GoSource source = GoSource::go;
    bool operator==(const GoQueueEntry&) const = default;
};

using GoQueue = std::deque<GoQueueEntry>;

// Deeper continue chains are refused so that a loop of continues cannot run
// for ever.
inline constexpr std::uint8_t kMaxContinueChainDepth = 64;

}  // namespace tiberlin::core
