#pragma once
// What the show feed is built from, taken from the engine's own components
// (not its published state) under the engine lock. The feed itself knows
// nothing of the engine.

#include "showfeed/snapshot.hpp"

namespace tiberlin::core {

class Engine;

// The engine's show now, to be built later on any thread (read only).
showfeed::ShowFeedSource show_feed_source(const Engine& engine);
// showfeed::snapshot::build(show_feed_source(engine)).
showfeed::ShowFeedSnapshot show_feed_snapshot(const Engine& engine);

}  // namespace tiberlin::core
