#pragma once
// The JACK server as the audio and MIDI layers meet it: libjack writes its
// complaints to standard error, which carries our log, so they are silenced
// before anything here talks to a server; and whether a server answers at
// all can be asked without starting one.

#if !defined(__APPLE__)
struct _jack_client;  // libjack's jack_client_t
#endif

#include <chrono>
#include <string>

namespace tiberlin::platform {

// Turns libjack's error and info messages off for the whole process (once).
void quiet_jack_messages();

#if !defined(__APPLE__)
// A client of our own on the server the environment names, for reading its
// ports; none when no server answers. Never starts a server; quiets libjack.
// The caller closes it with jack_client_close.
_jack_client* open_jack_lister();
#endif

// Watches one port's connections (by its full name) on the server the
// environment names: a connection made elsewhere reaches the server's graph
// a cycle or more later, and what is sent before then is lost.
class JackConnectionWatch {
public:
    explicit JackConnectionWatch(const std::string& port);
    ~JackConnectionWatch();
    JackConnectionWatch(const JackConnectionWatch&) = delete;
    JackConnectionWatch& operator=(const JackConnectionWatch&) = delete;

    // Waits until the port has more connections than when the watch began,
    // at most `limit`.
    void wait_for_new(std::chrono::milliseconds limit);

private:
    int connections() const;

    _jack_client* client_ = nullptr;
    std::string port_;
    int before_ = 0;
};

// Whether the JACK server the environment names (JACK_DEFAULT_SERVER, else
// "default") accepts a client now. Never starts a server; quiets libjack.
bool jack_server_running();

}  // namespace tiberlin::platform
