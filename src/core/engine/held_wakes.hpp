#pragma once
// The wake-ups a holder of the engine lock owes the engine's own threads,
// given once it has let the lock go: woken at once, the media job starter
// or the show-feed publisher would take the holder's processor while the
// holder still holds the lock, and every GO would wait behind them.

#include "core/engine/media/job_registry.hpp"
#include "showfeed/publisher.hpp"

namespace tiberlin::core {

struct HeldWakes {
    MediaJobRegistry::WakesHeld job_starts;
    showfeed::ShowFeedPublisher::WakesHeld show_feed;
};

}  // namespace tiberlin::core
