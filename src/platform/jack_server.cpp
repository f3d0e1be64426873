#include "platform/jack_server.hpp"

#if !defined(__APPLE__)
#include <jack/jack.h>
#endif

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace tiberlin::platform {

namespace {

#if !defined(__APPLE__)
void ignore_jack_message(const char*) {}

// Whether a JACK server of the name clients use may be running: its socket
// is there. Opening a client without a server still opens libjack's
// metadata database, whose lock a process killed inside it leaves held for
// every later client on the machine (the JACK server's own included); the
// engine looks for a server twice a second, so it must not touch libjack
// while none runs.
bool jack_server_socket_exists() {
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = named != nullptr && *named != '\0' ? named : "default";
    const std::string uid = std::to_string(::getuid());
    std::error_code ec;
    // jackd2's socket, and jackd1's server folder.
    return std::filesystem::exists("/dev/shm/jack_" + server + "_" + uid + "_0", ec) ||
           std::filesystem::exists("/dev/shm/jack-" + uid + "/" + server, ec);
}
#endif

}  // namespace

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
jack_client_t* open_jack_lister() {
    if (!jack_server_socket_exists()) return nullptr;
    quiet_jack_messages();
    jack_status_t status{};
    return jack_client_open("tiberlin-probe", JackNoStartServer, &status);
}
#endif

JackConnectionWatch::JackConnectionWatch(const std::string& port) : port_(port) {
#if !defined(__APPLE__)
    client_ = open_jack_lister();
    before_ = connections();
#endif
}

JackConnectionWatch::~JackConnectionWatch() {
#if !defined(__APPLE__)
    if (client_ != nullptr) jack_client_close(client_);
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
    jack_client_t* client = open_jack_lister();
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
#endif
}

}  // namespace tiberlin::platform
