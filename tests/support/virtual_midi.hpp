#pragma once
// An in-process MIDI system for tests: ports are made and removed by the
// test, sends into destinations are recorded, messages are pushed out of
// sources by hand, and failures (no MIDI at all, unreadable names, refused
// connections or sends) can be switched on per port.
//
//   auto midi = std::make_shared<VirtualMidiSystem>();
//   auto desk = midi->add_destination("Desk In");
//   send_midi_message(*midi, "Desk In", ...);
//   EXPECT_EQ(midi->received(desk), ...);
//
// Input callbacks and setup notifications run synchronously on the thread
// that caused them (deliver, add_*, remove_port), outside the system's lock.
// Clients and connections keep the system's state alive, so they may outlive
// the VirtualMidiSystem object.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi/midi_system.hpp"

namespace tiberlin::platform::midi {

// The ids a port's coming and going is noticed with before the setup
// change, numbered as the platform MIDI services number them.
inline constexpr std::uint32_t kMidiObjectAdded = 2;
inline constexpr std::uint32_t kMidiObjectRemoved = 3;

class VirtualMidiSystem final : public MidiSystem {
public:
    // A port's handle; it stays valid (and unique) after the port is removed.
    using PortId = std::uint64_t;

    VirtualMidiSystem();
    ~VirtualMidiSystem() override;

    std::string name() const override { return "virtual MIDI"; }

    // Ports appear at the end of their list, in the order they are added.
    PortId add_destination(std::string name);
    PortId add_source(std::string name);
    // Removes the port from its list; later ports move up one place. Its
    // open connections then fail to send, or receive nothing more.
    void remove_port(PortId port);

    // Makes the port's name unreadable (or readable again).
    void set_name_readable(PortId port, bool readable);
    // While set, client creation fails with this text (none: works again).
    void set_unavailable(std::optional<std::string> error);
    // While set, connecting to the port fails with this text.
    void fail_connects(PortId port, std::optional<std::string> error);
    // While set, every send into the destination fails with this text.
    void fail_sends(PortId destination, std::optional<std::string> error);
    // Runs `action` once, at the start of the n-th port_count call (counted
    // from 1) on any output client, before the count is taken: a way to make
    // the port list change between two reads.
    void before_output_port_count(std::size_t nth_call, std::function<void()> action);

    // Every message sent into the destination, in order.
    std::vector<std::vector<std::uint8_t>> received(PortId destination) const;
    // Hands one message to every open input connection of the source, as
    // one that arrived `waited` before; returns how many connections
    // received it.
    std::size_t deliver(PortId source, std::span<const std::uint8_t> bytes, std::chrono::nanoseconds waited = {});

    // Connections ever made to the port, and those open now.
    std::size_t connections_made(PortId port) const;
    std::size_t open_connections(PortId port) const;
    // Clients ever created (input and output), and the name of the last one.
    std::size_t clients_created() const;
    std::string last_client_name() const;
    // The thread of each output client creation asked for, failed ones
    // included, in order.
    std::vector<std::thread::id> output_client_threads() const;
    // The connection name used by the last connection to the port.
    std::string last_connection_name(PortId port) const;

    Result<std::unique_ptr<MidiOutputClient>> create_output_client(std::string_view client_name) override;
    Result<std::unique_ptr<MidiInputClient>> create_input_client(std::string_view client_name) override;
    Result<std::unique_ptr<MidiSetupWatch>> watch_setup(std::string_view client_name,
                                                        MidiSetupCallback on_change) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tiberlin::platform::midi
