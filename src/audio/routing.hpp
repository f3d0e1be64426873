#pragma once
// The planned route of a bus: the device name and channels a bus plans,
// checked against the devices discovered here and against the plans of the
// other buses, with every finding as a warning and the route that would be
// used. Pure functions of their arguments; nothing is stored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/bus.hpp"
#include "audio/device.hpp"

namespace tiberlin::audio {

// How much of a bus's plan the route keeps.
enum class RouteFidelity : std::uint8_t {
    Exact,                    // the planned device, with the planned channels or none planned
    DefaultDevice,            // no device planned or found, no channels planned
    DefaultChannels,          // the planned device, but its planned channels are invalid
    DefaultDeviceAndChannels  // channels planned, but no planned device found
};

enum class RoutingWarningKind : std::uint8_t {
    NoMatchingBus,
    AmbiguousDeviceName,
    DeviceUnavailable,
    LtcMissingMonoChannel,
    EmptyChannelMap,
    DuplicateChannel,
    ChannelOutOfRange,
    LtcMultiChannel,
    SharedChannel,
    LtcOnMainChannel
};

enum class RoutingWarningSeverity : std::uint8_t { Warning, Error };

struct RoutingWarning {
    RoutingWarningKind kind = RoutingWarningKind::NoMatchingBus;
    RoutingWarningSeverity severity = RoutingWarningSeverity::Warning;
    std::string message;

    bool operator==(const RoutingWarning&) const = default;
};

struct ResolvedRoute {
    std::vector<RoutingWarning> warnings;  // in the order found
    std::optional<std::string> bus_id;     // none when no bus matched
    std::optional<std::string> bus_name;
    std::optional<std::string> device_name;                 // none: the default playback device
    std::optional<std::vector<std::uint16_t>> channel_map;  // none: the device's default channels
    RouteFidelity fidelity = RouteFidelity::DefaultDevice;
    std::optional<AudioBusRole> bus_role;

    // "Main on Desk (1, 2)", "default playback (default channels)".
    std::string summary() const;
};

// The verdict on one planned channel list; `channel` is the failing channel
// numbered from 1, `device_channels` the count it exceeds.
struct ChannelMapValidity {
    enum class Kind : std::uint8_t { Valid, Empty, DuplicateChannel, ChannelOutOfRange };
    Kind kind = Kind::Valid;
    std::string channel;
    std::uint16_t device_channels = 0;

    bool operator==(const ChannelMapValidity&) const = default;
};

// Empty, repeated, then (with a device whose count is known) out-of-range
// entries, in list order; the first entry that fails decides.
ChannelMapValidity validate_channel_map_for_device(const std::vector<std::uint16_t>& channels,
                                                   const OutputDeviceInfo* device);

// Plans the bus with `bus_id` (else the first bus of `role`) on the devices
// discovered here, in inventory order.
ResolvedRoute resolve_bus_route(std::optional<AudioBusRole> role, const std::optional<std::string>& bus_id,
                                const std::vector<AudioBus>& buses, const std::vector<OutputDeviceInfo>& devices);

}  // namespace tiberlin::audio
