/*
 * Matches an id or a role to one planned bus, looks up its device by name, and turns whatever
 * cannot be kept into a warning plus a fallback. resolve_bus_route drives the steps in order: bus,
 * device, channel list through validate_channel_map_for_device, and last the comparison with the
 * other buses, which needs both a found device and an accepted list. Fidelity set by the device
 * step may be replaced by the channel step. Channels are held from 0 and numbered from 1 in the
 * warnings.
 */
#include "audio/routing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tiberlin::audio {

namespace {

// Channel 0 reads as "1"; the sum is made in a wider type, so 65535 gives "65536" rather than
// wrapping to "0".
std::string channel_text(std::uint16_t channel) { return std::to_string(static_cast<unsigned>(channel) + 1); }

// The channels met so far in one list: a short list is searched, a long one
// (a hand-edited project may plan thousands) gets a mask of every channel.
class SeenChannels {
public:
    explicit SeenChannels(std::size_t list_size) {
        // 1 << 16 entries cover every std::uint16_t, so insert can index the mask without a range
        // check. A list of exactly 32 still uses the array.
        if (list_size > kShortList) mask_.assign(std::size_t{1} << 16, false);
    }

    // False when the channel was met before.
    bool insert(std::uint16_t channel) {
        // A non-empty mask is what marks the long-list mode; it is chosen once, in the
        // constructor.
        if (!mask_.empty()) {
            if (mask_[channel]) return false;
            mask_[channel] = true;
            return true;
        }
        // Only the filled part is searched: the unused slots hold 0 and would make channel 0 look
        // already met.
        const auto end = short_.begin() + static_cast<std::ptrdiff_t>(count_);
        if (std::find(short_.begin(), end, channel) != end) return false;
        // There is no bounds check here: the caller must not insert more channels than the
        // list_size it announced, which keeps count_ within kShortList.
        short_[count_++] = channel;
        return true;
    }

private:
    static constexpr std::size_t kShortList = 32;
    std::array<std::uint16_t, kShortList> short_{};
    std::size_t count_ = 0;
    std::vector<bool> mask_;
};

RoutingWarning routing_warning(RoutingWarningKind kind, std::string message) {
    const auto severity =
        kind == RoutingWarningKind::LtcOnMainChannel ? RoutingWarningSeverity::Error : RoutingWarningSeverity::Warning;
    return RoutingWarning{kind, severity, std::move(message)};
}

RoutingWarning no_matching_bus(std::optional<AudioBusRole> role, const std::optional<std::string>& bus_id) {
    std::string message;
    if (role) {
        message = fmt::format("No bus with role '{}' is defined; using default playback device.", role_label(*role));
    } else if (bus_id) {
        message = fmt::format("No bus with id '{}' is defined; using default playback device.", *bus_id);
    } else {
        message = "No matching bus is defined; using default playback device.";
    }
    return routing_warning(RoutingWarningKind::NoMatchingBus, std::move(message));
}

// Expects a verdict other than Valid. validity.channel is text already numbered from 1, so it goes
// into the message unchanged.
RoutingWarning invalid_channel_map(const AudioBus& bus, const ChannelMapValidity& validity) {
    switch (validity.kind) {
        case ChannelMapValidity::Kind::Empty:
            return routing_warning(
                RoutingWarningKind::EmptyChannelMap,
                fmt::format("Bus '{}' has an explicit planned channel map with no channels.", bus.name));
        case ChannelMapValidity::Kind::DuplicateChannel:
            return routing_warning(
                RoutingWarningKind::DuplicateChannel,
                fmt::format("Bus '{}' lists planned channel {} more than once.", bus.name, validity.channel));
        case ChannelMapValidity::Kind::ChannelOutOfRange:
        case ChannelMapValidity::Kind::Valid:
            break;
    }
    return routing_warning(
        RoutingWarningKind::ChannelOutOfRange,
        fmt::format("Bus '{}' plans to use channel {}, but the assigned device only has {} output channel{}.", bus.name,
                    validity.channel, validity.device_channels, validity.device_channels == 1 ? "" : "s"));
}

// At most one warning for the lowest channel that the route shares with
// other buses planned on the same device. A bus without a usable channel
// list is passed over and the others are still checked, so that a conflict
// of LTC with the main program is never hidden behind it.
void check_shared_channels(ResolvedRoute& route, const AudioBus& planned, const OutputDeviceInfo& device,
                           const std::vector<AudioBus>& buses) {
    // Sorted for the binary search below, on a copy, because the order of route.channel_map is
    // part of the plan and must stay. The caller makes sure the map is present.
    std::vector<std::uint16_t> own = *route.channel_map;
    std::sort(own.begin(), own.end());

    struct Shared {
        std::uint16_t channel;
        const AudioBus* bus;
    };
    std::vector<Shared> shared;
    for (const AudioBus& other : buses) {
        // The planned device id is set here, since the device was found by it, so a bus without a
        // device never compares equal and is skipped too.
        if (other.id == planned.id || other.output_device_id != planned.output_device_id) continue;
        if (!other.channel_map) continue;
        // The id matches, so the same device serves as the measure. A valid list has no repeats,
        // hence a bus is recorded at most once per channel.
        if (validate_channel_map_for_device(*other.channel_map, &device).kind != ChannelMapValidity::Kind::Valid)
            continue;
        for (const std::uint16_t channel : *other.channel_map) {
            if (std::binary_search(own.begin(), own.end(), channel)) shared.push_back({channel, &other});
        }
    }
    if (shared.empty()) return;

    // Every recorded channel is one of the route's own, so the lowest
    // recorded one is the lowest channel with two or more names.
    const std::uint16_t channel = std::min_element(shared.begin(), shared.end(), [](const Shared& a, const Shared& b) {
                                      return a.channel < b.channel;
                                  })->channel;
    std::string names = planned.name;
    bool main = planned.role == AudioBusRole::main;
    bool ltc = planned.role == AudioBusRole::ltc;
    // Roles are gathered before the channel filter, names after it. If an LTC bus shares channel 0
    // with a bus of another role and channel 1 with main, the text names channel 1 and the first
    // two buses, yet the warning is still LtcOnMainChannel.
    for (const Shared& entry : shared) {
        main = main || entry.bus->role == AudioBusRole::main;
        ltc = ltc || entry.bus->role == AudioBusRole::ltc;
        if (entry.channel != channel) continue;
        names += ", ";
        names += entry.bus->name;
    }
    if (main && ltc) {
        route.warnings.push_back(routing_warning(
            RoutingWarningKind::LtcOnMainChannel,
            fmt::format("Buses {} are planned for channel {} on the same output device. LTC must not be planned on a "
                        "channel used by main program audio; this can send timecode to the audience speakers if the "
                        "plan is activated.",
                        names, channel_text(channel))));
    } else {
        route.warnings.push_back(routing_warning(
            RoutingWarningKind::SharedChannel,
            fmt::format("Buses {} are planned for channel {} on the same output device. Separate their "
                        "planned channel assignments to avoid accidental summing if routing is activated.",
                        names, channel_text(channel))));
    }
}

}  // namespace

