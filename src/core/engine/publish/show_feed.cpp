// The show feed as the engine publishes it after transport operations, job
// results and on the tick thread's cadence.

#include "core/engine/components.hpp"
#include "showfeed/snapshot.hpp"

namespace tiberlin::core {

void Engine::publish_show_feed() {
    // A snapshot lists every cue; with no feed following the show nobody
    // would see it.
    if (publication().show_feed.subscribers.empty()) return;
    publication().show_feed.publish(showfeed::snapshot::build(*this));
}

}  // namespace tiberlin::core
