#pragma once
// The MIDI trigger listener: one MIDI input port, opened by its name or its
// stable id, whose channel messages (note on and off, control change,
// program change, pitch bend) become candidates on the MIDI system's
// callback thread. A thread of its own opens the port, reports the outcome
// within two seconds and keeps the connection until it is stopped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "inputs/candidate_sink.hpp"
#include "triggers/midi_endpoint_info.hpp"
#include "util/result.hpp"

namespace tiberlin::platform::midi {
class MidiSystem;
}

namespace tiberlin::inputs {

inline constexpr std::string_view kMidiInputClientName = "Lumatrel MIDI Input";

class MidiInputListener {
public:
    struct Started;

    // Opens the port and returns the running listener with the port's name,
    // or the reason it could not ("MIDI input port '{}' not found", ...).
    // Returns within about two seconds.
    static Result<Started> start(std::shared_ptr<platform::midi::MidiSystem> midi,
                                 std::optional<std::string> input_id, std::optional<std::string> profile_id,
                                 CandidateSink sink);

    // The input ports in order with their stable ids; empty when the MIDI
    // system cannot be reached.
    static std::vector<triggers::MidiEndpointInfo> list_input_endpoints(platform::midi::MidiSystem* midi);
    // The same as (id, name) pairs.
    static std::vector<std::pair<std::string, std::string>> list_input_ports(platform::midi::MidiSystem* midi);

    // Stops within one 100 ms step: the connection is closed, and a callback
    // waiting in a full trigger queue gives up first.
    ~MidiInputListener();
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

// The candidate for one MIDI message (only its first three bytes count), or
// nothing for messages that are no trigger: pressure, system messages, data
// bytes without a status, and messages too short for their kind.
std::optional<triggers::TriggerInboxCandidate> parse_midi_bytes(std::span<const std::uint8_t> bytes,
                                                                std::string_view source,
                                                                const std::optional<std::string>& profile_id,
                                                                const util::Clock& clock);

}  // namespace tiberlin::inputs
