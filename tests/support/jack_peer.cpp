#include "support/jack_peer.hpp"

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
// libjack opens its metadata database (Berkeley DB) with every client; when
// the database file cannot be opened, libdb leaves its allocations behind.
// Not ours to free: the leak check passes over them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdb-\n"; }
#endif

namespace tiberlin::testing {

namespace {

using namespace std::chrono_literals;

void ignore_jack_text(const char*) {}

void quiet_jack() {
    jack_set_error_function(&ignore_jack_text);
    jack_set_info_function(&ignore_jack_text);
}

std::atomic<unsigned> g_jack_servers{0};

// JACK names a client's notification socket after the client alone
// ("/dev/shm/jack_<client>_<uid>_0"), not after its server: two clients of
// one name on two servers of the same user replace each other's socket,
// and the client open that loses fails or is answered by the wrong server
// (the engine's clients and probes have fixed names). So one test server
// runs at a time on the machine, across processes: the first JackServer of
// a process takes this lock and the last one gives it back.
constexpr const char* kMachineLock = "/dev/shm/tiberlin-jack-tests.lock";
std::mutex g_machine_mutex;
int g_machine_users = 0;
int g_machine_fd = -1;

// Whether this call took the machine's lock (the process held none).
bool hold_machine_lock() {
    std::lock_guard lock(g_machine_mutex);
    if (g_machine_users++ > 0) return false;
    g_machine_fd = ::open(kMachineLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (g_machine_fd >= 0) {
        while (::flock(g_machine_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return true;
}

void release_machine_lock() {
    std::lock_guard lock(g_machine_mutex);
    if (--g_machine_users > 0) return;
    if (g_machine_fd >= 0) ::close(g_machine_fd);  // unlocks
    g_machine_fd = -1;
}

// Whether the process runs jackd as the named server (a pid can be reused).
bool runs_server(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return line.find("jackd") != std::string::npos && line.find('\0' + name + '\0') != std::string::npos;
}

// Whether the test process that named the server ("tiberlin-e2e-<pid>-<n>")
// is gone.
bool owner_gone(const std::string& name) {
    const std::size_t from = std::string_view("tiberlin-e2e-").size();
    const pid_t owner = static_cast<pid_t>(std::strtol(name.c_str() + from, nullptr, 10));
    return owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH;
}

// The names of this user's test servers that JACK's server registry still
// lists although their test process is gone; a server still running for
// such a test is ended first. The registry (shared memory, eight slots a
// user) frees a slot only when its server ends cleanly or a server of the
// same name starts, so a crashed test would otherwise keep one for good.
// Layout: six 32-bit header fields, the fifth the header's length; then
// eight slots of a pid and a 257-byte name.
std::vector<std::string> stale_test_servers() {
    constexpr std::uint32_t kMagic = 0x4a41434b;  // "JACK"
    constexpr std::size_t kSlots = 8;
    constexpr std::size_t kSlotSize = 264;  // pid + name[257], 4-aligned
    constexpr std::size_t kSlotsAt = 24;
    std::ifstream in("/dev/shm/jack-shm-registry", std::ios::binary);
    std::string header(kSlotsAt + kSlots * kSlotSize, '\0');
    if (!in.read(header.data(), static_cast<std::streamsize>(header.size()))) return {};
    const auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, header.data() + at, sizeof value);
        return value;
    };
    if (word(0) != kMagic || word(16) != header.size()) return {};
    // A slot names "jack-<uid>:<server>:".
    const std::string user = "jack-" + std::to_string(::getuid()) + ":";
    std::vector<std::string> stale;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        const std::size_t at = kSlotsAt + slot * kSlotSize;
        const auto pid = static_cast<pid_t>(word(at));
        const std::string entry(header.c_str() + at + 4, ::strnlen(header.c_str() + at + 4, kSlotSize - 4));
        if (pid <= 0 || !entry.starts_with(user + "tiberlin-e2e-") || !entry.ends_with(":")) continue;
        const std::string name = entry.substr(user.size(), entry.size() - user.size() - 1);
        if (::kill(pid, 0) == 0) {
            if (!owner_gone(name) || !runs_server(pid, name)) continue;
            ::kill(pid, SIGKILL);  // not our child: it cannot be waited for
            for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
        } else if (errno != ESRCH) {
            continue;
        }
        stale.push_back(name);
    }
    return stale;
}

// A client on the named server, or none when it does not answer.
jack_client_t* open_on(const std::string& server, const std::string& client_name) {
    quiet_jack();
    jack_status_t status{};
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    return jack_client_open(client_name.c_str(), options, &status, server.c_str());
}

}  // namespace

bool JackServer::installed() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / "jackd").c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string JackServer::unique_name() {
    return "tiberlin-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(g_jack_servers.fetch_add(1));
}

JackServer::JackServer() : JackServer(unique_name()) {}

JackServer::JackServer(std::string name) : name_(std::move(name)) {
    if (hold_machine_lock()) {
        for (const std::string& stale : stale_test_servers()) {
            JackServer reclaim(stale);
            reclaim.reclaiming_ = true;
        }
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tiberlin-jackd-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        release_machine_lock();
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    const std::string log_path = (dir_ / "jackd.log").string();
    const std::string rate = std::to_string(kSampleRate);
    // The dummy driver keeps time without a sound card; real-time priority
    // is neither needed nor granted on a CI machine. In synchronous mode a
    // cycle waits for its clients instead of dropping what a late one wrote:
    // a loaded machine (sanitizers, two cores) runs late, never loses MIDI.
    std::vector<std::string> args{"jackd", "--no-realtime", "--sync", "--timeout", "5000", "-n", name_,
                                  "-d",    "dummy",         "-r",     rate,        "-p",   "256"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = fork();
    if (pid_ < 0) {
        release_machine_lock();
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        if (null >= 0) dup2(null, 0);
        // A test process that dies (a crash, a time-out) takes its server
        // along, ended cleanly so that it gives its registry slot back. (The
        // signal comes when the forking thread ends: servers are made on
        // the test's own thread.)
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) _exit(127);
        execvp("jackd", argv.data());
        _exit(127);
    }
    // Ready once it takes a client; a server that died says so in its log.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (jack_client_t* probe = open_on(name_, "tiberlin-e2e-probe")) {
            jack_client_close(probe);
            ready_ = true;
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

JackServer::~JackServer() {
    // A server that hung (stopped) with clients left on it waits out its
    // client time-out for each of them before it ends: it is ended as a
    // hung server would be, outright, and its slot reclaimed below.
    kill(stopped_ ? SIGKILL : SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    remove_leftovers();
    // A server killed outright keeps its slot in the machine's JACK server
    // registry (eight slots, shared by every server of the user) until a
    // server of the same name starts: one is started and stopped, or after a
    // few killed servers no JACK server on the machine could start.
    if (killed_outright_ && !reclaiming_) {
        JackServer reclaim(name_);
        reclaim.reclaiming_ = true;  // once: no chain of reclaims
    }
    release_machine_lock();
}

void JackServer::signal(int signal) const {
    if (pid_ <= 0) return;
    if (signal == SIGSTOP) stopped_ = true;
    ::kill(pid_, signal);
}

void JackServer::kill(int signal) {
    if (pid_ <= 0) return;
    if (signal == SIGKILL) killed_outright_ = true;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            killed_outright_ = true;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
}

void JackServer::remove_leftovers() const {
    // A server killed outright leaves its socket behind.
    std::error_code removed;
    std::filesystem::remove("/dev/shm/jack_" + name_ + "_" + std::to_string(::getuid()) + "_0", removed);
    // A client that did not close (the engine killed, a client of a stopped
    // server) leaves its named semaphore behind in /dev/shm. Only this
    // server's are removed: "jack_sem.<uid>_<server>_<client>".
    const std::string prefix = "jack_sem." + std::to_string(::getuid()) + "_" + name_ + "_";
    std::error_code ec;
    std::vector<std::filesystem::path> left;
    for (std::filesystem::directory_iterator it("/dev/shm", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) left.push_back(it->path());
    }
    for (const auto& path : left) std::filesystem::remove(path, ec);
}

std::string JackServer::log() const {
    std::ifstream in(dir_ / "jackd.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

JackPeer::JackPeer(const std::string& server, const std::string& client_name)
    : record_(kRecordFrames), outgoing_(kMidiSlots), incoming_(kMidiSlots) {
    // A loaded server turns a client away now and then: ask again.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!(client_ = open_on(server, client_name)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    if (!client_) return;
    audio_in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    audio_in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    midi_out_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    midi_in_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!audio_in_[0] || !audio_in_[1] || !midi_out_ || !midi_in_ ||
        jack_set_process_callback(client_, &JackPeer::process, this) != 0 || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

void JackPeer::abandon() {
    // Never freed, and reachable from here while the process lives.
    static auto* kept = new std::vector<jack_client_t*>();
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (client_) kept->push_back(std::exchange(client_, nullptr));
}

JackPeer::~JackPeer() {
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

std::string JackPeer::midi_out_name() const { return jack_port_name(midi_out_); }
std::string JackPeer::midi_in_name() const { return jack_port_name(midi_in_); }

std::size_t JackPeer::connect_audio_from(const std::string& prefix) {
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!ports) return 0;
    std::size_t connected = 0;
    for (std::size_t i = 0; ports[i]; ++i) {
        if (!std::string_view(ports[i]).starts_with(prefix)) continue;
        const int made = jack_connect(client_, ports[i], jack_port_name(audio_in_[connected % 2]));
        if (made == 0 || made == EEXIST) ++connected;
    }
    jack_free(ports);
    return connected;
}

std::vector<float> JackPeer::recorded() const {
    const std::size_t n = recorded_.load(std::memory_order_acquire);
    return std::vector<float>(record_.begin(), record_.begin() + static_cast<std::ptrdiff_t>(n));
}

float JackPeer::second_channel_peak() const { return second_peak_.load(std::memory_order_acquire); }

bool JackPeer::wait_midi_connected(bool output, std::chrono::milliseconds deadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    jack_port_t* port = output ? midi_out_ : midi_in_;
    while (jack_port_connected(port) == 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    const std::uint64_t seen = cycles_.load(std::memory_order_acquire);
    while (cycles_.load(std::memory_order_acquire) < seen + 2) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void JackPeer::send_midi(const std::vector<std::uint8_t>& bytes) {
    const std::size_t at = posted_.load(std::memory_order_relaxed);
    // The callback frees a slot each cycle; the tests never get close.
    while (at - sent_.load(std::memory_order_acquire) >= kMidiSlots) std::this_thread::sleep_for(1ms);
    MidiSlot& slot = outgoing_[at % kMidiSlots];
    slot.size = std::min(bytes.size(), kMidiBytes);
    std::copy_n(bytes.begin(), slot.size, slot.bytes);
    posted_.store(at + 1, std::memory_order_release);
}

bool JackPeer::wait_midi_sent(std::chrono::milliseconds deadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (sent_.load(std::memory_order_acquire) < posted_.load(std::memory_order_relaxed)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<std::vector<std::uint8_t>> JackPeer::received_midi() const {
    const std::size_t n = std::min(arrived_.load(std::memory_order_acquire), kMidiSlots);
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(incoming_[i].bytes, incoming_[i].bytes + incoming_[i].size);
    return out;
}

int JackPeer::process(std::uint32_t frames, void* self) {
    static_cast<JackPeer*>(self)->run(frames);
    return 0;
}

void JackPeer::run(std::uint32_t frames) {
    const auto* left = static_cast<const float*>(jack_port_get_buffer(audio_in_[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(audio_in_[1], frames));
    std::size_t n = recorded_.load(std::memory_order_relaxed);
    float peak = second_peak_.load(std::memory_order_relaxed);
    for (std::uint32_t f = 0; f < frames && n < kRecordFrames; ++f) {
        if (!sounding_ && std::fabs(left[f]) > 1e-4f) sounding_ = true;
        if (!sounding_) continue;
        record_[n++] = left[f];
        peak = std::max(peak, std::fabs(right[f]));
    }
    second_peak_.store(peak, std::memory_order_release);
    recorded_.store(n, std::memory_order_release);

    void* out = jack_port_get_buffer(midi_out_, frames);
    jack_midi_clear_buffer(out);
    const std::size_t posted = posted_.load(std::memory_order_acquire);
    std::size_t sent = sent_.load(std::memory_order_relaxed);
    for (; sent < posted; ++sent) {
        const MidiSlot& slot = outgoing_[sent % kMidiSlots];
        if (jack_midi_event_write(out, 0, slot.bytes, slot.size) != 0) break;  // the rest next cycle
    }
    sent_.store(sent, std::memory_order_release);

    void* in = jack_port_get_buffer(midi_in_, frames);
    std::size_t arrived = arrived_.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0, count = jack_midi_get_event_count(in); i < count && arrived < kMidiSlots; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0) continue;
        MidiSlot& slot = incoming_[arrived];
        slot.size = std::min(event.size, kMidiBytes);
        std::copy_n(event.buffer, slot.size, slot.bytes);
        ++arrived;
    }
    arrived_.store(arrived, std::memory_order_release);
    cycles_.fetch_add(1, std::memory_order_release);
}

}  // namespace tiberlin::testing