std::string ResolvedRoute::summary() const {
    std::string where;
    if (bus_name && device_name) {
        where = fmt::format("{} on {}", *bus_name, *device_name);
    } else if (bus_name) {
        where = *bus_name;
    } else if (device_name) {
        where = *device_name;
    } else {
        where = "default playback";
    }
    return fmt::format("{} ({})", where, channel_map ? channel_map_label(*channel_map) : "default channels");
}

ChannelMapValidity validate_channel_map_for_device(const std::vector<std::uint16_t>& channels,
                                                   const OutputDeviceInfo* device) {
    using Kind = ChannelMapValidity::Kind;
    if (channels.empty()) return ChannelMapValidity{Kind::Empty, {}, 0};
    // A device of unknown width takes any channel.
    const bool known = device != nullptr && device->channels.has_value();
    // The 0 for an unknown width is never compared, because the range test asks for `known` first.
    const std::uint16_t count = known ? *device->channels : 0;
    SeenChannels seen(channels.size());
    for (const std::uint16_t channel : channels) {
        // The repeat test comes first for each entry, but list order decides overall: with 8
        // outputs, {9, 9} fails as out of range at its first entry, while {1, 1, 9} fails as a
        // duplicate of channel "2".
        if (!seen.insert(channel)) return ChannelMapValidity{Kind::DuplicateChannel, channel_text(channel), 0};
        // Channels count from 0, so channel == count is the first one past the end: 2 outputs
        // accept 0 and 1, and 2 is reported as "3".
        if (known && channel >= count) return ChannelMapValidity{Kind::ChannelOutOfRange, channel_text(channel), count};
    }
    return ChannelMapValidity{};
}

