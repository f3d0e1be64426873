#include "ipc/server/termination_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "diagnostics/log_setup.hpp"
#include "diagnostics/logging.hpp"

namespace tiberlin::ipc::server {

namespace {

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

TerminationSignals::TerminationSignals(Handler handler) : handler_(std::move(handler)) {
    const sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        thread_ = std::thread([this] { watch(); });
    } catch (const std::system_error& e) {
        // Start-up threads are fatal, as the server's are.
        diagnostics::logger("tiberlin")->error("failed to spawn thread: {}", e.what());
        diagnostics::flush_log();
        std::_Exit(EXIT_FAILURE);
    }
}

TerminationSignals::~TerminationSignals() {
    ending_.store(true);
    // Wakes the watcher's sigwait with a signal directed at it alone.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void TerminationSignals::watch() {
    const sigset_t set = termination_set();
    for (;;) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0) continue;
        if (ending_.load()) return;
        try {
            handler_(signal_number == SIGINT ? "SIGINT" : signal_number == SIGHUP ? "SIGHUP" : "SIGTERM");
        } catch (...) {
            // Nothing crosses the thread's edge; the next signal is still taken.
        }
    }
}

}  // namespace tiberlin::ipc::server
