#pragma once
// Whether a PulseAudio server (or PipeWire serving its protocol) answers:
// RtAudio's PulseAudio calls wait up to half a minute for a server that
// accepts connections but never replies, and may start a server of their
// own; this asks with a deadline and never starts one.

#include <chrono>

namespace tiberlin::platform::devio {

// True when the server the environment names completes a connection within
// `limit`.
bool pulse_server_answers(std::chrono::milliseconds limit);

}  // namespace tiberlin::platform::devio