ResolvedRoute resolve_bus_route(std::optional<AudioBusRole> role, const std::optional<std::string>& bus_id,
                                const std::vector<AudioBus>& buses, const std::vector<OutputDeviceInfo>& devices) {
    ResolvedRoute route;
    const AudioBus* bus = nullptr;
    // A given id is decisive: when no bus has it, the role is not tried as a second choice.
    if (bus_id) {
        const auto found = std::find_if(buses.begin(), buses.end(), [&](const AudioBus& b) { return b.id == *bus_id; });
        if (found != buses.end()) bus = &*found;
    } else if (role) {
        const auto found = std::find_if(buses.begin(), buses.end(), [&](const AudioBus& b) { return b.role == *role; });
        if (found != buses.end()) bus = &*found;
    }
    if (!bus) {
        route.warnings.push_back(no_matching_bus(role, bus_id));
        route.fidelity = RouteFidelity::DefaultDevice;
        return route;
    }
    route.bus_id = bus->id;
    route.bus_name = bus->name;
    route.bus_role = bus->role;

    const OutputDeviceInfo* device = nullptr;
    if (bus->output_device_id) {
        std::size_t same_name = 0;
        // The first match is kept, but the loop runs on to count the others for the ambiguity
        // warning.
        for (const OutputDeviceInfo& candidate : devices) {
            if (candidate.name != *bus->output_device_id) continue;
            if (!device) device = &candidate;
            ++same_name;
        }
        if (!device) {
            route.warnings.push_back(routing_warning(
                RoutingWarningKind::DeviceUnavailable,
                fmt::format("Bus '{}' is planned for an output device that is not currently available.", bus->name)));
        } else if (same_name > 1) {
            route.warnings.push_back(
                routing_warning(RoutingWarningKind::AmbiguousDeviceName,
                                fmt::format("Multiple discovered devices share the name '{}'. The planned "
                                            "assignment may resolve to a different device than intended.",
                                            *bus->output_device_id)));
        }
    }
    // Provisional: this stands only if no channels are planned, or if they are valid and the
    // device was found.
    route.fidelity = device ? RouteFidelity::Exact : RouteFidelity::DefaultDevice;

    const bool ltc = bus->role == AudioBusRole::ltc;
    if (!bus->channel_map) {
        if (ltc) {
            route.warnings.push_back(routing_warning(
                RoutingWarningKind::LtcMissingMonoChannel,
                fmt::format(
                    "Bus '{}' is configured for planned LTC output but has no explicit mono channel assignment.",
                    bus->name)));
        }
    } else {
        const std::vector<std::uint16_t>& planned = *bus->channel_map;
        const ChannelMapValidity validity = validate_channel_map_for_device(planned, device);
        if (validity.kind == ChannelMapValidity::Kind::Valid) {
            route.channel_map = planned;
        } else {
            route.warnings.push_back(invalid_channel_map(*bus, validity));
            route.fidelity = device ? RouteFidelity::DefaultChannels : RouteFidelity::DefaultDeviceAndChannels;
        }
        // Even a valid list is dropped without its device, so that channels planned for one device
        // are not applied to the default one.
        if (!device) {
            route.channel_map.reset();
            route.fidelity = RouteFidelity::DefaultDeviceAndChannels;
        }
        // Counts the planned list, not the accepted one, so an LTC bus with {0, 0} gets both the
        // duplicate and the multi-channel warning.
        if (ltc && planned.size() > 1) {
            route.warnings.push_back(routing_warning(
                RoutingWarningKind::LtcMultiChannel,
                fmt::format("Bus '{}' is configured for planned LTC output but maps to {} channels. LTC is "
                            "normally a mono signal.",
                            bus->name, planned.size())));
        }
    }

    // route.channel_map is present only after validation succeeded on a found device, which is
    // what check_shared_channels relies on when it dereferences it. Running last puts its warning
    // after the others.
    if (device && route.channel_map && !devices.empty()) check_shared_channels(route, *bus, *device, buses);
    if (device) route.device_name = device->name;
    return route;
}

}  // namespace tiberlin::audio
