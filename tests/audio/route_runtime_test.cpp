// Runtime routes: the route a voice plays through, taken from the resolved
// binding of its target bus, and the route's debug text.

#include "audio/route_runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tiberlin::audio {
namespace {

OutputDeviceInfo bindable_device(std::string name, std::uint16_t channels) {
    OutputDeviceInfo d;
    d.name = std::move(name);
    d.channels = channels;
    d.fingerprint = OutputDeviceInfo::compute_fingerprint(d.name, channels);
    return d;
}

AudioBus show_bus(std::string id, std::string name, AudioBusRole role) {
    AudioBus b = AudioBus::make(std::move(id), std::move(name));
    b.role = role;
    return b;
}

ResolvedAudioRoute unbound_route(std::string id, std::string name) {
    ResolvedAudioRoute route;
    route.bus_id = std::move(id);
    route.bus_name = std::move(name);
    route.bus_role = AudioBusRole::main;
    route.logical_channel_count = 0;
    route.required = true;
    route.status = AudioBindingStatus::unbound;
    route.reason = "Target bus is not defined or has no binding.";
    return route;
}

// A show with a bound main bus, a monitor bus bound to a device that is
// gone, an aux bus without a binding and a bus whose id is "default".
class RouteRuntimeTest : public ::testing::Test {
protected:
    RouteRuntimeTest() {
        auto main = AudioOutputBinding::make("main", desk, 0, 2);
        main.delay_ms = 10.0f;
        main.required = false;
        resolver.set_binding(main);
        resolver.set_binding(AudioOutputBinding::make("mon", bindable_device("Headphones", 2), 0, 2));
        resolver.set_binding(AudioOutputBinding::make("default", desk, 1, 1));
    }

    ResolvedAudioRoute resolve(const RouteTarget& target) const {
        return AudioRouteRuntime::resolve(target, buses, resolver.resolve_all(buses, {desk}));
    }

