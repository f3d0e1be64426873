// The MTC input backend over the in-process MIDI system: listing, the
// listener's connection and deliveries, its failures and its stop.

#include "timecode/mtc_input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/virtual_midi.hpp"

namespace tiberlin::timecode {
namespace {

using namespace std::chrono_literals;
using platform::midi::VirtualMidiSystem;

// Collects what a listener delivers.
struct MtcReceived {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> messages;

    MtcInputCallback callback() {
        return [this](MtcInputEvent event, const std::atomic<bool>&) {
            if (auto* m = std::get_if<MtcInputMessage>(&event)) {
                std::lock_guard lock(mutex);
                messages.push_back(m->bytes);
            }
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

TEST(MtcInputBackend, ListsInputPortsByName) {
    auto midi = std::make_shared<VirtualMidiSystem>();
    midi->add_source("MTC Test");
    const auto hidden = midi->add_source("Hidden");
    midi->add_destination("Not an input");
    midi->set_name_readable(hidden, false);
    MidixMtcInputBackend backend(midi);
    auto ports = backend.list_ports();
    ASSERT_TRUE(ports) << ports.error();
    EXPECT_EQ(*ports, (std::vector<MtcInputPortInfo>{{"MTC Test", "MTC Test"}, {"port-1", "port-1"}}));
    EXPECT_EQ(midi->last_client_name(), "Lumatrel MTC Input");

    midi->set_unavailable("no sequencer");
    EXPECT_EQ(backend.list_ports().error(), "MTC input init error: no sequencer");
    EXPECT_EQ(MidixMtcInputBackend(nullptr).list_ports().error(), "MTC input init error: no MIDI system");
}

TEST(MtcInputBackend, ListenerDeliversUntilStopped) {
    auto midi = std::make_shared<VirtualMidiSystem>();
    const auto first = midi->add_source("MTC Test");
    const auto second = midi->add_source("MTC Test");
    MidixMtcInputBackend backend(midi);
    MtcReceived received;
    auto handle = backend.start_listener("MTC Test", received.callback());
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ((*handle)->bound_device(), "MTC Test");
    EXPECT_TRUE((*handle)->is_connected());
    // Of two ports with one name, the first is used.
    EXPECT_EQ(midi->open_connections(first), 1u);
    EXPECT_EQ(midi->open_connections(second), 0u);
    EXPECT_EQ(midi->last_connection_name(first), "lumatrel-mtc-in");

    const std::uint8_t sysex[] = {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7};
    const std::uint8_t quarter[] = {0xF1, 0x25};
    EXPECT_EQ(midi->deliver(first, sysex), 1u);
    EXPECT_EQ(midi->deliver(first, quarter), 1u);
    ASSERT_EQ(received.count(), 2u);
    EXPECT_EQ(received.messages[0], std::vector<std::uint8_t>(std::begin(sysex), std::end(sysex)));

    (*handle)->stop();
    EXPECT_FALSE((*handle)->is_connected());
    EXPECT_EQ(midi->open_connections(first), 0u);
    midi->deliver(first, quarter);
    EXPECT_EQ(received.count(), 2u);
}

// A port whose name cannot be read opens by the text it is listed with.
TEST(MtcInputBackend, APortWithoutAReadableNameOpensByItsListedText) {
    auto midi = std::make_shared<VirtualMidiSystem>();
    midi->add_source("MTC Test");
    const auto hidden = midi->add_source("Hidden");
    midi->set_name_readable(hidden, false);
    MidixMtcInputBackend backend(midi);
    MtcReceived received;
    auto handle = backend.start_listener("port-1", received.callback());
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ((*handle)->bound_device(), "port-1");
    EXPECT_EQ(midi->open_connections(hidden), 1u);
    (*handle)->stop();
    EXPECT_EQ(midi->open_connections(hidden), 0u);
}

TEST(MtcInputBackend, ListenerFailuresSayWhy) {
    auto midi = std::make_shared<VirtualMidiSystem>();
    const auto refusing = midi->add_source("Refusing");
    midi->fail_connects(refusing, "busy");
    MidixMtcInputBackend backend(midi);
    MtcReceived received;
    struct Case {
        std::string port;
        std::string error;
    };
    const Case cases[] = {
        {"", "Select an MTC input device before enabling monitoring."},
        {"x", "MTC input port 'x' not found"},
        {"Refusing", "MTC input connect error: busy"},
    };
    for (const Case& c : cases) {
        auto handle = backend.start_listener(c.port, received.callback());
        ASSERT_FALSE(handle) << c.port;
        EXPECT_EQ(handle.error(), c.error);
    }
    midi->set_unavailable("no sequencer");
    EXPECT_EQ(backend.start_listener("x", received.callback()).error(), "MTC input init error: no sequencer");
    EXPECT_EQ(MidixMtcInputBackend(nullptr).start_listener("x", received.callback()).error(),
              "MTC input init error: no MIDI system");
}

// A MIDI system whose input clients are made only once the test allows it.
class SlowMtcMidi final : public platform::midi::MidiSystem {
public:
    explicit SlowMtcMidi(std::shared_ptr<VirtualMidiSystem> inner) : inner_(std::move(inner)) {}
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    Result<std::unique_ptr<platform::midi::MidiOutputClient>> create_output_client(std::string_view name) override {
        return inner_->create_output_client(name);
    }
    Result<std::unique_ptr<platform::midi::MidiInputClient>> create_input_client(std::string_view name) override {
        released.wait();
        return inner_->create_input_client(name);
    }
    Result<std::unique_ptr<platform::midi::MidiSetupWatch>> watch_setup(std::string_view name,
                                                                        platform::midi::MidiSetupCallback cb) override {
        return inner_->watch_setup(name, std::move(cb));
    }

private:
    std::shared_ptr<VirtualMidiSystem> inner_;
};

TEST(MtcInputBackend, LateListenerNeverDelivers) {
    auto midi = std::make_shared<VirtualMidiSystem>();
    const auto port = midi->add_source("MTC Test");
    auto slow = std::make_shared<SlowMtcMidi>(midi);
    auto received = std::make_shared<MtcReceived>();
    {
        MidixMtcInputBackend backend(slow, 20ms);
        auto handle = backend.start_listener("MTC Test", received->callback());
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error(), "MTC input connect error: MTC input listener did not report status in time");
    }
    slow->release.set_value();
    // The late thread connects, finds itself stopped and closes again.
    const auto guard = std::chrono::steady_clock::now() + 5s;
    while ((midi->connections_made(port) == 0 || midi->open_connections(port) != 0) &&
           std::chrono::steady_clock::now() < guard) {
        const std::uint8_t quarter[] = {0xF1, 0x25};
        midi->deliver(port, quarter);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(midi->open_connections(port), 0u);
    EXPECT_EQ(received->count(), 0u);
}

}  // namespace
}  // namespace tiberlin::timecode
