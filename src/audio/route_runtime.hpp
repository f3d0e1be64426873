#pragma once
// Where a voice sounds: the runtime route of a bus, built from its
// per-workstation binding, and the argument of the routed playback
// operations of the audio backend.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/bindings.hpp"
#include "audio/bus.hpp"

namespace tiberlin::audio {

struct ResolvedAudioRoute {
    std::string bus_id;
    std::string bus_name;
    AudioBusRole bus_role = AudioBusRole::main;
    std::string device_fingerprint;  // empty when no device resolved
    std::string device_name;         // the device's, else the binding's label, else empty
    // 0-based device outputs, one per logical channel of the bus; empty when
    // the binding did not resolve far enough.
    std::vector<std::uint16_t> physical_channel_map;
    std::uint16_t logical_channel_count = 0;
    float delay_ms = 0;
    bool required = true;
    AudioBindingStatus status = AudioBindingStatus::unbound;  // only `resolved` plays
    std::optional<std::string> reason;                        // when not resolved

    bool operator==(const ResolvedAudioRoute&) const = default;
};

// "ResolvedAudioRoute { bus_id: \"main\", …, reason: None }": the route as the
// engine logs it when it turns one down.
std::string debug_text(const ResolvedAudioRoute& route);

// What a runtime route is asked for: a bus by id, the first bus of a role,
// or the show's default bus.
struct RouteTarget {
    enum class Kind : std::uint8_t { Bus, Role, Default };
    Kind kind = Kind::Default;
    std::string bus_id;                      // for Bus
    AudioBusRole role = AudioBusRole::main;  // for Role

    static RouteTarget bus(std::string id) { return RouteTarget{Kind::Bus, std::move(id), AudioBusRole::main}; }
    static RouteTarget of_role(AudioBusRole role) { return RouteTarget{Kind::Role, {}, role}; }
    static RouteTarget default_bus() { return RouteTarget{}; }
};

struct AudioRouteRuntime {
    // The route of the target's bus from its resolved binding (`bindings` as
    // the binding resolver gives them for every bus); unbound when the bus is
    // not among them.
    static ResolvedAudioRoute resolve(const RouteTarget& target, const std::vector<AudioBus>& buses,
                                      const std::vector<ResolvedAudioBinding>& bindings);
};

}  // namespace tiberlin::audio
