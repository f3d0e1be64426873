// The show feed as the engine publishes it after transport operations, job
// results and on the tick thread's cadence.

#include "core/engine/engine.hpp"
#include "core/engine/publish/publication.hpp"
#include "core/engine/publish/show_feed_source.hpp"

namespace tiberlin::core {

void Engine::publish_show_feed() {
    // A snapshot lists every cue; with no feed following the show nobody
    // would see it. What is taken here costs the running cues, not the
    // show: the publisher builds and sends the snapshot on its own thread.
    if (!publication().show_feed_followed()) return;
    publication().post_show_feed(show_feed_source());
}

}  // namespace tiberlin::core
