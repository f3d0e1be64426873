#include "platform/jack_server.hpp"

#if !defined(__APPLE__)
#include <jack/jack.h>
#endif

#include <mutex>
#include <thread>

namespace tiberlin::platform {

namespace {

#if !defined(__APPLE__)
void ignore_jack_message(const char*) {}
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
