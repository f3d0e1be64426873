#pragma once
// What the show feed is built from: `Engine::show_feed_source`
// (show_feed_source.cpp) takes it from the engine's own components (not its
// published state) under the engine lock, to be built later on any thread
// (showfeed::snapshot::build). The feed itself knows nothing of the engine.

#include "showfeed/snapshot.hpp"
