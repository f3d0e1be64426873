/*
 * Drives a virtual MIDI system from both ends: the test adds ports, sets up failures and reads
 * back what was sent, while clients list the ports and connect to them. A port is named in two
 * ways. The value returned when it is added steers and inspects it; its position in a client's
 * list is what connecting takes. Each test builds its own system, so no state carries over.
 */
#include "support/virtual_midi.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tiberlin::platform::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(VirtualMidi, OutputClientListsDestinationsInOrderAndRecordsSends) {
    VirtualMidiSystem midi;
    const auto a = midi.add_destination("Desk A");
    midi.add_source("Keys");  // a source is not an output
    const auto b = midi.add_destination("Desk B");
    midi.set_name_readable(b, false);

    auto client = midi.create_output_client("Probe");
    ASSERT_TRUE(client.has_value()) << client.error();
    EXPECT_EQ(midi.last_client_name(), "Probe");
    ASSERT_EQ((*client)->port_count(), 2u);
    EXPECT_EQ((*client)->port_name(0).value(), "Desk A");
    // Position 1 is a real port whose name cannot be read and position 2 is past the end. Both
    // give no name, so the count of 2 is what tells them apart.
    EXPECT_FALSE((*client)->port_name(1).has_value());
    EXPECT_FALSE((*client)->port_name(2).has_value());

    auto connection = (*client)->connect(0, "probe-out");
    ASSERT_TRUE(connection.has_value()) << connection.error();
    // Connecting spends the client.
    EXPECT_EQ((*client)->port_count(), 0u);
    EXPECT_FALSE((*client)->connect(0, "again").has_value());

    EXPECT_EQ(midi.last_connection_name(a), "probe-out");
    EXPECT_EQ(midi.open_connections(a), 1u);
    ASSERT_TRUE((*connection)->send(Bytes{0x90, 60, 100}).has_value());
    midi.fail_sends(a, "cable pulled");
    // A send that fails is not recorded: the list below still holds the first message alone.
    EXPECT_EQ((*connection)->send(Bytes{0x80, 60, 0}).error(), "cable pulled");
    EXPECT_EQ(midi.received(a), (std::vector<Bytes>{{0x90, 60, 100}}));

    // Dropping the connection closes it, but the count of connections made stays at 1.
    connection->reset();
    EXPECT_EQ(midi.open_connections(a), 0u);
    EXPECT_EQ(midi.connections_made(a), 1u);
}

TEST(VirtualMidi, RemovedPortsShiftTheListAndFailTheirConnections) {
    VirtualMidiSystem midi;
    const auto a = midi.add_destination("A");
    midi.add_destination("B");
    auto client = midi.create_output_client("c").value();
    auto connection = client->connect(0, "x").value();
    midi.remove_port(a);

    auto fresh = midi.create_output_client("c").value();
    // B moves from position 1 to 0 once A is gone. The connection to A is still held, yet its
    // sends now fail.
    ASSERT_EQ(fresh->port_count(), 1u);
    EXPECT_EQ(fresh->port_name(0).value(), "B");
    EXPECT_FALSE(connection->send(Bytes{0xC0, 1}).has_value());
}

TEST(VirtualMidi, InputConnectionsReceiveUntilClosed) {
    VirtualMidiSystem midi;
    const auto keys = midi.add_source("Keys");
    std::vector<Bytes> seen;
    auto client = midi.create_input_client("in").value();
    ASSERT_EQ(client->port_count(), 1u);
    auto connection = client->connect(
        0, "listen", [&seen](std::span<const std::uint8_t> m) { seen.emplace_back(m.begin(), m.end()); });
    ASSERT_TRUE(connection.has_value()) << connection.error();

    const Bytes note{0x90, 60, 100};
    // The result is the number of connections reached: 1 while open, 0 after the reset, so the
    // note is seen once.
    EXPECT_EQ(midi.deliver(keys, note), 1u);
    connection->reset();
    EXPECT_EQ(midi.deliver(keys, note), 0u);
    EXPECT_EQ(seen, std::vector<Bytes>{note});
}

TEST(VirtualMidi, FailuresAreTexts) {
    VirtualMidiSystem midi;
    const auto port = midi.add_destination("A");
    midi.fail_connects(port, "busy");
    // The client is still created here; the failure set on the port shows at connect.
    EXPECT_EQ(midi.create_output_client("c").value()->connect(0, "x").error(), "busy");

    midi.set_unavailable("no MIDI here");
    EXPECT_EQ(midi.create_output_client("c").error(), "no MIDI here");
    EXPECT_EQ(midi.create_input_client("c").error(), "no MIDI here");
    EXPECT_EQ(midi.watch_setup("w", [](std::uint32_t) {}).error(), "no MIDI here");
}

TEST(VirtualMidi, SetupWatchHearsPortsComeAndGo) {
    VirtualMidiSystem midi;
    std::vector<std::uint32_t> ids;
    auto watch = midi.watch_setup("Watcher", [&ids](std::uint32_t id) { ids.push_back(id); });
    ASSERT_TRUE(watch.has_value());
    const auto port = midi.add_source("Pad");
    midi.remove_port(port);
    // Each change is heard as two ids, the added or removed one first and then the general setup
    // change.
    EXPECT_EQ(ids,
              (std::vector<std::uint32_t>{kMidiObjectAdded, kMidiSetupChanged, kMidiObjectRemoved, kMidiSetupChanged}));
    watch->reset();
    midi.add_destination("Later");
    // Still 4: a port added after the watch is dropped is not reported.
    EXPECT_EQ(ids.size(), 4u);
}

}  // namespace
}  // namespace tiberlin::platform::midi
