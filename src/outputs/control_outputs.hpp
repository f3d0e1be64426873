#pragma once
// What the engine needs of the external control outputs: the MIDI output
// endpoints present now, the checks of OSC, MIDI and HTTP cue settings, and
// the output senders whose status the engine state shows. The outputs
// subsystem implements these; the stand-ins below serve a machine (or a
// test) without them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs {
namespace osc {
class OscSender;
}
namespace websocket {
class WebSocketSender;
}
namespace ma3 {
class Ma3Sender;
}
namespace qlab {
class QlabSender;
}
namespace resolume {
class ResolumeSender;
}
}  // namespace tiberlin::outputs

namespace tiberlin::core {

struct MidiOutputEndpoint {
    std::string id;  // stable across listings
    std::string name;
    bool operator==(const MidiOutputEndpoint&) const = default;
};

class MidiOutputLister {
public:
    virtual ~MidiOutputLister() = default;
    // The MIDI outputs present now; a listing failure gives an empty list.
    virtual std::vector<MidiOutputEndpoint> list_midi_output_endpoints() = 0;
};

class NoMidiOutputs final : public MidiOutputLister {
public:
    std::vector<MidiOutputEndpoint> list_midi_output_endpoints() override { return {}; }
};

// The checks a control cue's settings must pass before they are sent; each
// answers success or the text that says what is wrong. A show being loaded
// or restored has its cues checked on the request's thread, with the engine
// lock let go, while the engine may check others: the checks keep no state.
class ControlValidation {
public:
    virtual ~ControlValidation() = default;
    virtual Result<void> validate_osc_message(std::string_view host, std::uint16_t port, std::string_view address,
                                              const std::vector<cue::OscArgument>& arguments) const = 0;
    virtual Result<void> validate_midi_config(cue::MidiMessageType type, std::uint8_t channel, std::uint8_t note,
                                              std::uint8_t velocity, std::uint8_t controller, std::uint8_t value,
                                              std::uint8_t program) const = 0;
    virtual Result<void> validate_http_config(std::string_view url, cue::HttpMethod method,
                                              const std::vector<cue::HttpHeader>& headers, std::string_view body,
                                              std::uint64_t timeout_ms) const = 0;
};

// Accepts every setting: for engines built without the control outputs.
class UncheckedControlValidation final : public ControlValidation {
public:
    Result<void> validate_osc_message(std::string_view, std::uint16_t, std::string_view,
                                      const std::vector<cue::OscArgument>&) const override {
        return {};
    }
    Result<void> validate_midi_config(cue::MidiMessageType, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                      std::uint8_t, std::uint8_t) const override {
        return {};
    }
    Result<void> validate_http_config(std::string_view, cue::HttpMethod, const std::vector<cue::HttpHeader>&,
                                      std::string_view, std::uint64_t) const override {
        return {};
    }
};

// An output sender as the engine state sees it: its status record, written
// as the sender writes it, and a stamp (util::SharedChangeStamp) taken anew
// after every change of that record, on whichever thread made it. Shared
// with the show-feed subscribers and the senders' own threads, so it
// synchronises itself.
class OutputSender {
public:
    virtual ~OutputSender() = default;
    virtual json::Value status_value() const = 0;
    // Unique to one sender's one status: a reader that takes it before
    // status_value() builds the record again only when it moved.
    virtual std::uint64_t status_stamp() const = 0;
};

// What the server start builds: the five senders that follow the show feed,
// each none when this engine has no such output.
struct OutputSenderSet {
    std::shared_ptr<outputs::osc::OscSender> osc;
    std::shared_ptr<outputs::websocket::WebSocketSender> websocket;
    std::shared_ptr<outputs::ma3::Ma3Sender> ma3;
    std::shared_ptr<outputs::qlab::QlabSender> qlab;
    std::shared_ptr<outputs::resolume::ResolumeSender> resolume;
};

// Makes the output senders when the server initialises the outputs.
class OutputSenderFactory {
public:
    virtual ~OutputSenderFactory() = default;
    virtual OutputSenderSet make_senders() = 0;
};

// For engines (and tests) without any control output.
class NoOutputSenders final : public OutputSenderFactory {
public:
    OutputSenderSet make_senders() override { return {}; }
};

// The members a configure request names; each absent one is filled from the
// sender's stored settings (host, port, enabled) or its fixed default (the
// switches).
struct OutputConfigureRequest {
    std::optional<bool> enabled;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<bool> send_transport;
    std::optional<bool> send_semantics;
    std::optional<bool> send_intensity;
    std::optional<bool> send_layer_controls;  // Resolume only
    std::optional<bool> send_markers;         // grandMA3 only
};

}  // namespace tiberlin::core
