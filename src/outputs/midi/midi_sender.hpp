#pragma once
// The engine's long-lived MIDI output: one open connection per port text,
// kept until a send on it fails (then dropped) or the sender goes. Port
// texts are keys as given, so two texts naming one port hold two
// connections.
//
// Opening a connection lists every port (with a JACK server, a client of its
// own and its round trips: well over 100 ms). The ports the show names are
// therefore opened ahead, on the sender's own thread (keep_open), and sends
// made under the engine lock never open one in the call: a MIDI cue's GO
// (send_if_open) fails at once on a port that is not open yet and asks the
// thread to open it; the controller lights (send_without_waiting) open a
// port in the call only the first time. Plain sends (send_message,
// send_feedback) open in the call, for callers that may wait.
//
// Safe for concurrent use: a send on an open connection happens under the
// sender's lock; opening happens without it, which is taken again only to
// store the new connection. A port is opened once at a time: a send to a
// port being opened (by another send or the thread) waits for that open,
// without the lock, then sends on its connection or fails with its error;
// sends to other ports go on meanwhile.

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

struct MidiSenderTestView;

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
    // in the call (or waits for the open of it under way).
    Result<void> send_without_waiting(const MidiOutputMessage& message);

    // Sends on the port's open connection only, never opening one in the
    // call. A port without one fails at once: with the error of its last
    // open, or "not open yet" while it was never tried or is being opened;
    // its opening is then asked of the sender's thread (a failed one at most
    // once a second).
    Result<void> send_if_open(const MidiOutputMessage& message);

    // The ports sends are expected for: each one without an open connection
    // is opened on the sender's own thread, and one that failed to open is
    // tried again once a second while it is still named here. Connections
    // of ports no longer named stay open.
    void keep_open(std::vector<std::string> ports);

    ~MidiSender();

private:
    friend struct MidiSenderTestView;

    struct Unreachable {
        std::string error;
        std::chrono::steady_clock::time_point tried_at;
        bool retrying = false;
    };
    using Connection = std::unique_ptr<platform::midi::MidiOutputConnection>;
    using Clock = std::chrono::steady_clock;

    // An open under way, waited for by the other sends to its port.
    struct Opening {
        bool done = false;
        std::optional<std::string> error;  // the open's failure
    };

    // Sends on the port's kept connection, if there is one (then the
    // result; a failed send drops the connection into `dropped`).
    std::optional<Result<void>> send_kept(std::string_view port, std::span<const std::uint8_t> bytes,
                                          Connection& dropped);
    // Sends on the port's kept connection, after the open under way if there
    // is one, or else opens the port in the call. `fail_while_unreachable`:
    // a port whose open failed fails at once, and a failed open is
    // remembered so (send_without_waiting).
    Result<void> send_or_open(const MidiOutputMessage& message, bool fail_while_unreachable);
    // Opens the port, which has no connection and no open under way, sends
    // the first message on it and keeps it. `lock` is held on entry and
    // exit, released meanwhile.
    Result<void> open_and_send(std::unique_lock<std::mutex>& lock, std::string_view port,
                               std::span<const std::uint8_t> bytes, bool remember_failure);
    // Asks the thread (started on first use) to open `port` once; the lock
    // is held.
    void ask_to_open(const std::string& port);
    void start_thread();
    // The next port the thread should open, taken from the asks first; the
    // lock is held. `next_retry` gets the time a named port that failed is
    // due again, when one is.
    std::optional<std::string> next_to_open(Clock::time_point now, std::optional<Clock::time_point>& next_retry);
    void open_ports(const std::stop_token& stop);

    std::shared_ptr<platform::midi::MidiSystem> system_;
    mutable std::mutex mutex_;
    std::map<std::string, Connection, std::less<>> connections_;
    std::map<std::string, Unreachable, std::less<>> unreachable_;
    std::vector<std::string> retry_wanted_;
    std::vector<std::string> kept_open_;  // sorted
    // One open per port at a time, by a send or the thread.
    std::map<std::string, std::shared_ptr<Opening>, std::less<>> openings_;
    std::size_t waiting_for_open_ = 0;
    bool idle_ = true;
    std::condition_variable_any retry_changed_;
    std::condition_variable_any idle_changed_;
    std::condition_variable_any opened_;
    // Last: made on first use, stopped and joined first.
    std::jthread retry_thread_;
};

}  // namespace tiberlin::outputs::midi
