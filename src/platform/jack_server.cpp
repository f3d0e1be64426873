#include "platform/jack_server.hpp"

#if !defined(__APPLE__)
#include <jack/jack.h>
#endif

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/logging.hpp"
#include "util/joiner.hpp"

namespace tiberlin::platform {

namespace {

// Calls given up on that are still inside libjack.
std::atomic<int> jack_calls_stuck{0};

struct BoundedJackCall {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    bool given_up = false;
};

// Opening or closing a client makes the server notify the process's other
// clients and wait for their answers, while libjack holds locks of its own
// that those answers need: two such calls in flight at once can leave a
// notification unanswered, and the server then waits seconds on each, for
// every client. So the calls that wait on the server take turns, one at a
// time in the process. Never freed: a call given up on may still hold it
// while the process ends.
std::mutex& jack_turn() {
    static auto* turn = new std::mutex();
    return *turn;
}

// Runs `work` (in its turn) unless the call was given up on while it
// waited for the turn: it is then dropped, never run late.
void run_unless_given_up(BoundedJackCall& state, const std::function<void()>& work) {
    {
        std::lock_guard lock(state.mutex);
        if (state.given_up) return;
    }
    work();
}

#if !defined(__APPLE__)
void ignore_jack_message(const char*) {}
#endif

// Where a JACK server of the name clients use keeps its socket: jackd2's
// request socket, else jackd1's server folder.
std::vector<std::string> server_socket_paths() {
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = named != nullptr && *named != '\0' ? named : "default";
    const std::string uid = std::to_string(::getuid());
    return {"/dev/shm/jack_" + server + "_" + uid + "_0", "/dev/shm/jack-" + uid + "/" + server};
}

// Whether a server listens on the socket: a server killed outright leaves
// its socket file behind, and a connection to it is refused. libjack checks
// for a server the same way (connect, then close), so the server expects it.
bool socket_answers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: assume it still runs
    const int made = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int error = made == 0 ? 0 : errno;
    ::close(fd);
    // A full backlog still means a server that listens.
    return made == 0 || error == EAGAIN || error == EINPROGRESS || error == EINTR;
}

}  // namespace

JackServerMark JackServerMark::current() {
    JackServerMark mark;
    for (const auto& path : server_socket_paths()) {
        struct stat info{};
        if (::stat(path.c_str(), &info) != 0) continue;
        // jackd1's folder holds its sockets; only jackd2's socket is asked.
        if (S_ISSOCK(info.st_mode) && !socket_answers(path)) continue;
        mark.socket_ = path;
        mark.device_ = info.st_dev;
        mark.inode_ = info.st_ino;
        break;
    }
    return mark;
}

bool jack_answering() { return jack_calls_stuck.load(std::memory_order_acquire) == 0; }

bool call_jack_bounded(std::function<void()> call) {
    if (!jack_answering()) return false;
    auto state = std::make_shared<BoundedJackCall>();
    auto work = std::make_shared<std::function<void()>>(std::move(call));
    std::thread thread;
    try {
        thread = std::thread([state, work] {
            std::lock_guard turn(jack_turn());
            run_unless_given_up(*state, *work);
            // Marked before the turn passes on: the next call in turn finds
            // JACK answering again once the last call given up on returned.
            std::lock_guard lock(state->mutex);
            state->done = true;
            if (state->given_up) {
                jack_calls_stuck.fetch_sub(1, std::memory_order_acq_rel);
                diagnostics::logger("tiberlin::platform::jack")->info("JACK answers again");
            }
            state->returned.notify_all();
        });
    } catch (const std::system_error&) {
        std::lock_guard turn(jack_turn());
        run_unless_given_up(*state, *work);  // no thread to spare: waited for here, as before
        return true;
    }
    std::unique_lock lock(state->mutex);
    if (state->returned.wait_for(lock, kJackAnswerWait, [&] { return state->done; })) {
        lock.unlock();
        thread.join();
        return true;
    }
    state->given_up = true;
    jack_calls_stuck.fetch_add(1, std::memory_order_acq_rel);
    lock.unlock();
    diagnostics::logger("tiberlin::platform::jack")
        ->warn("JACK server did not answer within {} s; JACK is left alone until it does", kJackAnswerWait.count());
    util::adopt_late_thread(std::move(thread));
    return false;
}

bool JackServerMark::still_running() const {
    if (empty() || !jack_answering()) return false;
    struct stat info{};
    if (::stat(socket_.c_str(), &info) != 0) return false;
    if (info.st_dev != device_ || info.st_ino != inode_) return false;  // a later server's
    return !S_ISSOCK(info.st_mode) || socket_answers(socket_);
}

