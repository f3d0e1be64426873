/*
 * Answers routing questions by reading the show's audio buses and the bindings the audio outputs
 * resolve for them at each call. No result is kept here, so a change to the buses counts from the
 * next call on.
 */
#include "core/engine/outputs/routes.hpp"

#include <algorithm>
#include <vector>

#include "audio/bindings.hpp"
#include "audio/bus.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/show/show_document.hpp"

namespace tiberlin::core {

namespace {

std::vector<audio::ResolvedAudioBinding> resolved_bindings(const Engine& engine) {
    return engine.outputs().audio().resolved_bindings(engine.show().audio_buses());
}

}  // namespace

audio::ResolvedAudioRoute resolve_route(const Engine& engine, const audio::RouteTarget& target) {
    return audio::AudioRouteRuntime::resolve(target, engine.show().audio_buses(), resolved_bindings(engine));
}

bool monitor_bus_bound(const Engine& engine) {
    const std::vector<audio::ResolvedAudioBinding> bindings = resolved_bindings(engine);
    // An unbound monitor bus, or one whose binding has another status, does not count; with no
    // bindings at all the answer is false.
    return std::any_of(bindings.begin(), bindings.end(), [](const audio::ResolvedAudioBinding& b) {
        return b.bus_role == audio::AudioBusRole::monitor && b.status == audio::AudioBindingStatus::resolved;
    });
}

}  // namespace tiberlin::core
