// The audio family: the levels and mutes of the show's buses, the output
// device, the bindings of buses to device channels, the voice census, and
// switching actor voice tracks on and off. Failures of the bus and binding
// operations are answered as invalid parameters, like the parameters'.

#include <limits>

#include "audio/bindings.hpp"
#include "audio/device.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "cue/id.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"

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

// The output is described without the engine lock: a driver can take long
// to answer.
Outcome get_output_info(MethodCall& call) {
    core::Engine& engine = call.engine();
    return Outcome::later([devices = engine.environment().output_devices, selected = engine.selected_output_device()](
                              const EngineHandle&, const std::stop_token&) {
        return Outcome::from(devices->probe_output_device_info(selected), as_json);
    });
}

Outcome set_output_device(MethodCall& call) {
    return Outcome::from(call.engine().set_output_device(call.params().text("device_name")));
}

Outcome debug_voice_census(MethodCall& call) { return Outcome::value(call.engine().debug_voice_census()); }

// The 16-bit channel indices of `channel_map`; none when absent or null.
Result<std::optional<std::vector<std::uint16_t>>> read_channel_map(const Params& params) {
    const json::Value* v = params.get("channel_map");
    if (!v || v->is_null()) return std::optional<std::vector<std::uint16_t>>();
    const auto refused = [] {
        return Result<std::optional<std::vector<std::uint16_t>>>(
            fail("channel_map must be an array of unsigned 16-bit channel indices"));
    };
    if (!v->is_array()) return refused();
    std::vector<std::uint16_t> map;
    for (const json::Value& element : *v->as_array()) {
        const std::uint64_t* index = element.as_u64();
        if (!index || *index > std::numeric_limits<std::uint16_t>::max()) return refused();
        map.push_back(static_cast<std::uint16_t>(*index));
    }
    return std::optional(std::move(map));
}

Outcome bindings_set(MethodCall& call) {
    const Params& params = call.params();
    auto bus_id = params.text("bus_id");
    auto device_name = params.text("device_name");
    auto first_channel = params.unsigned_integer("first_channel");
    auto channel_count = params.unsigned_integer("channel_count");
    if (!bus_id || !device_name || !first_channel || !channel_count)
        return Outcome::invalid_params("Missing bus_id, device_name, first_channel or channel_count");
    const bool enabled = params.boolean("enabled").value_or(true);
    const bool required = params.boolean("required").value_or(true);
    float delay_ms = 0.0f;
    if (params.real("delay_ms")) {
        // A number beyond the range of a float is no delay: the operation
        // refuses it as not finite.
        delay_ms = params.real32("delay_ms").value_or(std::numeric_limits<float>::infinity());
    }
    auto channel_map = read_channel_map(params);
    if (!channel_map) return Outcome::invalid_params(std::move(channel_map.error()));
    constexpr std::uint64_t kMaxChannel = std::numeric_limits<std::uint16_t>::max();
    if (*first_channel > kMaxChannel) return Outcome::invalid_params("first_channel exceeds 65535");
    if (*channel_count > kMaxChannel) return Outcome::invalid_params("channel_count exceeds 65535");

    auto resolved = call.engine().set_audio_binding(*bus_id, *device_name, static_cast<std::uint16_t>(*first_channel),
                                                    static_cast<std::uint16_t>(*channel_count), enabled, delay_ms,
                                                    required, std::move(*channel_map));
    if (!resolved) return Outcome::invalid_params(std::move(resolved.error()));
    return Outcome::value(json::to_value(*resolved));
}

Outcome bindings_remove(MethodCall& call) {
    auto bus_id = call.params().text("bus_id");
    if (!bus_id) return Outcome::invalid_params("Missing bus_id");
    return invalid_params_unless_done(call.engine().remove_audio_binding(*bus_id));
}

// Activating or deactivating one of a cue's actor voice tracks.
template <auto Act>
Outcome track_act(MethodCall& call) {
    auto cue_id = call.params().cue_id("cue_id");
    auto track_id = call.params().text("track_id");
    if (!cue_id || !track_id) return Outcome::invalid_params("Missing cue_id or track_id");
    return null_unless_failed([&] { return (call.engine().*Act)(*cue_id, *track_id); });
}

// A binding edit's file is written once the engine lock is let go.
constexpr Method kAudioMethods[] = {
    {"actor_voice_track.activate", Gate::open, kUncorrelated, track_act<&core::Engine::activate_actor_voice_track>},
    {"actor_voice_track.deactivate", Gate::open, kUncorrelated, track_act<&core::Engine::deactivate_actor_voice_track>},
    {"audio.bindings.get", Gate::open, kUncorrelated, engine_answers<&core::Engine::resolve_audio_bindings_now>},
    {"audio.bindings.remove", Gate::open, kUncorrelated, written_after_unlock<bindings_remove>},
    {"audio.bindings.set", Gate::open, kUncorrelated, written_after_unlock<bindings_set>},
    {"audio.debug_voice_census", Gate::open, kUncorrelated, debug_voice_census},
    {"audio.get_output_config", Gate::open, kUncorrelated, engine_answers<&core::Engine::list_output_devices>},
    {"audio.get_output_info", Gate::open, kUncorrelated, get_output_info},
    {"audio.list_output_devices", Gate::open, kUncorrelated, engine_answers<&core::Engine::list_output_devices>},
    {"audio.set_bus_mute", Gate::open, kUncorrelated, set_bus_mute},
    {"audio.set_bus_volume", Gate::open, kUncorrelated, set_bus_volume},
    {"audio.set_output_device", Gate::open, kUncorrelated, set_output_device},
};

}  // namespace

MethodFamily audio_methods() { return kAudioMethods; }

}  // namespace tiberlin::ipc::server
