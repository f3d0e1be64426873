#pragma once
// The JACK server as the audio and MIDI layers meet it: libjack writes its
// complaints to standard error, which carries our log, so they are silenced
// before anything here talks to a server; and whether a server answers at
// all can be asked without starting one.

#if !defined(__APPLE__)
struct _jack_client;  // libjack's jack_client_t
#endif

namespace tiberlin::platform {

// Turns libjack's error and info messages off for the whole process (once).
void quiet_jack_messages();

#if !defined(__APPLE__)
// A client of our own on the server the environment names, for reading its
// ports; none when no server answers. Never starts a server; quiets libjack.
// The caller closes it with jack_client_close.
_jack_client* open_jack_lister();
#endif

// Whether the JACK server the environment names (JACK_DEFAULT_SERVER, else
// "default") accepts a client now. Never starts a server; quiets libjack.
bool jack_server_running();

}  // namespace tiberlin::platform
