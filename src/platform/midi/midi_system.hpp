#pragma once
// The MIDI layer: clients that list the system's MIDI ports in order, read
// their names (which can fail), connect to one port, send or receive, and a
// watch on the MIDI setup. Two systems stand behind it: the machine's MIDI
// through RtMidi (system_midi()) and an in-process one for tests
// (tests/support/virtual_midi.hpp).
//
// A client is made per use and is cheap to drop. Connecting spends the
// client: the connection takes over what the client held, and the client
// lists nothing afterwards. Dropping a connection closes it; an input
// connection delivers no callback once its destructor has returned.
//
// Nothing here throws to the caller: failures come back as texts. Where the
// machine has no MIDI at all (no ALSA sequencer, as on CI machines), client
// creation fails with a text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/utf8.hpp"
#include "util/result.hpp"

namespace tiberlin::platform::midi {

// Receives each incoming MIDI message (one message's bytes at a time) on a
// thread of the MIDI system that may wait (never a real-time one), with how
// long before the call it arrived (zero where the system cannot tell): a
// receiver held up finds messages waiting, and two presses are told apart by
// when they came, not when they are read.
using MidiInputCallback =
    std::function<void(std::span<const std::uint8_t> message, std::chrono::nanoseconds waited)>;
// For a receiver that needs the bytes only.
using MidiBytesCallback = std::function<void(std::span<const std::uint8_t> message)>;

// Receives one setup notification, given by its message id (below), on a
// thread of the MIDI system.
using MidiSetupCallback = std::function<void(std::uint32_t message_id)>;

// The setup notification id, numbered as the platform MIDI services number it.
inline constexpr std::uint32_t kMidiSetupChanged = 1;

// The ports one client sees, in the system's order. The list is read live:
// it can change between two calls.
class MidiPortList {
public:
    virtual ~MidiPortList() = default;
    virtual std::size_t port_count() = 0;
    // The port's name, or a text saying why it cannot be read (an index
    // outside the list included). Names are the system's bytes: they become
    // UTF-8 text here (each ill-formed sequence U+FFFD), so that listing,
    // choosing a port by name and every reply use the same text.
    Result<std::string> port_name(std::size_t index) {
        auto bytes = port_name_bytes(index);
        if (!bytes) return fail(util::lossy_utf8(bytes.error()));
        return util::lossy_utf8(*bytes);
    }
    // The text a port is listed with, and chosen by: its name, or `unnamed`
    // and its place ("port-3") when the name cannot be read.
    std::string listed_port_name(std::size_t index, std::string_view unnamed) {
        auto name = port_name(index);
        return name ? std::move(*name) : std::string(unnamed) + std::to_string(index);
    }

protected:
    virtual Result<std::string> port_name_bytes(std::size_t index) = 0;
};

class MidiOutputConnection {
public:
    virtual ~MidiOutputConnection() = default;
    // Sends one message; returns once the system accepted the bytes.
    virtual Result<void> send(std::span<const std::uint8_t> bytes) = 0;
};

class MidiInputConnection {
public:
    virtual ~MidiInputConnection() = default;
};

// Lists the destinations (ports that can be sent to).
class MidiOutputClient : public MidiPortList {
public:
    virtual Result<std::unique_ptr<MidiOutputConnection>> connect(std::size_t index,
                                                                  std::string_view connection_name) = 0;
};

// Lists the sources (ports that can be received from).
class MidiInputClient : public MidiPortList {
public:
    virtual Result<std::unique_ptr<MidiInputConnection>> connect(std::size_t index, std::string_view connection_name,
                                                                 MidiInputCallback callback) = 0;
    Result<std::unique_ptr<MidiInputConnection>> connect(std::size_t index, std::string_view connection_name,
                                                         MidiBytesCallback callback) {
        return connect(index, connection_name,
                       MidiInputCallback([callback = std::move(callback)](std::span<const std::uint8_t> message,
                                                                          std::chrono::nanoseconds) { callback(message); }));
    }
};

// Delivers setup notifications until it is dropped.
class MidiSetupWatch {
public:
    virtual ~MidiSetupWatch() = default;
};

class MidiSystem {
public:
    virtual ~MidiSystem() = default;
    // What carries the MIDI here, as the log names it ("ALSA sequencer and
    // JACK").
    virtual std::string name() const { return "MIDI"; }
    virtual Result<std::unique_ptr<MidiOutputClient>> create_output_client(std::string_view client_name) = 0;
    virtual Result<std::unique_ptr<MidiInputClient>> create_input_client(std::string_view client_name) = 0;
    virtual Result<std::unique_ptr<MidiSetupWatch>> watch_setup(std::string_view client_name,
                                                                MidiSetupCallback on_change) = 0;
};

// The machine's MIDI, shared by the whole process.
std::shared_ptr<MidiSystem> system_midi();

}  // namespace tiberlin::platform::midi
