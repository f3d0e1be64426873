// Route planning and the device inventory, as each state refresh with
// devices runs them: every bus of a 64-bus show planned and given its
// runtime route against 32 devices (the bindings resolved once per
// refresh), and the inventory of a virtual host of 32 devices.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "audio/bindings.hpp"
#include "audio/device_inventory.hpp"
#include "audio/route_runtime.hpp"
#include "audio/routing.hpp"
#include "platform/devio/virtual_devio.hpp"

namespace tiberlin::audio {
namespace {

constexpr int kRoutingBuses = 64;
constexpr int kRoutingDevices = 32;

std::vector<OutputDeviceInfo> routing_devices() {
    std::vector<OutputDeviceInfo> devices;
    for (int i = 0; i < kRoutingDevices; ++i) {
        OutputDeviceInfo d;
        d.name = fmt::format("Interface {}", i);
        d.channels = 16;
        d.is_default = i == 0;
        d.fingerprint = OutputDeviceInfo::compute_fingerprint(d.name, d.channels);
        devices.push_back(std::move(d));
    }
    return devices;
}

// Two buses per device on neighbouring stereo pairs, every fourth sharing a
// channel with its neighbour, so the shared-channel check has work to do.
std::vector<AudioBus> routing_buses() {
    constexpr AudioBusRole kRoles[] = {AudioBusRole::main, AudioBusRole::monitor, AudioBusRole::aux, AudioBusRole::ltc};
    std::vector<AudioBus> buses;
    for (int i = 0; i < kRoutingBuses; ++i) {
        AudioBus bus = AudioBus::make(fmt::format("bus-{}", i), fmt::format("Bus {}", i));
        bus.role = kRoles[i % 4];
        bus.output_device_id = fmt::format("Interface {}", (i / 2) % kRoutingDevices);
        const auto first = static_cast<std::uint16_t>((i % 2) * 2 - (i % 4 == 3 ? 1 : 0));
        bus.channel_map = std::vector<std::uint16_t>{first, static_cast<std::uint16_t>(first + 1)};
        buses.push_back(std::move(bus));
    }
    return buses;
}

void BM_PlanAndRouteEveryBus(benchmark::State& state) {
    const auto devices = routing_devices();
    const auto buses = routing_buses();
    AudioBindingResolver resolver;
    for (int i = 0; i < kRoutingBuses; ++i) {
        resolver.set_binding(AudioOutputBinding::make(buses[i].id, devices[(i / 2) % kRoutingDevices],
                                                      static_cast<std::uint16_t>((i % 2) * 2), 2));
    }
    for (auto _ : state) {
        const auto bindings = resolver.resolve_all(buses, devices);
        std::size_t warnings = 0;
        for (const AudioBus& bus : buses) {
            const ResolvedRoute planned = resolve_bus_route(std::nullopt, bus.id, buses, devices);
            warnings += planned.warnings.size();
            const ResolvedAudioRoute route = AudioRouteRuntime::resolve(RouteTarget::bus(bus.id), buses, bindings);
            benchmark::DoNotOptimize(route.physical_channel_map.data());
        }
        benchmark::DoNotOptimize(warnings);
    }
    state.counters["buses"] = kRoutingBuses;
    state.counters["devices"] = kRoutingDevices;
}
BENCHMARK(BM_PlanAndRouteEveryBus)->Unit(benchmark::kMicrosecond);

void BM_InventoryOfVirtualDevices(benchmark::State& state) {
    std::string description = R"({"devices":[)";
    for (int i = 0; i < kRoutingDevices; ++i) {
        if (i > 0) description += ',';
        description += fmt::format(R"({{"name":"Interface {}","output_channels":16,"default":{}}})", i, i == 0);
    }
    description += R"(],"mode":"manual"})";
    auto host = platform::devio::VirtualHost::from_json(description);
    if (!host) {
        state.SkipWithError(host.error().c_str());
        return;
    }
    for (auto _ : state) {
        const OutputDeviceConfig inventory = output_inventory(**host);
        benchmark::DoNotOptimize(inventory.devices.data());
    }
    state.counters["devices"] = kRoutingDevices;
}
BENCHMARK(BM_InventoryOfVirtualDevices)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tiberlin::audio
