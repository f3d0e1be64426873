#pragma once
// One-shot OSC sends: the send path of OSC cues and of the OSC test send.
// Each send validates, encodes one message, resolves the host, opens a fresh
// UDP socket, sends one datagram and closes the socket; nothing survives a
// call and nothing is logged (callers decide what a failure means).
//
// Everything runs on the caller's thread; a host name may block in the
// system resolver, so callers that must not block pass a literal address.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "outputs/osc/osc_packet.hpp"
#include "outputs/osc/socket_address.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::osc {

// Checks the settings only (no network): a host that is not blank, a port
// above 0, and an address that starts with '/', is more than "/" and holds no
// space. The first failing check gives the error text.
Result<void> validate_osc_message(std::string_view host, std::uint16_t port, std::string_view address);

// Resolves (trimmed host, port) to one address: the first IPv4 address the
// resolver returns, else its first address of any family. Error texts name
// the host as given.
Result<SocketAddress> resolve_target(std::string_view host, std::uint16_t port);

// Sends one OSC message (never a bundle) and returns the byte count the
// socket accepted. Success means only that the local system took the
// datagram.
Result<std::size_t> send_osc_message(std::string_view host, std::uint16_t port, std::string_view address,
                                     const std::vector<cue::OscArgument>& arguments);

// A cue's argument as an OSC argument: int i, float f, string s, bool T/F.
OscType to_osc_type(const cue::OscArgument& argument);
// The message to `address` with the cue's arguments, each as above.
OscMessage osc_message(std::string_view address, const std::vector<cue::OscArgument>& arguments);

}  // namespace tiberlin::outputs::osc
