#pragma once
// The engine's view of the control outputs, backed by the outputs themselves:
// the OSC, MIDI and HTTP settings checks and the machine's MIDI output ports.

#include "outputs/control_outputs.hpp"

namespace tiberlin::core {

// Control cue settings checked as their senders check them.
class ControlOutputValidation final : public ControlValidation {
public:
    Result<void> validate_osc_message(std::string_view host, std::uint16_t port, std::string_view address,
                                      const std::vector<cue::OscArgument>& arguments) const override;
    Result<void> validate_midi_config(cue::MidiMessageType type, std::uint8_t channel, std::uint8_t note,
                                      std::uint8_t velocity, std::uint8_t controller, std::uint8_t value,
                                      std::uint8_t program) const override;
    Result<void> validate_http_config(std::string_view url, cue::HttpMethod method,
                                      const std::vector<cue::HttpHeader>& headers, std::string_view body,
                                      std::uint64_t timeout_ms) const override;
};

// The five show-feed senders with their start settings, all switched off (so
// none holds a socket or a thread until the front end turns it on).
class DefaultOutputSenders final : public OutputSenderFactory {
public:
    OutputSenderSet make_senders() override;
};

// The MIDI output ports of this machine, listed afresh each time.
class SystemMidiOutputs final : public MidiOutputLister {
public:
    std::vector<MidiOutputEndpoint> list_midi_output_endpoints() override;
};

}  // namespace tiberlin::core