    OutputDeviceInfo desk = bindable_device("Desk", 2);
    std::vector<AudioBus> buses{show_bus("aux", "Aux", AudioBusRole::aux), show_bus("main", "Main", AudioBusRole::main),
                                show_bus("mon", "Monitor", AudioBusRole::monitor),
                                show_bus("default", "Default Bus", AudioBusRole::spare)};
    AudioBindingResolver resolver;
};

TEST_F(RouteRuntimeTest, ABoundBusResolvesToItsDeviceAndChannels) {
    ResolvedAudioRoute expected;
    expected.bus_id = "main";
    expected.bus_name = "Main";
    expected.bus_role = AudioBusRole::main;
    expected.device_fingerprint = *desk.fingerprint;
    expected.device_name = "Desk";
    expected.physical_channel_map = {0, 1};
    expected.logical_channel_count = 2;
    expected.delay_ms = 10.0f;
    expected.required = false;
    expected.status = AudioBindingStatus::resolved;
    EXPECT_EQ(resolve(RouteTarget::bus("main")), expected);
    // The show's default bus is its first main bus, not its first bus.
    EXPECT_EQ(resolve(RouteTarget::default_bus()), expected);
    EXPECT_EQ(resolve(RouteTarget::of_role(AudioBusRole::main)), expected);
}

TEST_F(RouteRuntimeTest, WhatCannotPlayIsReportedWithTheResolversReason) {
    const ResolvedAudioRoute aux = resolve(RouteTarget::bus("aux"));
    EXPECT_EQ(aux.status, AudioBindingStatus::unbound);
    EXPECT_EQ(aux.reason, "Bus 'Aux' has no workstation-local device binding.");
    EXPECT_EQ(aux.bus_name, "Aux");
    EXPECT_EQ(aux.bus_role, AudioBusRole::aux);
    EXPECT_EQ(aux.logical_channel_count, 1);
    EXPECT_TRUE(aux.required);
    EXPECT_EQ(aux.delay_ms, 0.0f);
    EXPECT_TRUE(aux.physical_channel_map.empty());
    EXPECT_EQ(aux.device_name, "");

    // The monitor's device is gone: the binding's label stands in for its name.
    const ResolvedAudioRoute monitor = resolve(RouteTarget::of_role(AudioBusRole::monitor));
    EXPECT_EQ(monitor.status, AudioBindingStatus::device_missing);
    EXPECT_EQ(monitor.reason, "Bound device 'Headphones' for bus 'Monitor' is not available.");
    EXPECT_EQ(monitor.bus_role, AudioBusRole::monitor);
    EXPECT_EQ(monitor.device_fingerprint, "");
    EXPECT_EQ(monitor.device_name, "Headphones");
    EXPECT_EQ(monitor.logical_channel_count, 2);
    EXPECT_TRUE(monitor.physical_channel_map.empty());
}

TEST_F(RouteRuntimeTest, ATargetWithoutABusGetsTheUnboundRoute) {
    EXPECT_EQ(resolve(RouteTarget::bus("nope")), unbound_route("nope", "nope"));
    // A role nobody has falls back to the id "default", which is never looked
    // up, even when a bus of that id has a binding; the bus lends its name.
    EXPECT_EQ(resolve(RouteTarget::of_role(AudioBusRole::ltc)), unbound_route("default", "Default Bus"));
    // Asked for by id, that bus plays.
    EXPECT_EQ(resolve(RouteTarget::bus("default")).status, AudioBindingStatus::resolved);

    const std::vector<AudioBus> none;
    EXPECT_EQ(AudioRouteRuntime::resolve(RouteTarget::of_role(AudioBusRole::monitor), none, {}),
              unbound_route("default", "default"));
    EXPECT_EQ(AudioRouteRuntime::resolve(RouteTarget::default_bus(), none, {}), unbound_route("default", "default"));
    // Without a main bus the default is the first bus.
    const std::vector<AudioBus> spare_only{show_bus("s", "Spare", AudioBusRole::spare)};
    EXPECT_EQ(AudioRouteRuntime::resolve(RouteTarget::default_bus(), spare_only, {}), unbound_route("s", "Spare"));
}

TEST(ResolvedAudioRouteDebugText, ListsEveryMemberWithDebugNames) {
    ResolvedAudioRoute route = unbound_route("nope", "Say \"hi\"");
    EXPECT_EQ(debug_text(route),
              "ResolvedAudioRoute { bus_id: \"nope\", bus_name: \"Say \\\"hi\\\"\", bus_role: Main, "
              "device_fingerprint: \"\", device_name: \"\", physical_channel_map: [], logical_channel_count: 0, "
              "delay_ms: 0.0, required: true, status: Unbound, reason: Some(\"Target bus is not defined or has no "
              "binding.\") }");

    route.bus_role = AudioBusRole::ltc;
    route.device_fingerprint = "592346b96d2e8da6";
    route.device_name = "abc";
    route.physical_channel_map = {0, 1};
    route.logical_channel_count = 2;
    route.status = AudioBindingStatus::channel_capability_changed;
    route.reason.reset();
    route.required = false;
    const std::pair<float, const char*> delays[] = {{10.0f, "10.0"}, {2.5f, "2.5"}, {0.1f, "0.1"}, {1e-5f, "1e-5"}};
    for (const auto& [delay, text] : delays) {
        route.delay_ms = delay;
        EXPECT_EQ(debug_text(route),
                  std::string("ResolvedAudioRoute { bus_id: \"nope\", bus_name: \"Say \\\"hi\\\"\", bus_role: Ltc, "
                              "device_fingerprint: \"592346b96d2e8da6\", device_name: \"abc\", physical_channel_map: "
                              "[0, 1], logical_channel_count: 2, delay_ms: ") +
                      text + ", required: false, status: ChannelCapabilityChanged, reason: None }");
    }
}

}  // namespace
}  // namespace tiberlin::audio
