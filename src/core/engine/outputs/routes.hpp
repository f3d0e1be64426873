#pragma once
// The runtime route of a target (a bus, a role, the default bus), resolved
// against the bindings and the devices as last listed: asks the platform
// nothing.

#include "audio/route_runtime.hpp"

namespace tiberlin::core {

class Engine;

audio::ResolvedAudioRoute resolve_route(const Engine& engine, const audio::RouteTarget& target);
// Some bus of role monitor has a binding that resolves now.
bool monitor_bus_bound(const Engine& engine);

}  // namespace tiberlin::core
