#pragma once
// The main audio backend is opened when something first needs to play, not
// at start-up; a failure is kept so that every later start reports it
// without asking the device again. Routes are resolved against the bindings
// and the devices as last listed: resolving asks the platform nothing.

#include "audio/route_runtime.hpp"

namespace tiberlin::core {

class Engine;

// Opens the backend on the selected device unless one is open or the last
// attempt failed.
void open_audio_backend_if_missing(Engine& engine);

// The runtime route of a target (a bus, a role, the default bus).
audio::ResolvedAudioRoute resolve_route(const Engine& engine, const audio::RouteTarget& target);
// Some bus of role monitor has a binding that resolves now.
bool monitor_bus_bound(const Engine& engine);

}  // namespace tiberlin::core
