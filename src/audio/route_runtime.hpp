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

}  // namespace tiberlin::audio
