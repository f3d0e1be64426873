#pragma once
// The engine's long-lived MIDI output: one open connection per port text,
// made by the first successful send to that text and kept until a send on it
// fails (then dropped; the next send connects anew) or the sender goes. Port
// texts are keys as given, so two texts naming one port hold two
// connections. Nothing watches for ports that come or go.
//
// Safe for concurrent use: a cached send happens under the sender's lock; an
// uncached one connects without it and takes it again only to store the new
// connection.
//
// Connecting lists every port (with a JACK server, a client of its own and
// its round trips: well over 100 ms). Senders that must not wait on that
// again and again (controller lights, sent from the tick under the engine
// lock) use send_without_waiting.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "outputs/midi/midi_message.hpp"
#include "platform/midi/midi_system.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::midi {

// One message for MidiSender: the port text and the channel message fields.
struct MidiOutputMessage {
    std::string port;
    MidiMessageType message_type = MidiMessageType::note_on;
    std::uint8_t channel = 1;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t controller = 0;
    std::uint8_t value = 0;
    std::uint8_t program = 0;
    bool operator==(const MidiOutputMessage&) const = default;
};

class MidiSender {
public:
    explicit MidiSender(std::shared_ptr<platform::midi::MidiSystem> system);
    MidiSender(const MidiSender&) = delete;
    MidiSender& operator=(const MidiSender&) = delete;

    Result<void> send_message(std::string_view port, MidiMessageType type, std::uint8_t channel, std::uint8_t note,
                              std::uint8_t velocity, std::uint8_t controller, std::uint8_t value, std::uint8_t program);
    Result<void> send_feedback(const MidiOutputMessage& message);
    // As send_feedback, but a port whose connect failed is not connected in
    // the call: it is tried again on the sender's own thread, at most once a
    // second while sends still ask for it, and until then the call fails at
    // once with that connect's error. The first send to a port still connects
    // in the call.
    Result<void> send_without_waiting(const MidiOutputMessage& message);

    // Port texts with an open connection now (for diagnostics and tests).
    std::size_t cached_connections() const;

    ~MidiSender();

private:
    struct Unreachable {
        std::string error;
        std::chrono::steady_clock::time_point tried_at;
        bool retrying = false;
    };
    using Connection = std::unique_ptr<platform::midi::MidiOutputConnection>;

    // Sends on the port's kept connection, if there is one (then the
    // result; a failed send drops the connection into `dropped`).
    std::optional<Result<void>> send_kept(std::string_view port, std::span<const std::uint8_t> bytes,
                                          Connection& dropped);
    Result<void> connect_and_send(std::string_view port, std::span<const std::uint8_t> bytes);
    void keep(std::string_view port, Connection connection);
    void retry_connects(const std::stop_token& stop);

    std::shared_ptr<platform::midi::MidiSystem> system_;
    mutable std::mutex mutex_;
    std::map<std::string, Connection, std::less<>> connections_;
    std::map<std::string, Unreachable, std::less<>> unreachable_;
    std::vector<std::string> retry_wanted_;
    std::condition_variable_any retry_changed_;
    // Last: made on the first retry, stopped and joined first.
    std::jthread retry_thread_;
};

}  // namespace tiberlin::outputs::midi
