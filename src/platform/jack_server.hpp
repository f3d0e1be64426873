#pragma once
// The JACK server as the audio and MIDI layers meet it: libjack writes its
// complaints to standard error, which carries our log, so they are silenced
// before anything here talks to a server; and whether a server answers at
// all can be asked without starting one.

#if !defined(__APPLE__)
struct _jack_client;  // libjack's jack_client_t
#endif

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tiberlin::platform {

// Turns libjack's error and info messages off for the whole process (once).
void quiet_jack_messages();

// How long a libjack call that needs the server's answer is waited for. A
// server that is stopped (or hung) never answers, and libjack then blocks
// in the call, holding its own lock against every later call.
inline constexpr std::chrono::seconds kJackAnswerWait{3};

// Runs `call` (libjack calls that wait on the server) on a thread of its own
// and waits for it at most kJackAnswerWait. False when it did not return in
// time: its thread is handed over to end on its own (util/late_threads),
// and until it has returned JACK counts as not answering: later calls here
// fail at once without touching libjack, and every server mark says gone,
// so clients are kept instead of closed. `call` must own what it uses.
// Calls made here run one at a time in the process (each client's open and
// close among them), in turn; the wait for the turn counts in the bound,
// and a call given up on before its turn came never runs. So `call` must
// not make a bounded call of its own.
bool call_jack_bounded(std::function<void()> call);
// False while a call given up on is still inside libjack.
bool jack_answering();

// One run of the JACK server the environment names (JACK_DEFAULT_SERVER,
// else "default"), told apart from a server started later under the same
// name by its socket file. libjack crashes closing a client whose server
// died, so whoever holds a client keeps the mark of the server it joined
// and asks it before closing.
class JackServerMark {
public:
    // The server that takes connections now; an empty mark when none does.
    static JackServerMark current();

    bool empty() const { return socket_.empty(); }
    // Whether that same server still takes connections (false when empty,
    // and while JACK does not answer).
    bool still_running() const;
    friend bool operator==(const JackServerMark&, const JackServerMark&) = default;

private:
    std::string socket_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Keeps an object of a client whose server died for the rest of the
// process, never destroyed: its destructor would close the client. It stays
// reachable, so a leak check passes over it.
void keep_forever(void* object);

template <class T>
void drop_forever(std::unique_ptr<T> object) {
    if (object) keep_forever(object.release());
}

#if !defined(__APPLE__)
// The client of our own the process reads the server the environment names
// through (its ports, its rate); none when no server answers. Opened once
// per server and never closed by the caller; a server that goes away leaves
// it kept for good. Never starts a server; quiets libjack.
_jack_client* jack_lister();
#endif

// Watches one port's connections (by its full name) on the server the
// environment names: a connection made elsewhere reaches the server's graph
// a cycle or more later, and what is sent before then is lost.
class JackConnectionWatch {
public:
    explicit JackConnectionWatch(const std::string& port);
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
