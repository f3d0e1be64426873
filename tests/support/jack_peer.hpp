#pragma once
// A real JACK server for the tests, and a JACK client of the
// test's own that listens to the engine's audio ports and talks MIDI with
// it. Each test starts its own server under a unique name (the dummy
// driver: no sound card needed) and hands the name to the engine through
// JACK_DEFAULT_SERVER; the server is stopped and reaped with the fixture.
//
// One process at a time on the machine runs test servers (a lock in
// /dev/shm, held while any JackServer of the process lives): JACK clients
// of one name on two servers clash. ctest runs the suites whose name has
// "Jack" in it one at a time too (cmake/suite_tests.cmake.in), so that none
// of them waits for the lock in a slot another suite could use.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace tiberlin::testing {

// jackd, as `jackd -n <name> -d dummy -r 48000 -p 256` (synchronous, not real-time).
class JackServer {
public:
    static constexpr std::uint32_t kSampleRate = 48000;

    // Whether jackd can be run at all (the tests skip without it).
    static bool installed();

    // A name no other server of this machine's tests has.
    static std::string unique_name();

    JackServer();
    // Under a name chosen before (unique_name), for a client that waits for it.
    explicit JackServer(std::string name);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Whether the server accepted a client before the deadline.
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    // What jackd wrote, for failure messages.
    std::string log() const;

    // Ends the server now with the signal (SIGKILL: as a crash would) and
    // reaps it. A later server may take the same name; this one's leftovers
    // go with this object.
    void kill(int signal);
    // Sends the signal and leaves the server be (SIGSTOP: a server that
    // hangs; SIGCONT: it goes on). A server once stopped is killed outright
    // at the end.
    void signal(int signal) const;

private:
    void remove_leftovers() const;

    std::filesystem::path dir_;
    std::string name_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool killed_outright_ = false;
    bool reclaiming_ = false;
    mutable std::atomic<bool> stopped_{false};
};

// The test's client on a named server: two audio inputs that record what
// reaches them, a MIDI output the test sends through and a MIDI input that
// keeps what arrives. The process callback only copies into buffers made
// beforehand.
class JackPeer {
public:
    JackPeer(const std::string& server, const std::string& client_name);
    ~JackPeer();
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    bool ok() const { return client_ != nullptr; }
    // The server was ended under this client: the client is kept for good,
    // never closed (libjack crashes closing a client whose server died).
    // Nothing of the client can be used afterwards.
    void abandon();
    // Full port names ("client:port"); the engine lists them with "JACK: "
    // in front.
    std::string midi_out_name() const;
    std::string midi_in_name() const;

    // Connects every audio output port whose name starts with `prefix` to
    // this client's inputs (the n-th to input n % 2); how many were connected.
    std::size_t connect_audio_from(const std::string& prefix);

    // The first channel from its first sound on, and the second channel's
    // peak over the same span.
    std::vector<float> recorded() const;
    float second_channel_peak() const;

    // Waits until the MIDI output (or input) is connected and two cycles
    // have run since, so that the server's graph carries the connection;
    // false after the deadline.
    bool wait_midi_connected(bool output, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

    // How many process cycles this client has run: the server's graph goes
    // on while it grows.
    std::uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }

    // Sends one MIDI message in the next cycle.
    void send_midi(const std::vector<std::uint8_t>& bytes);
    // Waits until every message sent so far went out in a cycle; false
    // after the deadline.
    bool wait_midi_sent(std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    // Every MIDI message received so far, in order.
    std::vector<std::vector<std::uint8_t>> received_midi() const;

private:
    static int process(std::uint32_t frames, void* self);
    void run(std::uint32_t frames);

    static constexpr std::size_t kRecordFrames = 4 * JackServer::kSampleRate;
    static constexpr std::size_t kMidiSlots = 4096;
    static constexpr std::size_t kMidiBytes = 16;
    struct MidiSlot {
        std::size_t size = 0;
        std::uint8_t bytes[kMidiBytes] = {};
    };

    _jack_client* client_ = nullptr;
    _jack_port* audio_in_[2] = {nullptr, nullptr};
    _jack_port* midi_out_ = nullptr;
    _jack_port* midi_in_ = nullptr;

    std::vector<float> record_;
    std::atomic<std::size_t> recorded_{0};
    std::atomic<float> second_peak_{0.0f};
    bool sounding_ = false;  // process thread only
    std::atomic<std::uint64_t> cycles_{0};

    std::vector<MidiSlot> outgoing_;
    std::atomic<std::size_t> posted_{0};
    std::atomic<std::size_t> sent_{0};

    std::vector<MidiSlot> incoming_;
    std::atomic<std::size_t> arrived_{0};
};

}  // namespace tiberlin::testing
