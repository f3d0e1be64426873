// The audio family: the levels and mutes of the show's buses. Failures of
// the operations are answered as invalid parameters, like the parameters'.

#include "core/engine/engine.hpp"
#include "ipc/server/methods.hpp"

namespace tiberlin::ipc::server {

namespace {

Outcome invalid_params_unless_done(Result<void> done) {
    if (!done) return Outcome::invalid_params(std::move(done.error()));
    return Outcome::null();
}

Outcome set_bus_volume(MethodCall& call) {
    auto bus_id = call.params().text("bus_id");
    // A number beyond the range of a 32-bit float is no volume.
    auto volume = call.params().real32("volume");
    if (!bus_id || !volume) return Outcome::invalid_params("Missing bus_id or volume");
    return invalid_params_unless_done(call.engine().set_bus_volume(*bus_id, *volume));
}

Outcome set_bus_mute(MethodCall& call) {
    auto bus_id = call.params().text("bus_id");
    auto muted = call.params().boolean("muted");
    if (!bus_id || !muted) return Outcome::invalid_params("Missing bus_id or muted");
    return invalid_params_unless_done(call.engine().set_bus_mute(*bus_id, *muted));
}

constexpr Method kAudioMethods[] = {
    {"audio.set_bus_mute", Gate::open, kUncorrelated, set_bus_mute},
    {"audio.set_bus_volume", Gate::open, kUncorrelated, set_bus_volume},
};

}  // namespace

MethodFamily audio_methods() { return kAudioMethods; }

}  // namespace tiberlin::ipc::server
