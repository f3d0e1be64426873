#pragma once
// The JACK server as the audio and MIDI layers meet it: libjack writes its
// complaints to standard error, which carries our log, so they are silenced
// before anything here talks to a server; and whether a server answers at
// all can be asked without starting one.

namespace tiberlin::platform {

// Turns libjack's error and info messages off for the whole process (once).
void quiet_jack_messages();

// Whether the JACK server the environment names (JACK_DEFAULT_SERVER, else
// "default") accepts a client now. Never starts a server; quiets libjack.
bool jack_server_running();

}  // namespace tiberlin::platform
