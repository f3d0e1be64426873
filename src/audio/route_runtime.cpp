/*
 * Turns a route target into the route a voice is played on. resolve first reduces the target to a
 * bus id, then looks that id up among the bindings and copies the entry into a flat
 * ResolvedAudioRoute. A missing bus or binding is no error to the caller: it gives a route with
 * status unbound and a reason. No state is kept between calls, so the result depends on the
 * arguments alone.
 */
#include "audio/route_runtime.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "json/error.hpp"
#include "json/number_text.hpp"

namespace tiberlin::audio {

namespace {

constexpr std::string_view kDefaultRouteId = "default";

// The id of the target's bus; none when the target falls back to the id
// "default", which names no bus and is not looked up.
std::optional<std::string> target_bus_id(const RouteTarget& target, const std::vector<AudioBus>& buses) {
    // A bus id is handed on unchecked; an unknown one finds no binding in resolve and ends as
    // unbound there. Where several buses share a role, the first in list order wins.
    switch (target.kind) {
        case RouteTarget::Kind::Bus:
            return target.bus_id;
        case RouteTarget::Kind::Role: {
            const auto found =
                std::find_if(buses.begin(), buses.end(), [&](const AudioBus& b) { return b.role == target.role; });
            if (found != buses.end()) return found->id;
            return std::nullopt;
        }
        case RouteTarget::Kind::Default:
            break;
    }
    // The default is the first bus with the main role, else the first bus of the list, else none
    // when there are no buses.
    const auto main =
        std::find_if(buses.begin(), buses.end(), [](const AudioBus& b) { return b.role == AudioBusRole::main; });
    if (main != buses.end()) return main->id;
    if (!buses.empty()) return buses.front().id;
    return std::nullopt;
}

ResolvedAudioRoute unbound_route(std::string bus_id, const std::vector<AudioBus>& buses) {
    ResolvedAudioRoute route;
    const auto bus = std::find_if(buses.begin(), buses.end(), [&](const AudioBus& b) { return b.id == bus_id; });
    // The name is settled before bus_id is moved from in the next statement. An undefined bus
    // shows its id as its name.
    route.bus_name = bus != buses.end() ? bus->name : bus_id;
    route.bus_id = std::move(bus_id);
    route.status = AudioBindingStatus::unbound;
    route.reason = "Target bus is not defined or has no binding.";
    return route;
}

}  // namespace

// The reason prints as Some("...") or None, and the channel map as a list such as [0, 1], or []
// when empty.
std::string debug_text(const ResolvedAudioRoute& route) {
    std::string channels;
    for (std::size_t i = 0; i < route.physical_channel_map.size(); ++i) {
        if (i > 0) channels += ", ";
        channels += std::to_string(route.physical_channel_map[i]);
    }
    return "ResolvedAudioRoute { bus_id: " + json::debug_quoted(route.bus_id) +
           ", bus_name: " + json::debug_quoted(route.bus_name) + ", bus_role: " + json::debug_name(route.bus_role) +
           ", device_fingerprint: " + json::debug_quoted(route.device_fingerprint) +
           ", device_name: " + json::debug_quoted(route.device_name) + ", physical_channel_map: [" + channels +
           "], logical_channel_count: " + std::to_string(route.logical_channel_count) +
           ", delay_ms: " + json::debug_decimal(route.delay_ms) + ", required: " + (route.required ? "true" : "false") +
           ", status: " + json::debug_name(route.status) +
           ", reason: " + (route.reason ? "Some(" + json::debug_quoted(*route.reason) + ")" : std::string("None")) +
           " }";
}

ResolvedAudioRoute AudioRouteRuntime::resolve(const RouteTarget& target, const std::vector<AudioBus>& buses,
                                              const std::vector<ResolvedAudioBinding>& bindings) {
    const std::optional<std::string> bus_id = target_bus_id(target, buses);
    if (!bus_id) return unbound_route(std::string(kDefaultRouteId), buses);
    const auto entry = std::find_if(bindings.begin(), bindings.end(),
                                    [&](const ResolvedAudioBinding& b) { return b.bus_id == *bus_id; });
    if (entry == bindings.end()) return unbound_route(*bus_id, buses);

    ResolvedAudioRoute route;
    route.bus_id = entry->bus_id;
    route.bus_name = entry->bus_name;
    route.bus_role = entry->bus_role;
    route.status = entry->status;
    route.reason = entry->reason;
    route.physical_channel_map = entry->channel_map;
    // Without a device the fingerprint stays empty, and the name falls back to the label stored in
    // the binding, so the route can still say which device was meant.
    if (entry->device) {
        route.device_fingerprint = entry->device->fingerprint.value_or(std::string());
        route.device_name = entry->device->name;
    } else if (entry->binding) {
        route.device_name = entry->binding->device_name_label;
    }
    if (entry->binding) {
        route.logical_channel_count = entry->binding->channel_count;
        route.delay_ms = entry->binding->delay_ms;
        route.required = entry->binding->required;
    } else {
        // The resolver lists no channels for a bus without a binding: 1.
        route.logical_channel_count = static_cast<std::uint16_t>(
            std::clamp<std::size_t>(entry->channel_map.size(), 1, std::numeric_limits<std::uint16_t>::max()));
    }
    return route;
}

}  // namespace tiberlin::audio