void keep_forever(void* object) {
    if (object == nullptr) return;
    // Never freed, and reachable from here while the process lives.
    static std::mutex mutex;
    static auto* kept = new std::vector<void*>();
    std::lock_guard lock(mutex);
    kept->push_back(object);
}

void quiet_jack_messages() {
#if !defined(__APPLE__)
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&ignore_jack_message);
        jack_set_info_function(&ignore_jack_message);
    });
#endif
}

#if !defined(__APPLE__)
namespace {

// The client the process reads a server through, with the mark of the
// server it joined; set when libjack says the server shut it down.
struct Lister {
    jack_client_t* client = nullptr;
    JackServerMark joined;
    std::atomic<bool> shut_down{false};
};

void lister_shut_down(void* lister) { static_cast<Lister*>(lister)->shut_down.store(true); }

// Opening a client without a server still opens libjack's metadata
// database, whose lock a process killed inside it leaves held for every
// later client on the machine (the JACK server's own included); the engine
// looks for a server twice a second, so it must not touch libjack while
// none runs.
jack_client_t* open_lister_client() {
    quiet_jack_messages();
    struct Opened {
        std::mutex mutex;
        jack_client_t* client = nullptr;
        bool abandoned = false;
    };
    auto opened = std::make_shared<Opened>();
    const bool answered = call_jack_bounded([opened] {
        jack_status_t status{};
        jack_client_t* client = jack_client_open("tiberlin-probe", JackNoStartServer, &status);
        std::lock_guard lock(opened->mutex);
        if (!opened->abandoned) {
            opened->client = client;
        } else if (client != nullptr) {
            jack_client_close(client);  // the server answered after all
        }
    });
    std::lock_guard lock(opened->mutex);
    // A client that came between the give-up and here is used all the same.
    if (!answered) opened->abandoned = true;
    return opened->client;
}

}  // namespace

// One lister per server, opened once and never closed. libjack ends a
// client by cancelling its notification thread wherever it is: one
// cancelled while it handles another client's arrival or departure dies
// holding libjack's process-wide lock, and every later open, close and
// notification in the process then waits on it for good. A client opened
// and closed at every look would meet that sooner or later on a server
// where other clients come and go.
jack_client_t* jack_lister() {
    const JackServerMark joined = JackServerMark::current();
    if (joined.empty()) return nullptr;
    static std::mutex mutex;
    static Lister* kept = nullptr;  // never freed: a call given up on may still use its client
    std::lock_guard lock(mutex);
    if (kept != nullptr && kept->joined == joined && !kept->shut_down.load()) return kept->client;
    if (kept != nullptr) {
        keep_forever(kept);  // its server is gone: never closed
        kept = nullptr;
    }
    jack_client_t* client = open_lister_client();
    if (client == nullptr) return nullptr;
    kept = new Lister{.client = client, .joined = joined};
    jack_on_shutdown(client, &lister_shut_down, kept);
    return client;
}
#endif

JackConnectionWatch::JackConnectionWatch(const std::string& port) : port_(port) {
#if !defined(__APPLE__)
    // A loaded server turns a client away now and then although it runs;
    // without the watch, the connection's first message could go unseen.
    auto pause = std::chrono::milliseconds(20);
    for (int attempt = 1; attempt <= 3; ++attempt, pause *= 2) {
        client_ = jack_lister();
        if (client_ != nullptr || JackServerMark::current().empty() || !jack_answering()) break;
        std::this_thread::sleep_for(pause);
    }
    before_ = connections();
#endif
}

int JackConnectionWatch::connections() const {
#if defined(__APPLE__)
    return 0;
#else
    if (client_ == nullptr) return 0;
    jack_port_t* port = jack_port_by_name(client_, port_.c_str());
    return port != nullptr ? jack_port_connected(port) : 0;
#endif
}

void JackConnectionWatch::wait_for_new(std::chrono::milliseconds limit) {
    if (client_ == nullptr) return;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (connections() <= before_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool jack_server_running() {
#if defined(__APPLE__)
    return false;
#else
    jack_client_t* client = jack_lister();
    if (client == nullptr) return false;
    // A question the server must answer: a kept lister says nothing of a
    // server that hangs now.
    return call_jack_bounded([client] {
        if (char* uuid = jack_get_uuid_for_client_name(client, jack_get_client_name(client))) jack_free(uuid);
    });
#endif
}

}  // namespace tiberlin::platform
