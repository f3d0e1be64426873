#pragma once
// The MIDI trigger listener: one MIDI input port, opened by its name or its
// stable id, whose channel messages (note on and off, control change,
// program change, pitch bend) become candidates on the MIDI system's
// callback thread. A thread of its own opens the port, reports the outcome
// and keeps the connection until it is stopped. Opening can wait on the MIDI
// server for long, so a start only launches that thread (`begin`); its
// outcome is taken when it has come, and a start that has not reported
// within two seconds is given up.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "inputs/candidate_sink.hpp"
#include "triggers/midi_endpoint_info.hpp"
#include "util/result.hpp"

namespace tiberlin::platform::midi {
class MidiSystem;
}

namespace tiberlin::inputs {

inline constexpr std::string_view kMidiInputClientName = "Lumatrel MIDI Input";
// How long a start may take to report before it is given up.
inline constexpr std::chrono::seconds kMidiStartWait{2};
inline constexpr std::string_view kMidiNoStatus = "MIDI input listener did not report status in time";

// What a listener's thread reports once, for whoever waits on it without
// holding the start itself: whether it has reported.
class ListenerStartReport {
public:
    // Until the report came, `deadline` passed or `stop` was asked.
    void wait_until(std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) const;
    // The listener's thread: the port's name, or why it could not open it.
    void set(Result<std::string> status);

private:
    friend class MidiInputListener;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    // The port's name, or why it could not be opened; taken by the start.
    std::optional<Result<std::string>> status_;
    bool reported_ = false;
};

class MidiInputListener {
public:
    struct Started;
    class Pending;

    // Launches the listener's thread, which opens the port; returns at once.
    // Fails only when no thread could start.
    static Result<std::unique_ptr<Pending>> begin(std::shared_ptr<platform::midi::MidiSystem> midi,
                                                  std::optional<std::string> input_id,
                                                  std::optional<std::string> profile_id, CandidateSink sink);

    // The input ports in order with their stable ids; empty when the MIDI
    // system cannot be reached.
    static std::vector<triggers::MidiEndpointInfo> list_input_endpoints(platform::midi::MidiSystem* midi);

    // Stops within one 100 ms step: the connection is closed, and a callback
    // waiting in a full trigger queue gives up first.
    ~MidiInputListener();
    // Tells the thread to stop and returns at once: a message arriving from
    // now on is dropped. The listener's going waits for the thread, which
    // then closes the connection (a call into the MIDI system).
    void cancel() { running_->store(false, std::memory_order_release); }
    MidiInputListener(const MidiInputListener&) = delete;
    MidiInputListener& operator=(const MidiInputListener&) = delete;

    const std::optional<std::string>& input_id() const { return input_id_; }
    const std::optional<std::string>& profile_id() const { return profile_id_; }

private:
    MidiInputListener() = default;

    std::optional<std::string> input_id_;
    std::optional<std::string> profile_id_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::thread thread_;
};

struct MidiInputListener::Started {
    std::unique_ptr<MidiInputListener> listener;
    std::string port_name;
};

// A start under way. Nothing here waits on the MIDI system.
class MidiInputListener::Pending {
public:
    // A start never taken is told to stop; its thread is handed over to end
    // on its own, never waited for.
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    const std::optional<std::string>& input_id() const { return input_id_; }
    const std::optional<std::string>& profile_id() const { return profile_id_; }
    // The outcome once the thread has reported, none before. Taken once.
    std::optional<Result<Started>> take();
    // For a wait without the start in hand.
    std::shared_ptr<const ListenerStartReport> report() const { return report_; }

private:
    friend class MidiInputListener;
    Pending() = default;

    std::optional<std::string> input_id_;
    std::optional<std::string> profile_id_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::shared_ptr<ListenerStartReport> report_;
    std::thread thread_;
};

// The candidate for one MIDI message (only its first three bytes count), or
// nothing for messages that are no trigger: pressure, system messages, data
// bytes without a status, and messages too short for their kind.
std::optional<triggers::TriggerInboxCandidate> parse_midi_bytes(std::span<const std::uint8_t> bytes,
                                                                std::string_view source,
                                                                const std::optional<std::string>& profile_id,
                                                                const util::Clock& clock);

}  // namespace tiberlin::inputs
