#pragma once
// SIGTERM, SIGINT and SIGHUP as an orderly stop instead of their default
// action (a front end that goes away hangs up). The signals are blocked in every thread and taken by one thread of their own
// with sigwait, so no thread is ever interrupted by them and the handler is
// ordinary code (it may log and take locks).

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

namespace tiberlin::ipc::server {

class TerminationSignals {
public:
    // Receives "SIGTERM", "SIGINT" or "SIGHUP", on the watching thread, once per
    // signal. It must not throw.
    using Handler = std::function<void(std::string_view signal_name)>;

    // Blocks the three signals in the calling thread, and so in every thread
    // started from it afterwards, and starts the watching thread. Make it
    // before any other thread of the process exists (a thread started
    // earlier would take the default action). A process started from here
    // would inherit the block, so it must unblock them.
    explicit TerminationSignals(Handler handler);
    // Ends the watching thread. The signals stay blocked: one arriving later
    // stays pending while the process ends anyway.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void watch();

    Handler handler_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

}  // namespace tiberlin::ipc::server
