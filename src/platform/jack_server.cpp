#include "platform/jack_server.hpp"

#if !defined(__APPLE__)
#include <jack/jack.h>
#endif

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tiberlin::platform {

namespace {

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

bool JackServerMark::still_running() const {
    if (empty()) return false;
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
// Opening a client without a server still opens libjack's metadata
// database, whose lock a process killed inside it leaves held for every
// later client on the machine (the JACK server's own included); the engine
// looks for a server twice a second, so it must not touch libjack while
// none runs.
jack_client_t* open_jack_lister(JackServerMark& joined) {
    joined = JackServerMark::current();
    if (joined.empty()) return nullptr;
    quiet_jack_messages();
    jack_status_t status{};
    return jack_client_open("tiberlin-probe", JackNoStartServer, &status);
}

void close_jack_client(jack_client_t* client, const JackServerMark& joined) {
    if (client == nullptr) return;
    if (!joined.still_running()) {
        keep_forever(client);
        return;
    }
    jack_client_close(client);
}
#endif

JackConnectionWatch::JackConnectionWatch(const std::string& port) : port_(port) {
#if !defined(__APPLE__)
    client_ = open_jack_lister(joined_);
    before_ = connections();
#endif
}

JackConnectionWatch::~JackConnectionWatch() {
#if !defined(__APPLE__)
    close_jack_client(client_, joined_);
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
    JackServerMark joined;
    jack_client_t* client = open_jack_lister(joined);
    if (client == nullptr) return false;
    close_jack_client(client, joined);
    return true;
#endif
}

}  // namespace tiberlin::platform
