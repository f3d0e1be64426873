#include "platform/jack_server.hpp"

#if !defined(__APPLE__)
#include <jack/jack.h>
#endif

#include <mutex>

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
